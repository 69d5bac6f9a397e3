#include "base/file_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stream.h"
#include "support/test_files.h"

namespace {

// A file of n bytes counting up, last changed long ago, so that any write
// into it later gives it another modification time.
test::Bytes WriteCounting(const std::string& path, size_t n) {
    test::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    test::WriteFile(path, bytes);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    return bytes;
}

void Resize(const std::string& path, off_t length) {
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
}

void Overwrite(const std::string& path, off_t at, const char* text) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text, std::strlen(text), at), static_cast<ssize_t>(std::strlen(text)));
    ::close(fd);
}

constexpr size_t kSize = 5 * 65536 + 123;

TEST(FileView, AMemoryFileSharesTheMappedBytesAndCopiesThemOnlyToGrow) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    const test::Bytes bytes = WriteCounting(path, kSize);
    auto file = base::OpenMappedStream(path);
    ASSERT_TRUE(file->GetView());
    const uint8_t* view = file->GetView()->Data();

    // Small reads come from the view as well.
    uint8_t head[5];
    file->Seek(65536, base::SeekFrom::begin);
    ASSERT_EQ(file->Read(head, 5), 5u);
    EXPECT_EQ(std::memcmp(head, bytes.data() + 65536, 5), 0);

    base::MemFile part;
    ASSERT_TRUE(part.ShareFrom(*file, 70000, 200000));
    EXPECT_EQ(part.Data(), view + 70000);
    EXPECT_EQ(part.GetLength(), 200000u);
    EXPECT_EQ(file->GetPosition(), 270000u);
    EXPECT_FALSE(part.ShareFrom(*file, 0, 10)) << "only an empty file shares";
    base::MemFile outside;
    EXPECT_FALSE(outside.ShareFrom(*file, kSize - 10, 11));
    file->Close();

    // A byte written lands in the file's own copy of its page, never in the file.
    part.Data()[0] ^= 0xFF;
    part.Seek(5, base::SeekFrom::begin);
    part.Write("xyz", 3);
    EXPECT_EQ(test::ReadFile(path), bytes);
    // Growing copies the bytes into storage of the file's own.
    part.SeekToEnd();
    part.Write("tail", 4);
    EXPECT_NE(part.Data(), view + 70000);
    EXPECT_EQ(part.GetLength(), 200004u);
    EXPECT_EQ(part.Data()[0], static_cast<uint8_t>(bytes[70000] ^ 0xFF));
    EXPECT_EQ(std::memcmp(part.Data() + 5, "xyz", 3), 0);
    EXPECT_EQ(std::memcmp(part.Data() + 8, bytes.data() + 70008, 200000 - 8), 0);
    EXPECT_EQ(std::memcmp(part.Data() + 200000, "tail", 4), 0);

    // A file open for writing, or opened plainly, has no view.
    EXPECT_FALSE(base::OpenStream(path, base::DiskFile::Mode::read)->GetView());
    auto writable = base::OpenStream(path, base::DiskFile::Mode::readWrite);
    static_cast<base::DiskFile&>(*writable).MapForReading();
    EXPECT_FALSE(writable->GetView());
}

TEST(FileView, AFileShortenedUnderItsViewReadsAsZerosAndFailsTheCheck) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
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
    EXPECT_EQ(part.Data()[kSize - 1], bytes[kSize - 1]);
    Resize(path, 4096);

    // No SIGBUS: the pages past the new end read as zeros, in memory ...
    EXPECT_EQ(part.Data()[0], bytes[0]);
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

    base::Result check = view->CheckUnchanged();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.Cause(), base::kShortenedWhileReadCause);
    EXPECT_EQ(check.Path(), path);
}

TEST(FileView, AFileRewrittenInPlaceFailsTheCheckAndOneReplacedByRenameDoesNot) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    const test::Bytes bytes = WriteCounting(path, kSize);
    auto rewritten = base::OpenMappedStream(path)->GetView();
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(rewritten->CheckUnchanged());
    Overwrite(path, 100, "changed");
    base::Result check = rewritten->CheckUnchanged();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.Cause(), base::kChangedWhileReadCause);
    EXPECT_EQ(check.Path(), path);
    // A write whose bytes may come from it is not put in place.
    base::WriteGuard guard;
    guard.sources.push_back(rewritten);
    const std::string out = dir.File("out.bin");
    base::Result written = base::ReplaceFile(
        out,
        [](base::Stream& s) {
            s.Write("x", 1);
            return base::Result();
        },
        guard);
    EXPECT_EQ(written.Cause(), base::kChangedWhileReadCause);
    EXPECT_EQ(test::FolderEntries(dir.Path()), std::vector<std::string>{"image.bin"});

    // Another program's save puts a new file under the name: the view keeps
    // the bytes of the one it read.
    WriteCounting(path, kSize);
    auto kept = base::OpenMappedStream(path)->GetView();
    ASSERT_TRUE(kept);
    const std::string fresh = dir.File("fresh.bin");
    test::WriteFile(fresh, test::Bytes(kSize, 0xAA));
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    EXPECT_TRUE(kept->CheckUnchanged());
    EXPECT_EQ(std::memcmp(kept->Data(), bytes.data(), kSize), 0);
}

} // namespace
