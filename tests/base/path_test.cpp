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

TEST(Path, MakeAbsoluteNormalises) {
    EXPECT_EQ(base::MakeAbsolute("/a/./b//c/../d"), "/a/b/d");
    EXPECT_EQ(base::MakeAbsolute("/.."), "/");
    EXPECT_EQ(base::MakeAbsolute("x").front(), '/');
}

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

} // namespace
