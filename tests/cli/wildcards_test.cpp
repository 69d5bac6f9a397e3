// Wildcards on Windows: cmd.exe hands "*.fls" on as it is, and kelman.exe
// expands what was not quoted against the folder it names. On POSIX the
// shell expands them before kelman starts.

#include <gtest/gtest.h>

#include "cli/run_kelman.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::KelmanResult;
using test::KelmanSandbox;

class WildcardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::kWindows)
            GTEST_SKIP() << "Windows only: on POSIX the shell expands wildcards";
        const test::Bytes image = test::TypicalImage().Build();
        test::WriteFile(sandbox_.File("a.fls"), image);
        test::WriteFile(sandbox_.File("b.fls"), image);
        test::WriteText(sandbox_.File("notes.txt"), "not an image\n");
        // Its short 8.3 name ends in ".FLS", which the system's own matching takes.
        test::WriteFile(sandbox_.File("backup.flsx"), image);
        // A folder that the pattern matches too: a pattern stands for files.
        ASSERT_EQ(test::MakeDir(sandbox_.File("c.fls")), 0);
        ASSERT_EQ(test::MakeDir(sandbox_.File("my images")), 0);
        test::WriteFile(sandbox_.File("my images/d\xC3\xA9mo.fls"), image);
        test::WriteFile(sandbox_.File("my images/e.fls"), image);
    }

#ifdef _WIN32
    // kelman.exe run by cmd.exe with the rest of the command line as typed.
    KelmanResult InCmd(const std::string& typed) const {
        return sandbox_.RunCommandLine("cmd.exe /c \"" + KelmanSandbox::KelmanPath() + " " + typed +
                                       "\"");
    }
#else
    KelmanResult InCmd(const std::string&) const {
        return {};
    }
#endif

    KelmanSandbox sandbox_;
};

TEST_F(WildcardsTest, AnUnquotedPatternNamesTheFilesItMatches) {
    struct Case {
        std::string typed;
        std::vector<std::string> images; // in any order: the folder's
    };
    const std::vector<Case> cases = {
        {"verify *.fls", {"a.fls", "b.fls"}},
        {"verify ?.fls", {"a.fls", "b.fls"}},
        {"verify *.FLS", {"a.fls", "b.fls"}},
        // The folder part as typed, quoted or not.
        {"verify \"my images\"\\*.fls", {"my images\\d\xC3\xA9mo.fls", "my images\\e.fls"}},
        {"verify .\\a.f?s b.fls", {".\\a.fls", "b.fls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const KelmanResult r = InCmd(c.typed);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        size_t headers = 0;
        for (size_t at = r.out.find("==> "); at != std::string::npos;
             at = r.out.find("==> ", at + 1))
            ++headers;
        EXPECT_EQ(headers, c.images.size()) << r.out;
        for (const std::string& image : c.images)
            EXPECT_NE(r.out.find("==> " + image + " <==\n"), std::string::npos) << image << " in:\n"
                                                                                << r.out;
        EXPECT_EQ(r.out.find("c.fls"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("backup"), std::string::npos) << r.out;
    }
}

TEST_F(WildcardsTest, AQuotedPatternOrOneThatMatchesNothingIsOneName) {
    // Through cmd.exe, and straight to kelman.exe (the quotes of its own
    // command line, which the sandbox writes when an argument needs them).
    for (const std::string& typed : {std::string("verify \"*.fls\""), std::string("verify *.none"),
                                     std::string("verify \"my images\\*\".fls")}) {
        SCOPED_TRACE(typed);
        const KelmanResult r = InCmd(typed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("*"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": file does not exist\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("a.fls"), std::string::npos) << r.err;
    }
    const KelmanResult quoted = sandbox_.Run({"verify", "my images/*.fls"});
    EXPECT_EQ(quoted.status, 1);
    EXPECT_NE(quoted.err.find("my images/*.fls"), std::string::npos) << quoted.err;
}

} // namespace
