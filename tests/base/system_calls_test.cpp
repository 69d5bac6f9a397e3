// The system calls as the POSIX halves rely on them, in each half that
// supplies them (Linux's own, and the browser's).

#include "base/system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/path.h"
#include "support/test_files.h"

namespace {

TEST(SystemCalls, ARenameThatReplacesNothingLeavesTheFileThereAndMovesOnlyOntoNothing) {
    test::TempDir dir;
    const std::string from = dir.File("work");
    const std::string to = dir.File("target");
    test::WriteText(from, "new");
    test::WriteText(to, "old");
    errno = 0;
    EXPECT_EQ(base::platform::RenameNoReplace(from.c_str(), to.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(test::ReadText(to), "old");
    EXPECT_EQ(test::ReadText(from), "new");

    const std::string free = dir.File("free");
    ASSERT_EQ(base::platform::RenameNoReplace(from.c_str(), free.c_str()), 0);
    EXPECT_EQ(test::ReadText(free), "new");
    EXPECT_FALSE(test::Exists(from));
}

// A file replaced by a rename is gone: once the new one is removed too,
// nothing opens under the name, and a folder can be made there.
TEST(SystemCalls, ARenameLeavesNothingOfTheFileItReplaced) {
    test::TempDir dir;
    const std::string from = dir.File("work");
    const std::string to = dir.File("target");
    test::WriteText(to, "old");
    test::WriteText(from, "new");
    ASSERT_EQ(base::platform::Rename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(test::ReadText(to), "new");
    EXPECT_FALSE(test::Exists(from));
    ASSERT_TRUE(base::RemoveFile(to));
    EXPECT_FALSE(test::Exists(to));
    EXPECT_EQ(test::MakeDir(to), 0);
}

// An exchange leaves each file under the other's name, and nothing else.
TEST(SystemCalls, AnExchangeSwapsTheTwoFiles) {
    test::TempDir dir;
    const std::string a = dir.File("a");
    const std::string b = dir.File("b");
    test::WriteText(a, "first");
    test::WriteText(b, "second");
    ASSERT_EQ(base::platform::RenameExchange(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(test::ReadText(a), "second");
    EXPECT_EQ(test::ReadText(b), "first");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a", "b"}));
}

// More bytes than one call of the browser's source gives: none is left as
// it was.
TEST(SystemCalls, RandomBytesFillTheWholeBuffer) {
    constexpr size_t kCount = 1000;
    std::vector<unsigned char> a(kCount, 0), b(kCount, 0);
    ASSERT_TRUE(base::platform::RandomBytes(a.data(), a.size()));
    ASSERT_TRUE(base::platform::RandomBytes(b.data(), b.size()));
    // Two draws of the last 100 bytes agree nowhere near everywhere.
    size_t same = 0;
    for (size_t i = kCount - 100; i < kCount; ++i)
        same += a[i] == b[i];
    EXPECT_LT(same, 20u);
    EXPECT_NE(std::count(a.begin() + kCount - 100, a.end(), 0), 100);
}

} // namespace
