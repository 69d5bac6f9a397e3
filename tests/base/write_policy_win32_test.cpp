// The Windows halves of the paths and the write policy: drives and both
// separators, reparse points written through, the read-only attribute,
// device names, two saves of one file at once, a change between open and
// save, and an interruption in the middle of a set.

#include "base/write_policy.h"

#include <windows.h>
// The macro of the system call's ANSI and wide forms would rename base::ReplaceFile.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/cleanup.h"
#include "base/path.h"
#include "support/test_files.h"

namespace {

// The lambda holds its own copy of text, so the function stays valid after the argument is gone.
// It returns a default Result, which the tests below count as success.
base::WriteFunction Writes(const std::string& text) {
    return [text](base::Stream& s) {
        s.Write(text.data(), text.size());
        return base::Result();
    };
}

// UTF-8 never turns into more UTF-16 units than it has bytes, so text.size() units are room
// enough: "ä" is 2 bytes and 1 unit. The call gets an explicit length, so it counts no terminator,
// and the resize cuts the string to the units written. For empty text the call returns 0 and the
// result is empty.
std::wstring Wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                         static_cast<int>(text.size()), out.data(),
                                                         static_cast<int>(out.size()))));
    return out;
}

// Every test gets a fresh folder, so a listing of it at the end also shows any temporary or
// staging file left behind.
class WritePolicyWin32Test : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return dir.File(name); }
    test::TempDir dir;
};

TEST(PathWin32, DrivesSharesAndBothSeparators) {
    // The drive is either a letter with its colon or the server and share together. The directory
    // runs to the last separator of either kind and keeps it, and the extension starts at the last
    // dot: "a/b\\c.d.e" gives "a/b\\", "c.d" and ".e". "D:phone.fls" has a drive but no directory.
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\data\\phone.fls", "C:", "\\data\\", "phone", ".fls"},
        {"c:/data/phone.fls", "c:", "/data/", "phone", ".fls"},
        {"D:phone.fls", "D:", "", "phone", ".fls"},
        {"\\\\server\\share\\x\\y.fls", "\\\\server\\share", "\\x\\", "y", ".fls"},
        {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
    };
    for (const auto& c : cases) {
        base::PathParts p = base::SplitPath(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.directory, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.extension, c.ext) << c.path;
        // Joining must give back the very input, mixed separators included, which works because
        // the directory keeps its own.
        EXPECT_EQ(base::MakePath(p.drive, p.directory, p.name, p.extension), c.path);
    }
    EXPECT_EQ(base::FolderOf("C:\\a\\b.fls"), "C:\\a\\");
    EXPECT_EQ(base::FileNameOf("C:b.fls"), "b.fls");
    // The inputs are absolute already, so the results don't depend on the current folder. Dot
    // parts are folded, doubled and trailing separators dropped, and "/" becomes "\\".
    EXPECT_EQ(base::MakeAbsolute("C:\\a\\.\\b\\..\\c\\"), "C:\\a\\c");
    EXPECT_EQ(base::MakeAbsolute("C:/a//b"), "C:\\a\\b");
    EXPECT_TRUE(base::SamePath("C:\\Data\\PHONE.fls", "c:\\data\\phone.FLS"));
    EXPECT_FALSE(base::SamePath("C:\\data\\a.fls", "C:\\data\\b.fls"));
    // A separator or a colon would make the name point elsewhere; Windows allows none of the
    // others in a file name.
    for (const char* bad : {"a\\b", "a:b", "a*b", "a?b", "a|b", "a\"b", "a<b"})
        EXPECT_FALSE(base::IsPlainFileName(bad)) << bad;
}

TEST_F(WritePolicyWin32Test, NamesAreUtf8AndLongPathsWork) {
    const std::string name = "\xC3\xA4\xE2\x82\xAC\xE6\x97\xA5.fls"; // "ä€日.fls"
    ASSERT_TRUE(base::ReplaceFile(F(name), Writes("one")));
    EXPECT_EQ(test::ReadText(F(name)), "one");
    // The exact name in the listing shows that it did not pass through the ANSI code page on its
    // way to the disk.
    EXPECT_EQ(dir.List(), std::vector<std::string>{name});
    // A path beyond MAX_PATH, in folders of 100 characters each.
    std::string deep = dir.Path();
    // Each round adds a separator and 100 characters, so the folders alone add 303. One folder is
    // made at a time, as its parent must exist first.
    for (int i = 0; i < 3; ++i) {
        deep += "\\" + std::string(100, static_cast<char>('a' + i));
        ASSERT_EQ(base::MakeFolder(deep), 0) << deep.size();
    }
    const std::string target = deep + "\\phone.fls";
    // Without this length the saves below would pass without testing long paths.
    ASSERT_GT(target.size(), size_t{MAX_PATH});
    ASSERT_TRUE(base::ReplaceFile(target, Writes("deep")));
    // The first save creates the file, the second has to replace an existing one; both must cope
    // with the long path.
    ASSERT_TRUE(base::ReplaceFile(target, Writes("deeper")));
    auto in = base::OpenStream(target, base::DiskFile::Mode::read);
    char bytes[16] = {};
    // Six bytes is the length of "deeper"; the first version would give 4.
    EXPECT_EQ(in->Read(bytes, sizeof bytes), 6u);
}

TEST_F(WritePolicyWin32Test, AReparsePointAtTheTargetIsWrittenThroughAndStays) {
    ASSERT_EQ(base::MakeFolder(F("real")), 0);
    test::WriteText(F("real\\img.fls"), "old");
    // Windows lets an account make symbolic links only with a privilege or in developer mode, so a
    // failure here skips the test.
    if (test::MakeSymlink(F("real\\img.fls"), F("link.fls")) != 0)
        GTEST_SKIP() << "no symbolic links can be made here";
    // Moving a new file onto the link's own name would turn the link into a plain file and leave
    // "old" in the real one. The checks below tell the two outcomes apart.
    ASSERT_TRUE(base::ReplaceFile(F("link.fls"), Writes("new")));
    EXPECT_EQ(test::ReadText(F("real\\img.fls")), "new");
    // GetFileAttributesW describes the link itself, not the file it leads to, so this bit shows
    // that the link is still there.
    EXPECT_TRUE(::GetFileAttributesW(Wide(F("link.fls")).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    // Both sides are resolved, so that a link higher up in the temporary path cannot make them
    // differ.
    EXPECT_TRUE(
        base::SamePath(base::ResolveLinks(F("link.fls")), base::ResolveLinks(F("real\\img.fls"))));
}

TEST_F(WritePolicyWin32Test, ReadOnlyTargetsDevicesAndFoldersAreRefused) {
    test::WriteText(F("ro.fls"), "kept");
    ASSERT_TRUE(::SetFileAttributesW(Wide(F("ro.fls")).c_str(), FILE_ATTRIBUTE_READONLY));
    base::Result r = base::ReplaceFile(F("ro.fls"), Writes("new"));
    EXPECT_EQ(r.Cause(), base::kReadOnlyCause);
    // The check made ahead of a save must give the same cause as the save itself.
    EXPECT_EQ(base::CheckReplaceable(F("ro.fls")).Cause(), base::kReadOnlyCause);
    EXPECT_EQ(test::ReadText(F("ro.fls")), "kept");
    ::SetFileAttributesW(Wide(F("ro.fls")).c_str(), FILE_ATTRIBUTE_NORMAL);

    // A device name counts in any folder, in either case, and with an extension or a space after
    // it: "Aux .txt" is still AUX. The "\\\\.\\" prefix names a device directly.
    struct Case {
        std::string target;
        const char* cause;
    } cases[] = {
        {"NUL", "is a device"},         {"CON", "is a device"},
        {F("com1.fls"), "is a device"}, {F("Aux .txt"), "is a device"},
        {F("lpt9"), "is a device"},     {"\\\\.\\PhysicalDrive0", "is a device"},
        {"CONOUT$", "is a device"},     {F(""), "is a folder"},
    };
    ASSERT_EQ(base::MakeFolder(F("folder")), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(base::ReplaceFile(c.target, Writes("x")).Cause(), c.cause) << c.target;
        EXPECT_EQ(base::CheckReplaceable(c.target).Cause(), c.cause) << c.target;
    }
    EXPECT_EQ(base::ReplaceFile(F("folder"), Writes("x")).Cause(), "is a folder");
    // Reading one is refused as well, before the device is opened.
    EXPECT_THROW(base::OpenStream(F("com1"), base::DiskFile::Mode::read), base::FileException);
    // No refused save may have created its target or left a temporary file; only what the test
    // made itself is listed.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder", "ro.fls"}));
}

TEST_F(WritePolicyWin32Test, TwoSavesOfOneFileNeverInterleave) {
    test::WriteText(F("a.fls"), "v1");
    base::WriteGuard guard;
    // Both saves expect the same version. While the first is still writing, the target holds "v1",
    // so the second is refused for the save in progress and not for a change.
    guard.expected = base::IdentityOf(F("a.fls"));
    base::Result second;
    base::Result first = base::ReplaceFile(
        F("a.fls"),
        [&](base::Stream& s) {
            // Another save of the same file while this one writes.
            std::thread other([&] { second = base::ReplaceFile(F("a.fls"), Writes("v3"), guard); });
            // Joining inside the write function places the whole second save within the first,
            // without relying on timing. It also means that the second save must fail at once: if
            // it waited for the first, neither would finish.
            other.join();
            s.Write("v2", 2);
            return base::Result();
        },
        guard);
    EXPECT_TRUE(first) << first.Cause();
    EXPECT_EQ(second.Cause(), base::kBeingSavedCause);
    EXPECT_EQ(test::ReadText(F("a.fls")), "v2");
}

TEST_F(WritePolicyWin32Test, AChangeBetweenOpenAndSaveIsNotOverwritten) {
    test::WriteText(F("a.fls"), "opened");
    base::WriteGuard guard;
    guard.expected = base::IdentityOf(F("a.fls"));
    ASSERT_TRUE(guard.expected->exists);
    // The new text has 15 bytes against 6, so the two versions differ in size as well as in
    // content.
    test::WriteText(F("a.fls"), "theirs, changed");
    EXPECT_EQ(base::ReplaceFile(F("a.fls"), Writes("mine"), guard).Cause(), base::kChangedCause);
    EXPECT_EQ(test::ReadText(F("a.fls")), "theirs, changed");
    // A file that appears where none was expected stays too.
    base::WriteGuard none;
    // A default identity stands for a file that was not there, so finding b.fls counts as a
    // change.
    none.expected = base::FileIdentity{};
    test::WriteText(F("b.fls"), "appeared");
    EXPECT_EQ(base::ReplaceFile(F("b.fls"), Writes("mine"), none).Cause(), base::kChangedCause);
    EXPECT_EQ(test::ReadText(F("b.fls")), "appeared");
    // After a save, the saved version is the one expected.
    base::FileIdentity written;
    base::WriteGuard fresh;
    fresh.expected = base::IdentityOf(F("a.fls"));
    // The save reports the identity of what it wrote. Passing that on as the next expectation is
    // needed, since the identity taken before this save no longer fits the file.
    ASSERT_TRUE(base::ReplaceFile(F("a.fls"), Writes("mine"), fresh, &written));
    fresh.expected = written;
    EXPECT_TRUE(base::ReplaceFile(F("a.fls"), Writes("mine again"), fresh));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.fls", "b.fls"}));
}

TEST_F(WritePolicyWin32Test, ASetIsPutInPlaceInOrderAndAFailedMoveLeavesNoStaging) {
    test::WriteText(F("x.Exploded"), "old description");
    {
        base::FileSet set;
        // The last argument makes this the entry moved last, although it is added first. The order
        // recorded below depends on it.
        ASSERT_TRUE(set.Add(F("x.Exploded"), Writes("new description"), true));
        ASSERT_TRUE(set.Add(F("x.MCU.fls"), Writes("mcu")));
        std::vector<std::string> order;
        // Returning 0 injects no fault, so the hook only records the targets of the moves. It
        // holds a reference to order and must be cleared before that goes out of scope.
        base::SetRenameFaultForTesting([&](const std::string& to) {
            order.push_back(base::FileNameOf(to));
            return 0;
        });
        ASSERT_TRUE(set.Commit());
        base::SetRenameFaultForTesting({});
        EXPECT_EQ(order, (std::vector<std::string>{"x.MCU.fls", "x.Exploded"}));
    }
    EXPECT_EQ(test::ReadText(F("x.Exploded")), "new description");
    {
        base::FileSet set;
        ASSERT_TRUE(set.Add(F("x.Exploded"), Writes("third"), true));
        ASSERT_TRUE(set.Add(F("x.MCU.fls"), Writes("mcu 3")));
        // The first move, of x.MCU.fls, goes through and the one after it fails, which leaves the
        // set half in place.
        base::SetRenameFaultForTesting(
            [](const std::string& to) { return base::FileNameOf(to) == "x.Exploded" ? EIO : 0; });
        EXPECT_FALSE(set.Commit());
        base::SetRenameFaultForTesting({});
    }
    // No description: the set is not whole, and nothing staged is left.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"x.MCU.fls"}));
}

// Runs this test program's test named filter as a child with KEL_CHILD_FOLDER
// set to folder, and returns its exit status.
DWORD RunChild(const char* filter, const std::string& folder) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + Wide(filter);
    ::SetEnvironmentVariableW(L"KEL_CHILD_FOLDER", Wide(folder).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &child))
        return 255;
    ::SetEnvironmentVariableW(L"KEL_CHILD_FOLDER", nullptr);
    ::WaitForSingleObject(child.hProcess, 20000);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return status;
}

// The child of the leftover test: stages a file of a set and ends as a kill
// would end it, leaving its staging folder.
TEST(WritePolicyWin32Child, KilledWhileStaging) {
    const char* folder = std::getenv("KEL_CHILD_FOLDER");
    if (!folder)
        GTEST_SKIP() << "run by OnlyLeftoversProvedOursAreRemovedLater";
    auto* set = new base::FileSet;
    (void)set->Add(std::string(folder) + "\\p", Writes("staged"));
    ::TerminateProcess(::GetCurrentProcess(), 9);
}

// What a killed writer left goes with the next write into the folder, when
// it can be proved ours, as on POSIX: a staging folder holding the mark made
// for it, whose lock no live writer holds. A folder of the user's named like
// ours, or a copy of a staging folder, stays.
TEST_F(WritePolicyWin32Test, OnlyLeftoversProvedOursAreRemovedLater) {
    ASSERT_EQ(RunChild("WritePolicyWin32Child.KilledWhileStaging", dir.Path()), 9u);
    std::vector<std::string> staged = dir.List();
    ASSERT_EQ(staged.size(), 1u);
    const std::string killed = staged[0];
    ASSERT_EQ(test::FolderEntries(F(killed)), (std::vector<std::string>{"0", "marker"}));
    ASSERT_EQ(base::MakeFolder(F(".kelman-Copy12")), 0);
    test::WriteText(F(".kelman-Copy12\\marker"), test::ReadText(F(killed + "\\marker")));
    test::WriteText(F(".kelman-Copy12\\0"), "copied");
    // A young one may be a writer's that has not locked it yet.
    ASSERT_TRUE(base::ReplaceFile(F("img.fls"), Writes("x")));
    std::vector<std::string> young = {".kelman-Copy12", killed, "img.fls"};
    std::sort(young.begin(), young.end());
    EXPECT_EQ(dir.List(), young);
    for (const std::string& name : dir.List())
        test::SetTimes(F(name), 1000000);
    ASSERT_TRUE(base::ReplaceFile(F("img.fls"), Writes("y")));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{".kelman-Copy12", "img.fls"}));
    EXPECT_EQ(test::FolderEntries(F(".kelman-Copy12")), (std::vector<std::string>{"0", "marker"}));
}

// The child of the interruption test: registers a work file and a staging
// folder, holds an interruption back while it sends itself Ctrl+Break, and
// must never get past the end of the deferral.
TEST(CleanupWin32, ChildInterruptedDuringASet) {
    const char* folder = std::getenv("KEL_CLEANUP_CHILD");
    // In an ordinary run the variable is unset and the test is skipped; only the parent test below
    // sets it.
    if (!folder)
        GTEST_SKIP() << "run by InterruptionRemovesWhatWasBegunAndExitsWith130";
    // The handler has to be in place before the event is sent, or the default one would end the
    // process without any cleanup.
    base::InstallCleanupOnSignals();
    const std::string work = std::string(folder) + "\\.kelman-child.work";
    const std::string staging = std::string(folder) + "\\.kelman-stage";
    test::WriteText(work, "begun");
    base::MakeFolder(staging);
    test::WriteText(staging + "\\0", "staged");
    // Both entries live to the end of the test, so they are still registered when the handler
    // runs. The folder holds a file, so removing it means emptying it first.
    base::CleanupEntry a(work, base::CleanupEntry::Kind::file);
    base::CleanupEntry b(staging, base::CleanupEntry::Kind::folder);
    {
        base::SignalDeferral defer;
        // The parent starts this process in a new group, whose id is the process id, so the event
        // does not reach the parent. Such a group starts with Ctrl+C disabled, hence Ctrl+Break.
        // Exit code 77 tells the parent that the event could not be sent.
        if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ::GetCurrentProcessId()))
            std::_Exit(77);
        ::Sleep(300);
        // Still here: the handler waits for the deferral.
        test::WriteText(std::string(folder) + "\\deferred", "");
    }
    ::Sleep(5000);
    // Reached only if the handler has not ended the process within 5 seconds. _Exit runs no
    // destructors, so the entries cannot tidy up and hide the failure.
    std::_Exit(1);
}

TEST(CleanupWin32, InterruptionRemovesWhatWasBegunAndExitsWith130) {
    test::TempDir dir;
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces. The string must be writable, as
    // CreateProcessW may change the command line it is given.
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=CleanupWin32.ChildInterruptedDuringASet";
    ::SetEnvironmentVariableW(L"KEL_CLEANUP_CHILD", Wide(dir.Path()).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // The child inherits the environment with the variable set just before. It is removed right
    // after, so that the child test does not run in this process.
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &child));
    ::SetEnvironmentVariableW(L"KEL_CLEANUP_CHILD", nullptr);
    ::WaitForSingleObject(child.hProcess, 20000);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    if (status == 77)
        GTEST_SKIP() << "no console to send Ctrl+Break in (GenerateConsoleCtrlEvent failed)";
    EXPECT_EQ(status, 130u);
    // "deferred" was written during the deferral and never registered, so it remains and proves
    // that the handler waited; the work file and staging folder must be gone.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"deferred"});
}

} // namespace
