// What a write must find before it writes: the folder a description's files
// must lie in (a folder below it, or one whose name merely begins the same,
// is outside), on every platform and through the one comparison of paths;
// and the version of a file saved in place, which a rewrite that keeps its
// size and modification time does not pass for.

#include "base/write_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/path.h"
#include "support/test_files.h"

namespace {

base::WriteFunction Writes(const std::string& text) {
    return [text](base::Stream& s) {
        s.Write(text.data(), text.size());
        return base::Result();
    };
}

TEST(WriteGuardTest, OnlyFilesStandingInTheFolderItselfAreInside) {
    test::TempDir dir;
    for (const char* folder : {"set", "set/sub", "set2", "settings"})
        ASSERT_EQ(base::MakeFolder(dir.File(folder)), 0) << folder;
    base::WriteGuard guard;
    guard.within = base::FolderOf(base::ResolveLinks(dir.File("set/x.fls")));
    const struct {
        const char* target;
        bool inside;
    } cases[] = {
        {"set/x.fls", true},   {"set/sub/real.fls", false},
        {"set2/x.fls", false}, {"settings/x.fls", false},
        {"x.fls", false},      {"set/sub/../y.fls", true},
    };
    for (const auto& c : cases) {
        const std::string target = dir.File(c.target);
        const char* expected = c.inside ? "" : base::kOutsideFolderCause;
        EXPECT_EQ(base::CheckReplaceable(target, guard).Cause(), expected) << c.target;
        EXPECT_EQ(base::ReplaceFile(target, Writes("x"), guard).Cause(), expected) << c.target;
        base::FileSet set(guard);
        EXPECT_EQ(set.Add(target, Writes("x")).Cause(), expected) << c.target;
        EXPECT_EQ(base::PathExists(target), c.inside) << c.target;
    }
    // Names compare as the system compares them: without regard to case on
    // Windows, so that the folder is the same folder however it is spelled.
    if (test::kWindows) {
        EXPECT_TRUE(base::CheckReplaceable(dir.File("SET/z.fls"), guard)) << guard.within;
    }
}

// Another program rewrites the file in place with bytes of the same length
// and sets its modification time back: the change time tells.
TEST(WriteGuardTest, ARewriteThatKeepsTheSizeAndTheModificationTimeIsNoticed) {
    KEL_SKIP_IN_BROWSER("the change time is kept to the second only");
    test::TempDir dir;
    const std::string image = dir.File("phone.fls");
    test::WriteText(image, "opened version");
    ASSERT_EQ(test::SetTimes(image, 1000000), 0);
    base::WriteGuard guard;
    guard.expected = base::IdentityOf(image);
    ASSERT_TRUE(guard.expected->exists);
    // The change time moves in steps of the system's clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        auto rewrite = base::OpenStream(image, base::DiskFile::Mode::readWrite);
        rewrite->Write("theirs version", 14);
        rewrite->Close();
    }
    ASSERT_EQ(test::SetTimes(image, 1000000), 0);
    const base::FileIdentity now = base::IdentityOf(image);
    ASSERT_EQ(now.size, guard.expected->size);
    ASSERT_EQ(now.modifiedNs, guard.expected->modifiedNs);
    if (now.changedNs == 0)
        GTEST_SKIP() << "this system keeps no change time";
    EXPECT_FALSE(now == *guard.expected);
    EXPECT_EQ(base::ReplaceFile(image, Writes("mine"), guard).Cause(), base::kChangedCause);
    EXPECT_EQ(test::ReadText(image), "theirs version");
}

} // namespace
