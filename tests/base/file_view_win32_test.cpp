// The Windows half of the file views: copy-on-write views that memory files
// share, a save over the viewed file (Windows replaces no file a view
// holds), a change by another program, and a file shortened under its view by
// a program outside Windows' rules (a Linux one beside Wine).

#include "base/file_view.h"

#include <windows.h>
// The macro of the system call's ANSI and wide forms would rename base::ReplaceFile.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <cstring>

#include "base/stream.h"
#include "base/write_policy.h"
#include "support/test_files.h"

namespace {

constexpr size_t kSize = 5 * 65536 + 123;

// A file of n bytes counting up, last changed long ago, so that any write
// into it later gives it another modification time.
test::Bytes WriteCounting(const std::string& path, size_t n) {
    test::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    test::WriteFile(path, bytes);
    EXPECT_EQ(test::SetTimes(path, 1000000000), 0);
    return bytes;
}

HANDLE OpenForWriting(const std::string& path) {
    return ::CreateFileW(test::Widen(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

base::WriteFunction Writes(const std::string& text) {
    return [text](base::Stream& s) {
        s.Write(text.data(), text.size());
        return base::Result();
    };
}

TEST(FileViewWin32, MemoryFilesShareAPrivateViewAndASaveInPlaceKeepsTheirBytes) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    const test::Bytes bytes = WriteCounting(path, kSize);
    base::MemFile part;
    base::MemFile grown;
    std::shared_ptr<base::FileView> view;
    {
        auto file = base::OpenMappedStream(path);
        view = file->GetView();
        ASSERT_TRUE(view);
        ASSERT_TRUE(part.ShareFrom(*file, 0, kSize));
        EXPECT_EQ(part.Data(), view->Data());
        auto again = base::OpenMappedStream(path);
        ASSERT_TRUE(grown.ShareFrom(*again, 65536, 1000));
    }
    // A byte written lands in the view's copy of its page, never in the file.
    part.Data()[0] ^= 0xFF;
    EXPECT_EQ(test::ReadFile(path), bytes);
    // Growing moves the bytes into storage of the memory file's own.
    grown.SeekToEnd();
    grown.Write("tail", 4);
    ASSERT_EQ(grown.GetLength(), 1004u);
    EXPECT_EQ(std::memcmp(grown.Data(), bytes.data() + 65536, 1000), 0);
    EXPECT_EQ(std::memcmp(grown.Data() + 1000, "tail", 4), 0);

    // The system refuses to shorten a mapped file; the view stays whole.
    HANDLE writer = OpenForWriting(path);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 4096;
    EXPECT_FALSE(::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end));
    ::CloseHandle(writer);
    EXPECT_EQ(part.Data()[kSize - 1], bytes[kSize - 1]);

    // A save over the viewed file, its bytes taken from the view: the view
    // lets go of the file before the replace and keeps what it held.
    base::WriteGuard guard;
    guard.sources.push_back(view);
    guard.expected = base::IdentityOf(path);
    const base::Result saved = base::ReplaceFile(
        path,
        [&](base::Stream& s) {
            s.Write(part.Data(), part.GetLength());
            return base::Result();
        },
        guard);
    ASSERT_TRUE(saved) << saved.Cause();
    test::Bytes expected = bytes;
    expected[0] ^= 0xFF;
    EXPECT_EQ(test::ReadFile(path), expected);
    ASSERT_EQ(part.GetLength(), kSize);
    EXPECT_EQ(std::memcmp(part.Data(), expected.data(), kSize), 0);
    EXPECT_TRUE(view->CheckUnchanged());
    // The file is free: another save replaces it and removes nothing else.
    ASSERT_TRUE(base::ReplaceFile(path, Writes("next")));
    EXPECT_EQ(test::ReadText(path), "next");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"image.bin"});
}

TEST(FileViewWin32, AFileRewrittenInPlaceFailsTheCheckBeforeAndAfterTheRelease) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    WriteCounting(path, kSize);
    auto view = base::OpenMappedStream(path)->GetView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->CheckUnchanged());
    HANDLE writer = OpenForWriting(path);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer, "changed", 7, &written, nullptr));
    ::CloseHandle(writer);
    for (int released = 0; released < 2; ++released) {
        const base::Result check = view->CheckUnchanged();
        ASSERT_FALSE(check) << released;
        EXPECT_EQ(check.Cause(), base::kChangedWhileReadCause);
        EXPECT_EQ(check.Path(), path);
        view->ReleaseFile();
    }
    // A save whose bytes may come from it is not put in place.
    base::WriteGuard guard;
    guard.sources.push_back(view);
    const base::Result written2 = base::ReplaceFile(dir.File("out.bin"), Writes("x"), guard);
    EXPECT_EQ(written2.Cause(), base::kChangedWhileReadCause);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"image.bin"});
}

// The Linux path of a Windows one under Wine; empty elsewhere.
std::string UnixPathOf(const std::string& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(test::Widen(path).c_str()) : nullptr;
    if (!name)
        return {};
    std::string unix = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return unix;
}

// Shortens the file at path to length bytes with the Linux truncate, which
// Wine starts as it starts a Windows program.
bool ShortenFromLinux(const std::string& path, size_t length) {
    std::wstring line = L"Z:\\usr\\bin\\truncate -s " + std::to_wstring(length) + L" \"" +
                        test::Widen(UnixPathOf(path)) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &start, &process))
        return false;
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The wait need not cover a Linux program: the size tells.
    for (int i = 0; i < 200; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(test::Widen(path).c_str(), GetFileExInfoStandard, &data) &&
            data.nFileSizeHigh == 0 && data.nFileSizeLow == length)
            return true;
        ::Sleep(25);
    }
    return false;
}

TEST(FileViewWin32, AFileShortenedFromOutsideReadsAsZerosAndFailsTheCheck) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    if (UnixPathOf(path).empty())
        GTEST_SKIP() << "Windows shortens no mapped file; only a program beside Wine can";
    const test::Bytes bytes = WriteCounting(path, kSize);
    base::MemFile part;
    base::MemFile other;
    std::shared_ptr<base::FileView> view;
    {
        auto file = base::OpenMappedStream(path);
        view = file->GetView();
        ASSERT_TRUE(part.ShareFrom(*file, 0, kSize));
        auto again = base::OpenMappedStream(path);
        ASSERT_TRUE(other.ShareFrom(*again, 65536, 131072));
    }
    part.Data()[1] = 0x55;
    EXPECT_EQ(part.Data()[kSize - 1], bytes[kSize - 1]);
    EXPECT_EQ(other.Data()[131071], bytes[65536 + 131071]);
    ASSERT_TRUE(ShortenFromLinux(path, 4096));

    // No crash: the pages past the new end read as zeros, the ones before
    // as they were, a private change included ...
    EXPECT_EQ(part.Data()[0], bytes[0]);
    EXPECT_EQ(part.Data()[1], 0x55);
    EXPECT_EQ(part.Data()[4095], bytes[4095]);
    EXPECT_EQ(part.Data()[3 * 65536], 0);
    EXPECT_EQ(part.Data()[kSize - 1], 0);
    // ... and where the system reads them for a write (a large write goes
    // straight from them).
    const std::string copy = dir.File("copy.bin");
    {
        auto out = base::OpenStream(copy, base::DiskFile::Mode::createWrite);
        out->Write(other.Data(), 131072);
        out->Close();
    }
    EXPECT_EQ(test::ReadFile(copy), test::Bytes(131072, 0));

    const base::Result check = view->CheckUnchanged();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.Cause(), base::kShortenedWhileReadCause);
    EXPECT_EQ(check.Path(), path);
}

} // namespace
