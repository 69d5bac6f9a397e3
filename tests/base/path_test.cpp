#include "base/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_files.h"

namespace {

TEST(Path, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/data/phone.fls", "/data/", "phone", ".fls"},
        {"/data/phone", "/data/", "phone", ""},
        {"phone.a.b", "", "phone.a", ".b"},
        {"/x.y/name", "/x.y/", "name", ""},
    };
    for (const auto& c : cases) {
        base::PathParts p = base::SplitPath(c.path);
        EXPECT_EQ(p.drive, "");
        EXPECT_EQ(p.directory, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.extension, c.ext) << c.path;
        EXPECT_EQ(base::MakePath(p.drive, p.directory, p.name, p.extension), c.path);
    }
    EXPECT_EQ(base::MakePath("", "/d", "n", "e"), "/d/n.e");
    EXPECT_EQ(base::FileNameOf("/a/b.fls"), "b.fls");
}

// POSIX spellings of absolute paths; the Windows ones are in path_win32_test.cpp.
#ifndef _WIN32
TEST(Path, MakeAbsoluteNormalises) {
    EXPECT_EQ(base::MakeAbsolute("/a/./b//c/../d"), "/a/b/d");
    EXPECT_EQ(base::MakeAbsolute("/.."), "/");
    EXPECT_EQ(base::MakeAbsolute("x").front(), '/');
}
#endif

TEST(Path, TempFilesAreUniqueAndFindFilesSorts) {
    std::string a = base::CreateTempFile("KEL");
    std::string b = base::CreateTempFile("KEL");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(base::FileNameOf(a).rfind("KEL", 0), 0u);
    EXPECT_TRUE(base::RemoveFile(a));
    EXPECT_TRUE(base::RemoveFile(b));

    test::TempDir dir;
    for (const char* n : {"t.b.001", "t.a.000", "u.a.000", "t[x].c.002"})
        test::WriteText(dir.File(n), "");
    auto found = base::FindFiles(dir.File("t*.*.*"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(base::FileNameOf(found[0]), "t.a.000");
    EXPECT_EQ(base::FileNameOf(found[1]), "t.b.001");
    EXPECT_EQ(base::FileNameOf(found[2]), "t[x].c.002");
    EXPECT_EQ(base::FindFiles(dir.File("t?x*")).size(), 1u);

    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"round.*.000", "round.*ne.000", true}, // a '*' in the name is no wildcard of its own
        {"a*b", "a*xb", true},
        {"a*", "a", true},
        {"*.000", "x.001", false},
        {"t?.c", "tx.c", true},
        {"t?.c", "t.c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

TEST(Path, ReadOnlyAndPlainNames) {
    test::TempDir dir;
    test::WriteText(dir.File("f"), "x");
    EXPECT_FALSE(base::IsReadOnly(dir.File("f")));
    ::chmod(dir.File("f").c_str(), 0444);
    EXPECT_TRUE(base::IsReadOnly(dir.File("f")));
    for (const char* bad : {"", ".", "..", "a/b", "/etc/passwd"})
        EXPECT_FALSE(base::IsPlainFileName(bad)) << bad;
    EXPECT_TRUE(base::IsPlainFileName("phone.1_TEXT.fls"));
}

// A path in a command the user is told to run reads back as that one path.
TEST(Path, ShellWordsReadBackAsTheirPath) {
    struct Case {
        const char* path;
        const char* posix;
        const char* windows;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"old/Deut.po", "old/Deut.po", "old/Deut.po"},
             {"C:\\Users\\a b\\x.fls", "'C:\\Users\\a b\\x.fls'", "\"C:\\Users\\a b\\x.fls\""},
             {"it's.po", "'it'\\''s.po'", "\"it's.po\""},
             {"", "''", "\"\""},
         })
        EXPECT_EQ(base::ShellWord(c.path), test::kWindows ? c.windows : c.posix) << c.path;
}

// The link walk is POSIX's: symbolic links, owners and sticky folders. On
// Windows reparse points are resolved by the system (write_policy_win32_test.cpp).
#ifndef _WIN32
// Links are followed one component after the other, as the kernel follows
// them: ".." after a link leaves the folder the link leads to.
TEST(Path, WalkLinksFollowsEveryComponentAsTheKernelDoes) {
    test::TempDir dir;
    char real[4096];
    ASSERT_TRUE(::realpath(dir.Path().c_str(), real));
    const std::string root = real;
    test::MakeDir(dir.File("d"), 0755);
    test::MakeDir(dir.File("d/e"), 0755);
    ASSERT_EQ(test::MakeSymlink("d/e", dir.File("link")), 0);
    ASSERT_EQ(test::MakeSymlink(dir.File("loop"), dir.File("loop")), 0);
    const struct {
        std::string path;
        std::string resolved;
        bool loop;
    } cases[] = {
        {dir.File("link/x.fls"), root + "/d/e/x.fls", false},
        {dir.File("link/../x.fls"), root + "/d/x.fls", false},
        {dir.File("missing/../link"), root + "/d/e", false},
        {dir.File("d/./e/"), root + "/d/e", false},
        {dir.File("loop"), root + "/loop", true},
    };
    for (const auto& c : cases) {
        base::LinkWalk walk = base::WalkLinks(c.path);
        EXPECT_EQ(walk.resolved, c.resolved) << c.path;
        EXPECT_EQ(walk.loop, c.loop) << c.path;
        EXPECT_EQ(walk.refusedLink, "") << c.path;
    }
}

// In a sticky folder every user may write, a link is followed only when it
// belongs to this user or to the folder's owner.
TEST(Path, WalkLinksRefusesAnotherUsersLinkInASharedFolder) {
    KEL_SKIP_IN_BROWSER("no owners of files (lchown)");
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a link of another user takes root";
    test::TempDir dir;
    test::MakeDir(dir.File("shared"), 01777);
    ::chmod(dir.File("shared").c_str(), 01777);
    test::MakeDir(dir.File("private"), 0755);
    for (const char* folder : {"shared", "private"}) {
        const std::string link = dir.File(std::string(folder) + "/l");
        ASSERT_EQ(test::MakeSymlink("/etc/hostname", link), 0);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
    base::LinkWalk shared = base::WalkLinks(dir.File("shared/l"));
    EXPECT_NE(shared.refusedLink, "");
    EXPECT_EQ(base::WalkLinks(dir.File("shared/l/x")).refusedLink, shared.refusedLink);
    EXPECT_EQ(base::WalkLinks(dir.File("private/l")).refusedLink, "");
    // The folder's owner's link is followed.
    ASSERT_EQ(::chown(dir.File("shared").c_str(), 65534, 65534), 0);
    EXPECT_EQ(base::WalkLinks(dir.File("shared/l")).refusedLink, "");
}
#endif

} // namespace
