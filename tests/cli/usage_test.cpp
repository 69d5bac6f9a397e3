// kelman as people use a command-line tool: help by command, the version,
// the nearest names to a typo, the completion script, and what an install
// puts under its prefix.

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "app/details_table.h"
#include "app/operations.h"
#include "cli/run_kelman.h"
#include "support/test_files.h"

namespace {

using test::KelmanResult;

// kelman's commands of its own; every other one is a record of the table.
const std::set<std::string> kOwnCommands = {"info", "list",       "details",  "verify",
                                            "diff", "check-text", "check-po", "demo",
                                            "help", "completion"};

// Every command kelman should have: its own and those of the table, sorted.
std::set<std::string> AllCommands() {
    std::set<std::string> names = kOwnCommands;
    for (const DocumentOperation& operation : DocumentOperations())
        if (*operation.cli.name)
            names.insert(operation.cli.name);
    return names;
}

// The words of names that begin with prefix, sorted and joined by spaces, as
// the completion driver prints them.
template <typename Names>
std::string WordsStartingWith(const Names& names, const std::string& prefix) {
    std::set<std::string> sorted(names.begin(), names.end());
    std::string words;
    for (const std::string& name : sorted)
        if (name.starts_with(prefix))
            words += (words.empty() ? "" : " ") + name;
    return words;
}

class UsageTest : public ::testing::Test {
protected:
    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    // The command names as 'kelman help' lists them.
    std::vector<std::string> Commands() {
        std::string help = Run({"help"}).out;
        std::vector<std::string> names;
        const std::string heading = "\nCommands:\n";
        size_t at = help.find(heading);
        EXPECT_NE(at, std::string::npos);
        for (size_t line = at + heading.size(); line < help.size() && help[line] == ' ';) {
            size_t end = help.find('\n', line);
            std::string text = help.substr(line, end - line);
            // A summary's continuation lines begin further in.
            if (text[2] != ' ')
                names.push_back(text.substr(2, text.find(' ', 2) - 2));
            line = end + 1;
        }
        return names;
    }

    // googletest builds a new fixture for each test, so no file made here is seen by another test.
    test::KelmanSandbox box;
};

TEST_F(UsageTest, HelpByCommandTheVersionAndNoMnemonics) {
    KelmanResult help = Run({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, Run({"--help"}).out);
    EXPECT_EQ(help.out.rfind("Nokia KEL Manager on the command line", 0), 0u);
    // The program's usage is every command's synopsis.
    EXPECT_NE(help.out.find("Usage: kelman info IMAGE... [--json]\n  or:  kelman list "),
              std::string::npos);
    EXPECT_NE(help.out.find("  or:  kelman update-crcs IMAGE [-o OUT]\n"), std::string::npos);

    const std::vector<std::string> commands = Commands();
    EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()), AllCommands());
    std::string all = Run({"help", "--all"}).out;
    EXPECT_EQ(all.rfind(help.out, 0), 0u);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        KelmanResult r = Run({"help", command});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, Run({command, "--help"}).out);
        EXPECT_NE(r.out.find("\nUsage: kelman " + command), std::string::npos);
        EXPECT_NE(all.find(r.out), std::string::npos);
    }
    // Menu texts lose their mnemonic ampersands in the terminal.
    EXPECT_FALSE(std::regex_search(all, std::regex("&[A-Za-z]")));
    // As GNU programs lay out their help: within 80 columns, "-h, --help".
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        EXPECT_LE(end - at, 80u) << all.substr(at, end - at);
        at = end + 1;
    }
    EXPECT_NE(all.find("  -h, --help "), std::string::npos);
    EXPECT_FALSE(std::regex_search(all, std::regex("-[A-Za-z],--")));
    // An option's values are said once, in its type, and each command's
    // options speak of what that command reads.
    EXPECT_EQ(all.find(":{"), std::string::npos);
    const std::string csv = Run({"import-csv", "--help"}).out;
    const std::string po = Run({"import-po", "--help"}).out;
    EXPECT_NE(csv.find("  --encoding utf-8|latin1|cp1252\n"), std::string::npos) << csv;
    const auto languageText = [](const std::string& help) {
        const size_t at = help.find("--language N|NAME");
        return help.substr(at, help.find("\n  -", at + 1) - at);
    };
    EXPECT_EQ(languageText(csv).find("files"), std::string::npos) << languageText(csv);
    EXPECT_EQ(languageText(csv).find("header"), std::string::npos) << languageText(csv);
    EXPECT_NE(languageText(po).find("files"), std::string::npos) << languageText(po);

    for (const char* flag : {"-V", "--version"}) {
        KelmanResult version = Run({flag});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "kelman (Nokia KEL Manager) 0.91.0\n");
    }
}

TEST_F(UsageTest, ATypoGetsTheNearestNames) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"inof"}, "kelman: unknown command 'inof' (did you mean 'info'?)"},
        {{"verfy", "x.fls"}, "kelman: unknown command 'verfy' (did you mean 'verify'?)"},
        {{"lits"}, "kelman: unknown command 'lits' (did you mean 'list'?)"},
        {{"update"}, "kelman: unknown command 'update' (did you mean 'update-crcs'?)"},
        {{"help", "detials"}, "kelman: unknown command 'detials' (did you mean 'details'?)"},
        {{"--verison"}, "kelman: unknown option '--verison' (did you mean '--version'?)"},
        {{"import-text", "a.fls", "t.txt", "--update-crc"},
         "kelman import-text: unknown option '--update-crc' (did you mean '--update-crcs'?)"},
        {{"xyzzy"}, "kelman: unknown command 'xyzzy'"},
    };
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        KelmanResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), line);
    }
    // A word that begins several names gets all of them (up to eight), sorted.
    KelmanResult r = Run({"export"});
    EXPECT_EQ(r.status, 2);
    std::string names;
    std::set<std::string> exports;
    for (const std::string& name : AllCommands())
        if (name.starts_with("export") && exports.size() < 8)
            exports.insert(name);
    ASSERT_GT(exports.size(), 2u);
    for (const std::string& name : exports)
        names += (names.empty()               ? ""
                  : name == *exports.rbegin() ? " or "
                                              : ", ") +
                 ("'" + name + "'");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "kelman: unknown command 'export' (did you mean " + names + "?)");
}

TEST_F(UsageTest, TheCompletionScriptCompletesCommandsOptionsAndChunkNames) {
    KEL_SKIP_ON_WINDOWS("the completion script is bash's");
    KelmanResult script = Run({"completion", "bash"});
    ASSERT_EQ(script.status, 0);
    test::WriteText(box.File("kelman.bash"), script.out);
    // The image whose languages --language offers; the script asks kelman.
    ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
    const std::string kelman = KELMAN_PATH;
    const std::string folder = kelman.substr(0, kelman.rfind('/'));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kelman in", "info"},
        {"kelman ex", WordsStartingWith(AllCommands(), "ex")},
        {"kelman -", "--help --version -V -h"},
        {"kelman details demo.fls ", WordsStartingWith(DetailsChunkNames(), "")},
        {"kelman details --json demo.fls T", WordsStartingWith(DetailsChunkNames(), "T")},
        {"kelman import-text demo.fls t.txt --", "--encoding --help --output --update-crcs"},
        {"kelman update-crcs demo.fls -", "--help --output -h -o"},
        {"kelman export-po demo.fls po --so", "--source"},
        {"kelman help ver", "verify"},
        {"kelman completion ", "bash"},
        // Option values: the encodings, and the languages of the image named.
        {"kelman import-csv demo.fls t.csv --encoding ", "cp1252 latin1 utf-8"},
        {"kelman check-po demo.fls a.po --encoding l", "latin1"},
        {"kelman import-po demo.fls a.po --language ", "Deut Engl Fran"},
        {"kelman import-po --force demo.fls a.po --language F", "Fran"},
        {"kelman import-po no-such.fls a.po --language ", ""},
        // File names are bash's own completion.
        {"kelman info ", ""},
        {"kelman import-text demo.fls -o ", ""},
    };
    std::string driver = "source kelman.bash\n"
                         "complete -p kelman\n"
                         "t() { read -ra COMP_WORDS <<<\"$1\"; [[ $1 == *' ' ]] && "
                         "COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                         "COMPREPLY=(); _kelman; printf '%s\\n' \"${COMPREPLY[*]}\" | "
                         "tr ' ' '\\n' | sort | tr '\\n' ' ' | sed 's/ $//'; echo; }\n";
    for (const auto& [line, words] : cases)
        driver += "t '" + line + "'\n";
    test::WriteText(box.File("driver.sh"), driver);
    std::string out = box.File("out");
    ASSERT_EQ(
        std::system(
            ("cd " + box.Work() + " && PATH=" + folder + ":$PATH bash driver.sh >" + out).c_str()),
        0);
    std::string expected = "complete -o default -F _kelman kelman\n";
    for (const auto& [line, words] : cases)
        expected += words + "\n";
    EXPECT_EQ(test::ReadText(out), expected);
}

// cmake --install into a staging prefix: the programs, the manual page and
// the completion script made from kelman's help, the desktop entry and its
// icons, and no registration of a file type.
TEST_F(UsageTest, AnInstallPutsTheManualAndTheCompletionBesideThePrograms) {
    KEL_SKIP_ON_WINDOWS("the install tree of Linux, by the host's cmake; the Windows programs go "
                        "into the zip of scripts/windows.sh");
    test::TempDir prefix;
    const std::string command = std::string(KEL_CMAKE_COMMAND) + " --install " + KEL_BUILD_DIR +
                                " --prefix " + prefix.Path() + " >" + box.File("install.log");
    ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadText(box.File("install.log"));
    auto exists = [&](const std::string& path) {
        struct stat st {};
        return ::stat((prefix.Path() + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    EXPECT_TRUE(exists("bin/kelman"));
    EXPECT_EQ(test::ReadText(prefix.Path() + "/share/bash-completion/completions/kelman"),
              Run({"completion", "bash"}).out);

#ifdef KEL_HAVE_MANUAL
    const std::string manual = test::ReadText(prefix.Path() + "/share/man/man1/kelman.1");
    for (const char* part :
         {".TH KELMAN \"1\"", ".SH SYNOPSIS", ".SH OPTIONS", ".SH COMMANDS", ".SS \"update-crcs\"",
          ".SS \"details\"", ".SS \"check-po\"", "Exit status:", ".SH \"EXIT STATUS\"",
          ".SH EXAMPLES", "msgmerge \\-o Deut.merged.po", ".SH \"SEE ALSO\"", ".BR msginit (1),",
          "share/bash-completion/completions/kelman"})
        EXPECT_NE(manual.find(part), std::string::npos) << part;
    // Backslashes of the help texts come out as backslashes.
    EXPECT_NE(manual.find("(\\e\\e, \\exHH)"), std::string::npos);
#endif

    std::string log = test::ReadText(box.File("install.log"));
    EXPECT_EQ(log.find("/mime/"), std::string::npos) << log;
#ifdef KEL_HAVE_GUI
    EXPECT_TRUE(exists("bin/kelmanager"));
#ifdef KEL_HAVE_MANUAL
    // kelmanager's manual page beside kelman's, made from its help.
    const std::string desktopManual =
        test::ReadText(prefix.Path() + "/share/man/man1/kelmanager.1");
    for (const char* part : {".TH KELMANAGER \"1\"", ".SH SYNOPSIS", "\\-\\-version",
                             "Exit status:", ".BR kelman (1)"})
        EXPECT_NE(desktopManual.find(part), std::string::npos) << part;
    EXPECT_NE(manual.find(".BR kelmanager (1),"), std::string::npos);
#endif
    const std::string entry =
        test::ReadText(prefix.Path() + "/share/applications/kelmanager.desktop");
    EXPECT_NE(entry.find("Exec=kelmanager %f\n"), std::string::npos);
    EXPECT_EQ(entry.find("MimeType="), std::string::npos);
    for (const char* size : {"16x16", "48x48", "256x256"})
        EXPECT_TRUE(exists(std::string("share/icons/hicolor/") + size + "/apps/kelmanager.png"))
            << size;
#endif
}

} // namespace

namespace {

// Every document operation with a command-line face is a command of kelman,
// with the synopsis its record gives; kelman has no other document command.
TEST(KelmanTable, EveryRecordIsACommandWithItsSynopsis) {
    test::KelmanSandbox box;
    const std::string help = box.Run({"help"}).out;
    std::set<std::string> fromTable;
    for (const DocumentOperation& operation : DocumentOperations()) {
        const std::string name = operation.cli.name;
        if (name.empty())
            continue;
        SCOPED_TRACE(name);
        fromTable.insert(name);
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos);
        const test::KelmanResult own = box.Run({name, "--help"});
        EXPECT_EQ(own.status, 0);
        std::string synopsis = "Usage: kelman " + name + " IMAGE";
        if (operation.asks == OperationAsks::openFiles)
            synopsis += std::string(" ") + operation.cli.argumentName + "...";
        else if (operation.asks != OperationAsks::confirmation)
            synopsis += std::string(" ") + operation.cli.argumentName;
        const size_t usage = own.out.find("Usage: ");
        ASSERT_NE(usage, std::string::npos);
        EXPECT_EQ(own.out.substr(usage, synopsis.size()), synopsis);
        EXPECT_EQ(own.out.find("--output") != std::string::npos, operation.changesDocument);
        EXPECT_EQ(own.out.find("--update-crcs") != std::string::npos, operation.cli.checksumOption);
    }
    // The commands of kelman's own (inspecting, help) are the others.
    const std::set<std::string>& own = kOwnCommands;
    // The lines under "Commands:", each "  NAME  summary".
    size_t listed = 0;
    const std::string heading = "\nCommands:\n";
    for (size_t line = help.find(heading) + heading.size(); line < help.size() && help[line] == ' ';
         line = help.find('\n', line) + 1) {
        if (help[line + 2] == ' ')
            continue; // a summary continued
        const std::string name = help.substr(line + 2, help.find(' ', line + 2) - line - 2);
        ++listed;
        EXPECT_TRUE(fromTable.count(name) || own.count(name)) << name;
    }
    EXPECT_EQ(listed, fromTable.size() + own.size());
}

} // namespace
