// The desktop program's command line, read before any window: its help, its
// version, usage errors, the toolkit's options passed over, one IMAGE.

#include <gtest/gtest.h>

#include "app/desktop_arguments.h"

namespace {

using Action = DesktopArguments::Action;

TEST(DesktopArgumentsTest, HelpVersionUsageErrorsAndOneImage) {
    // The flag says whether the option takes a value. "-style" therefore uses up the next
    // argument, or fails when there is none, while "-reverse" takes none and "-reverse=1" counts
    // as unknown.
    const std::vector<ToolkitOption> toolkit = {{"-style", true}, {"-reverse", false}};
    // Image and error are compared in every case, so a run must leave the error empty, and help,
    // version and usage errors must leave the image empty even when one was given.
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string image;
        std::string error;
    } cases[] = {
        {{}, Action::run, "", ""},
        {{"a.fls"}, Action::run, "a.fls", ""},
        {{"-h"}, Action::help, "", ""},
        {{"a.fls", "--help"}, Action::help, "", ""},
        {{"-V"}, Action::version, "", ""},
        {{"--version", "--bogus"}, Action::version, "", ""},
        {{"--bogus"}, Action::usage, "", "unknown option '--bogus'"},
        {{"a.fls", "-x"}, Action::usage, "", "unknown option '-x'"},
        {{"-reverse=1"}, Action::usage, "", "unknown option '-reverse=1'"},
        {{"a.fls", "b.fls"}, Action::usage, "", "one IMAGE at most, and 'b.fls' is a second"},
        {{"-style"}, Action::usage, "", "option '-style' needs its value"},
        // The toolkit's options, with their values, are not IMAGE.
        {{"-style", "fusion", "a.fls", "-reverse"}, Action::run, "a.fls", ""},
        {{"--style=fusion", "a.fls"}, Action::run, "a.fls", ""},
        // After "--" everything is IMAGE, and "-" is a name.
        {{"--", "-h"}, Action::run, "-h", ""},
        {{"-"}, Action::run, "-", ""},
        {{"--", "a.fls", "--help"},
         Action::usage,
         "",
         "one IMAGE at most, and '--help' is a second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const DesktopArguments got = ReadDesktopArguments(c.args, toolkit);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.image, c.image);
        EXPECT_EQ(got.error, c.error);
    }
}

TEST(DesktopArgumentsTest, TheHelpIsTheSynopsisAndFitsATerminal) {
    const std::string help = DesktopHelp("The toolkit's options.\n");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // usage line comes first.
    EXPECT_EQ(help.rfind(std::string(kDesktopUsage) + "\n", 0), 0u);
    EXPECT_NE(help.find("  -h, --help "), std::string::npos);
    EXPECT_NE(help.find("  -V, --version "), std::string::npos);
    EXPECT_NE(help.find("\n\nThe toolkit's options.\n\n"), std::string::npos);
    // Without toolkit options the help must not mention the toolkit at all.
    EXPECT_EQ(DesktopHelp("").find("toolkit"), std::string::npos);
    // The walk goes line by line and counts on the help ending in a newline, so that the last step
    // lands exactly on its size. A line may have up to 80 characters.
    for (size_t at = 0; at < help.size();) {
        const size_t end = help.find('\n', at);
        EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
        at = end + 1;
    }
    EXPECT_EQ(DesktopVersion("1.2.3"), "kelmanager (Nokia KEL Manager) 1.2.3\n");
}

} // namespace
