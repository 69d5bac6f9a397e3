// kelman: the document operations of Nokia KEL Manager on one image, without a window.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/details_table.h"
#include "app/operations.h"
#include "base/cleanup.h"
#include "base/console.h"
#include "cli/commands.h"
#include "cli/inspect_commands.h"
#include "cli/usage.h"

namespace {

using kelman::CommandArgs;

// For usage errors that belong to no command; a command's own errors show its synopsis instead.
const char kProgramUsage[] = "Usage: kelman COMMAND ARGUMENTS...";
// The values of --encoding for tables and for check-po. The same list feeds the option's check and
// the completion script.
const std::vector<std::string> kEncodings = {"utf-8", "latin1", "cp1252"};
// How a strings file's bytes are read.
const std::vector<std::string> kTextEncodings = {"utf-8", "latin1"};
// The order matters: Run takes the entries at 1 and 3, the long names, as its suggestions for a
// mistyped option.
const std::vector<std::string> kProgramOptions = {"-h", "--help", "-V", "--version"};
const char kProgramHint[] = "'kelman help' lists the commands, 'kelman help COMMAND' explains one.";

// Shown below the program's help. The statuses told here are made by the commands, by
// OutputFailure and in main, so a change there has to be told here as well.
const char kProgramNotes[] =
    "IMAGE is a flash image (*.fls) or an \"Exploded\" description file; either is opened as the\n"
    "desktop program's Open command opens it, for reading only unless the command changes it in\n"
    "place. Changing commands save to OUT with -o, otherwise in place (for an \"Exploded\"\n"
    "description: to the image path it names); they refuse a target that cannot be written\n"
    "(a read-only file, a folder, a FIFO) before any work, and a save in place refuses when\n"
    "another program changed the file since it was opened. With several IMAGEs, info, list\n"
    "and verify print a line \"==> IMAGE <==\" before each image's output, --json prints an\n"
    "array of one object per image, and the exit status is the worst of them. kelman maps\n"
    "IMAGE's file instead of copying it: another program that shortens or rewrites it\n"
    "meanwhile makes the command fail, after any lines it printed, with a line saying so,\n"
    "and an export or a save then writes nothing.\n"
    "\n"
    "Every file is written beside its target and renamed into place when complete; a link is\n"
    "written through; a FIFO, a device or a folder where a file should be is refused. A\n"
    "signal (INT, TERM, HUP) removes what the command had begun and ends it with 128 + the\n"
    "signal's number.\n"
    "\n"
    "A changing command without --update-crcs that leaves checksums stale says so on stderr\n"
    "after saving, with the update-crcs command that puts them right.\n"
    "\n"
    "Exit status: 0 the command did what it says; 1 the image cannot be opened, the operation or\n"
    "the save failed, verify found a stale or invalid checksum, or check-text or check-po found\n"
    "something (one line on stderr, beginning with the desktop program's failure text, or one\n"
    "FILE:LINE: line per mistake after it); 2 usage error (what is wrong and the command's\n"
    "synopsis on stderr). diff: 0 the images are the same, 1 they differ, 2 trouble; check-po:\n"
    "2 also when the image or a file cannot be read. Output that cannot be written (a full\n"
    "disk, a closed stdout) is a failure, 1 (diff and check-po: 2), except after a change was\n"
    "saved or files were written: that is said on stderr and the status stays 0, so that a\n"
    "script does not do the work twice.";

// The chunk kinds with a details table, as "TEXT, TONE, LDB or PLMN".
std::string KindNames() {
    // The test for the first name comes before the one for the last, so a single name gets no " or
    // " before it. With four names the separators are nothing, a comma, a comma and " or ".
    const std::vector<std::string> names = DetailsChunkNames();
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// What the rows of list and info say in JSON.
std::string RowKeys() {
    // Each name brings its own trailing comma, so that the fixed DUMFILE can follow directly in
    // the text below, even when there are no names.
    std::string names;
    for (const std::string& name : DetailsChunkNames())
        names += name + ", ";
    return std::string(
               "  rows[]: one object per row of the chunk list, in the window's order:\n"
               "    chunk, version, crc, length   the four cell texts\n"
               "    index     the chunk's index in the chunk list, -1 for the MCU and KEL rows\n"
               "    kind      \"mcu\", \"kel\" or \"chunk\"\n"
               "    checksum  MCU row: the MCU checksum word; KEL row: the stored image checksum;\n"
               "              chunk row: the stored chunk checksum (numbers)\n"
               "    bytes     the length in bytes (KEL row: the KEL area length)\n"
               "    name      chunk rows: the chunk's name (") +
           names + "DUMFILE, ...)\n" +
           std::string(
               "    stale     KEL and chunk rows: whether the stored checksum is stale, as the "
               "window\n"
               "              marks the row (KEL row: the computed one is not 0 and differs)\n"
               "    computed  KEL row: the computed image checksum (0 without MCU part); chunk "
               "row:\n"
               "              the computed chunk checksum, given when stale\n"
               "  Texts are the cell and field texts; bytes 0x80 to 0xFF become U+0080 to U+00FF.\n"
               "With several IMAGEs: each image's lines follow a line \"==> IMAGE <==\" (and an "
               "empty\n"
               "line before it from the second on); --json prints an array of one object per "
               "image,\n"
               "each with \"path\" first, or path and \"error\" for one that cannot be opened; the "
               "exit\n"
               "status is the worst of them.");
}

// A function and not a constant, because RowKeys asks DetailsChunkNames for the names when it
// runs.
std::string ListFooter() {
    return std::string("Prints one line per row of the main window's chunk list: the four cells\n"
                       "(Chunk, Version, CRC, Length) joined by TAB.\n\n"
                       "--json prints one object:\n") +
           RowKeys();
}

// Ends with the same RowKeys as the footer of list, so that the keys of a row are told in one
// place for both commands.
std::string InfoFooter() {
    return std::string(
               "Prints Model:, Version:, Date:, KEL Package: with the main window's fields,\n"
               "Free: N bytes (KEL area length less the 44 header bytes, all chunks and the\n"
               "6 tail bytes; negative when the chunks no longer fit), an empty line, and\n"
               "the rows as 'kelman list' prints them.\n\n"
               "--json prints one object:\n"
               "  model, version, date, package   the field texts\n"
               "  productCode   line 2 of the header's version text\n"
               "  mcuLength, kelLength, free   numbers of bytes\n") +
           RowKeys();
}

// Tells the format that RunVerify and VerdictJson produce, so they have to change together. It
// says "Exit status 1" without a colon, and Program's constructor therefore still appends the
// general "Exit status:" line.
const char kVerifyFooter[] =
    "Prints INDEX<TAB>NAME<TAB>STATE per chunk (INDEX from 0), STATE being ok, stale "
    "stored=0x%08X\n"
    "computed=0x%08X, end (the end record) or invalid (no checksum can be computed); then\n"
    "image<TAB>STATE with ok, stale stored=... computed=..., none (no MCU part, so no image\n"
    "checksum) or invalid (the chunks no longer fit the KEL area). Exit status 1 when a line\n"
    "is stale or invalid.\n"
    "\n"
    "--json prints one object:\n"
    "  chunks[]: index, name, state, and stored and computed (numbers) for ok and stale\n"
    "  image:    state, and stored and computed for ok and stale\n"
    "  ok:       true when no state is stale or invalid\n"
    "With several IMAGEs: each image's lines follow a line \"==> IMAGE <==\"; --json prints\n"
    "an array of one object per image, each with \"path\" first (path and \"error\" for one\n"
    "that cannot be opened); the exit status is the worst of them.";

const char kDetailsFooter[] =
    "Prints the details dialog's summary line, then its table as \"Copy to clipboard\"\n"
    "gives it: cells joined by TAB, every row ending in CR LF. An image without such a\n"
    "chunk gives the summary with a zero count and no rows.\n\n"
    "Texts are UTF-8: bytes 0x80 to 0xFF become U+0080 to U+00FF. NAME may be given in\n"
    "any letter case.\n\n"
    "--json prints one object: summary (the line), columns (the headings) and rows (one\n"
    "object per row, its cell texts under the column headings).";

// The JSON keys are those that DiffJson writes. Backslashes are doubled as C++ requires: the four
// in a row print as two. The "Exit status:" paragraph at the end keeps the constructor from adding
// the general one.
const char kDiffFooter[] =
    "Compares the images as the program loads them (free bytes are not compared).\n"
    "Prints '--- A' and '+++ B', then one line per fact, marked = same, ~ changed,\n"
    "+ only in B, - only in A:\n"
    "  ~ header FIELD: \"A\" -> \"B\"    version, date, product code, package, header\n"
    "                                 word, KEL length, image checksum, tail start\n"
    "  ~ MCU: N of LENGTH bytes differ, the first at offset 0xOFFSET\n"
    "  = chunk INDEX NAME                       chunks matched by name and order\n"
    "  ~ chunk INDEX NAME: LA -> LB bytes       then, indented beneath it:\n"
    "      ~ version / checksum: A -> B\n"
    "      ~ language NUMBER \"NAME\": N strings   then ~ string I: \"A\" -> \"B\",\n"
    "                                 + string I: \"B\", - string I: \"A\", ~ flags\n"
    "      ~ tone NUMBER \"NAME\": LA -> LB bytes       (~ name, ~ description)\n"
    "      ~ dictionary NUMBER \"NAME\": ...           (~ name, ~ flags)\n"
    "      ~ country CC (MCC): ...   then + / - / ~ operator MCC-MNC \"NAME\"\n"
    "Texts are UTF-8 as in details (bytes 0x80 to 0xFF are U+0080 to U+00FF), control\n"
    "bytes and the backslash escaped as in the strings file (\\\\, \\xHH).\n\n"
    "--json prints one object:\n"
    "  a, b       the paths;  same  true when nothing differs\n"
    "  header[]   field, a, b\n"
    "  mcu        aLength, bLength, differing, firstOffset (null when none differ)\n"
    "  chunks[]   state, name, aIndex, bIndex, aLength, bLength (null on the side\n"
    "             without the chunk), fields[] (field, a, b),\n"
    "             languages[]: state, number, name, bName (B's, where renamed),\n"
    "                          aStrings, bStrings, unchanged, fields[],\n"
    "                          strings[] (index, a, b; null on the side without it)\n"
    "             records[]: state, kind (tone, dictionary, country), id, name,\n"
    "                        aLength, bLength, fields[], operators[] (of a country:\n"
    "                        state, kind, id, name, fields[])\n"
    "  Only the languages and records that differ are listed.\n\n"
    "Exit status: 0 the images are the same; 1 they differ; 2 trouble (an image that\n"
    "cannot be opened, a usage error).";

// Has its own "Exit status:" paragraph because status 1 also stands for findings here, which the
// general line does not say.
const char kCheckTextFooter[] =
    "Prints FILE:LINE: text per finding: an index other than the one the line's place\n"
    "gives (a line added or removed: the strings after it land in other places), a run\n"
    "of names that pairs with a .pck line of another name, a line without an index or a\n"
    "name, a blank line, a string over 255 bytes, a bad or doubtful escape, text typed\n"
    "as UTF-8, a .pck line that does not read as number, name and flags.\n\n"
    "Exit status: 0 nothing found; 1 findings (or the files cannot be read: one line\n"
    "on stderr); 2 usage error.";

const char kCheckPoFooter[] =
    "Prints FILE:LINE: text per finding, every one at once: what import-po and\n"
    "import-csv would refuse (a syntax error, an index the language lacks, a character\n"
    "beyond Latin-1, a string over 255 bytes, a merged file, an entry whose msgid is not\n"
    "the image's source string, with the msgmerge command that carries the file over)\n"
    "and what they would leave out (fuzzy and untranslated entries, columns of no\n"
    "language). Files ending in .csv are read as tables, the others as PO files.\n\n"
    "Exit status: 0 nothing found; 1 findings; 2 trouble (the image or a file cannot be\n"
    "read, a usage error).";

// What a command's exit status says when its output cannot be written.
enum class OutputFailure {
    failed,    // the output is what the command is for: status 1
    trouble,   // as the command's own trouble: status 2 (diff, check-po)
    committed, // its work is on disk by then: the status stays what the work gave
};

// One row per subcommand, made by Add and read for the help, the usage errors, the completion
// script and the run itself.
struct Command {
    // Owned by Program::app_. make_usage also compares the address to recognise the command it is
    // asked about.
    CLI::App* app;
    // Begins with "kelman" and leaves out "Usage:", which each place that prints it puts before
    // it.
    std::string synopsis;
    // Gets Program::args_ after the parse. Some entries ignore it and read other members of
    // Program, as diff and help do.
    std::function<int(const CommandArgs&)> run;
    OutputFailure outputFailure = OutputFailure::failed;
};

// The synopsis of each command, shown where CLI11 would print its own usage
// line: in the command's help and after a usage error.
class SynopsisFormatter : public CLI::Formatter {
public:
    // Keeps a reference, not a copy: the list is still empty when the formatter is made and fills
    // up as the commands are added.
    explicit SynopsisFormatter(const std::vector<Command>& commands) : commands_(commands) {}
    // A command's own synopsis; for kelman itself, those of all commands.
    std::string make_usage(const CLI::App* app, std::string) const override {
        for (const Command& command : commands_)
            if (command.app == app)
                return "Usage: " + command.synopsis + "\n";
        // "Usage: " and "  or:  " are both seven characters wide, so the synopses line up beneath
        // each other.
        std::string usage;
        for (const Command& command : commands_)
            usage += (usage.empty() ? "Usage: " : "  or:  ") + command.synopsis + "\n";
        return usage;
    }

    // The help laid out within 80 columns.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        // The base class calls the overrides of this class while it builds the text, so the
        // wrapping sees the finished help.
        return kelman::WrapHelp(CLI::Formatter::make_help(app, std::move(name), mode));
    }

    // "-h, --help", as GNU programs write an option's names.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string names = CLI::Formatter::make_option_name(option, positional);
        // For "-h,--help" the comma is at 2, the space goes in at 3 and the search goes on at 4,
        // past the space. Positionals skip the loop.
        for (size_t at = names.find(','); !positional && at != std::string::npos;
             at = names.find(',', at + 2))
            names.insert(at + 1, " ");
        return names;
    }

    // A positional argument without its type: every one is a text, and TEXT
    // would read as the chunk of that name.
    std::string make_option_opts(const CLI::Option* option) const override {
        if (!option->get_positional())
            return CLI::Formatter::make_option_opts(option);
        // The FILE of check-po, which is required and takes several values, becomes " ...
        // REQUIRED".
        std::string opts = option->get_expected_max() > 1 ? " ..." : "";
        return option->get_required() ? opts + " REQUIRED" : opts;
    }

private:
    const std::vector<Command>& commands_;
};

// The values of --encoding; the option's type name already lists them.
CLI::Validator Encodings(const std::vector<std::string>& names) {
    // Compares without ignoring case: "latin1" passes and "Latin1" is refused.
    CLI::Validator check = CLI::IsMember(names);
    check.description("");
    return check;
}

// An operation without checksumOption gets no --update-crcs, and updateCrcs then stays false.
// CLI11 keeps references to the fields of args, so args has to live until the parse is over.
void AddChangeOptions(CLI::App* sub, CommandArgs& args, bool withUpdate) {
    sub->add_option("-o,--output", args.output, "Save to OUT instead of in place")
        ->type_name("OUT");
    if (withUpdate)
        sub->add_flag("--update-crcs", args.updateCrcs,
                      "Update all chunk checksums and the image checksum before saving");
}

// What kelman knows of its commands and how it tells about them.
class Program {
public:
    Program();
    // Runs the command of the arguments; outputFailure is set to what its
    // status is when its output cannot be written, before it runs.
    int Run(int argc, char** argv, OutputFailure& outputFailure);

private:
    CLI::App* Add(const char* name, const std::string& description, const std::string& arguments,
                  std::function<int(const CommandArgs&)> run,
                  OutputFailure outputFailure = OutputFailure::failed);
    // The command of a document operation, made from its record.
    void AddOperation(const DocumentOperation& operation);
    void AddInspectingCommands();
    void AddProgramCommands();
    const Command* Find(const std::string& name) const;
    std::vector<std::string> Names() const;
    std::string ProgramHelp() const;
    int Help() const;
    int UsageError(const Command* command, const std::string& what) const;
    int UnknownCommand(const std::string& word) const;
    std::string Completion() const;

    // Filled by the parse. The options of different commands write to the same fields, which works
    // because a run accepts exactly one command.
    CommandArgs args_;
    // The IMAGE of a command that takes exactly one. Bound as a single text so that the words
    // after it go to the next positional, where a vector would take them too. Run then puts it at
    // the front of args_.images.
    std::string firstImage_;
    // The further argument of an operation that takes a single one. Run puts it at the front of
    // args_.files, so that an operation finds one argument or several in the same field.
    std::string single_;
    // Passed to diff and check-text in place of args_.
    kelman::InspectArgs inspect_;
    // Empty when help was asked for without naming a command.
    std::string helpTopic_;
    bool helpAll_ = false;
    // There to make SHELL a required and checked argument; Completion does not read it.
    std::string shell_;
    // Declared before app_ and so destroyed after it: the formatter that app_ holds refers to this
    // list. Nothing is added once the constructor is done, which keeps the pointers that Find
    // returns valid.
    std::vector<Command> commands_;
    CLI::App app_;
};

Program::Program()
    : app_("Nokia KEL Manager on the command line: shows, checks and changes the flash images\n"
           "(*.fls) of old Nokia phones with the desktop program's own document code.",
           "kelman") {
    auto formatter = std::make_shared<SynopsisFormatter>(commands_);
    formatter->label("Positionals", "Arguments");
    // Has to come before the first Add, because a CLI11 subcommand takes over its parent's
    // formatter and parse settings when it is created. The same holds for the Windows option style
    // below.
    app_.formatter(formatter);
    app_.set_version_flag("-V,--version",
                          std::string("kelman (Nokia KEL Manager) ") + KELMAN_VERSION,
                          "Print the version and exit");
    // Exactly one command per run; Run relies on this when it looks for the parsed one.
    app_.require_subcommand(1, 1);
    // An option that a command does not know is left over in that command and not tried on kelman
    // itself, so "kelman list x --version" is a usage error.
    app_.fallthrough(false);
    // Options are spelled alike on every platform: a '/' begins a path, never
    // an option (CLI11 takes "/x" for an option on Windows unless told).
    app_.allow_windows_style_options(false);

    // The order in which the commands are added is the order of the synopses and of the names in
    // the completion script.
    AddInspectingCommands();
    // The document operations, from the table the desktop program's commands
    // are made of: every record with a command-line face, in its order.
    for (const DocumentOperation& operation : DocumentOperations())
        if (*operation.cli.name)
            AddOperation(operation);

    AddProgramCommands();

    // Runs after the last Add so that no command is missed. demo has no footer of its own and gets
    // the line alone; a footer that is already there is followed by an empty line first. The
    // search includes the colon.
    for (Command& command : commands_) {
        const std::string& footer = command.app->get_footer();
        if (footer.find("Exit status:") == std::string::npos)
            command.app->footer(footer + (footer.empty() ? "" : "\n\n") +
                                "Exit status: 0 done; 1 failed (one line on stderr); 2 usage "
                                "error.");
    }
    // Comes last: a subcommand copies its parent's footer when it is created, so if they were set
    // earlier, these notes would also end the help of demo, which sets no footer.
    app_.footer(kProgramNotes);
}

// The commands that look at images and files without changing any.
void Program::AddInspectingCommands() {
    auto image = [&](CLI::App* sub) {
        sub->add_option("IMAGE", firstImage_, "Flash image or \"Exploded\" description file")
            ->required();
    };
    auto images = [&](CLI::App* sub) {
        sub->add_option("IMAGE", args_.images, "Flash images or \"Exploded\" description files")
            ->required();
    };
    // The flag is a parameter because diff keeps its --json in inspect_ and the image commands
    // keep theirs in args_.
    auto json = [&](CLI::App* sub, bool& flag, bool several) {
        sub->add_flag("--json", flag,
                      several ? "Print one JSON object (an array of them for several)"
                              : "Print one JSON object");
    };

    CLI::App* info = Add("info", "Header fields, free bytes and the chunk list",
                         "IMAGE... [--json]", kelman::RunInfo);
    images(info);
    json(info, args_.json, true);
    info->footer(InfoFooter());

    CLI::App* list =
        Add("list", "The chunk list of the main window", "IMAGE... [--json]", kelman::RunList);
    images(list);
    json(list, args_.json, true);
    list->footer(ListFooter());

    const std::string kinds = KindNames();
    CLI::App* details = Add("details", "The sub-chunks of a " + kinds + " chunk",
                            "IMAGE NAME [--json]", kelman::RunDetails);
    image(details);
    details->add_option("NAME", args_.target, kinds + ", in any letter case")
        ->required()
        // In any letter case, passed on as the chunk's own name.
        ->transform(CLI::IsMember(DetailsChunkNames(), CLI::ignore_case));
    json(details, args_.json, false);
    details->footer(kDetailsFooter);

    CLI::App* verify = Add("verify", "Checks every chunk checksum and the image checksum",
                           "IMAGE... [--json]", kelman::RunVerify);
    images(verify);
    json(verify, args_.json, true);
    verify->footer(kVerifyFooter);

    // diff and check-text take their paths apart from the image commands.
    auto inspecting = [&](int (*run)(const kelman::InspectArgs&)) {
        // The closure is kept in commands_ and called after this function has returned, so it
        // copies run and this; a reference to run would dangle. inspect_ is read at the time of
        // the call, when the parse has filled it.
        return [this, run](const CommandArgs&) { return run(inspect_); };
    };
    // Marked as trouble because status 1 would claim a difference when the output merely could not
    // be written. check-po below is marked so for the same reason, its 1 being a finding.
    CLI::App* diff = Add("diff", "The differences between two images", "A B [--json]",
                         inspecting(kelman::RunDiff), OutputFailure::trouble);
    diff->add_option("A", inspect_.image, "The first image or \"Exploded\" description")
        ->required();
    diff->add_option("B", inspect_.target, "The second image or \"Exploded\" description")
        ->required();
    json(diff, inspect_.json, false);
    diff->footer(kDiffFooter);

    CLI::App* checkText =
        Add("check-text", "Report what an import of a strings file would probably get wrong", "TXT",
            inspecting(kelman::RunCheckText));
    checkText->add_option("TXT", inspect_.target, "The strings file; its .pck file is read too")
        ->required();
    checkText->footer(kCheckTextFooter);

    CLI::App* checkPo =
        Add("check-po", "Report everything an import of PO or CSV files would refuse or skip",
            "IMAGE FILE... [--language N|NAME] [--encoding utf-8|latin1|cp1252]",
            kelman::RunCheckPo, OutputFailure::trouble);
    // Positionals are filled in the order in which they are added, so IMAGE has to come before
    // FILE.
    image(checkPo);
    checkPo->add_option("FILE", args_.files, "PO files (.po, .pot) and CSV tables")->required();
    checkPo->add_option("--language", args_.language, "As import-po --language")
        ->type_name("N|NAME");
    checkPo->add_option("--encoding", args_.encoding, "As import-csv --encoding")
        ->type_name("utf-8|latin1|cp1252")
        ->check(Encodings(kEncodings));
    checkPo->footer(kCheckPoFooter);
}

// demo, help and completion.
void Program::AddProgramCommands() {
    // OUT goes to args_.target, the field that details uses for its NAME.
    CLI::App* demo = Add("demo", "Write the synthetic demo image to OUT", "OUT", kelman::RunDemo,
                         OutputFailure::committed);
    demo->add_option("OUT", args_.target, "Where to write it")->required();

    CLI::App* help = Add("help", "Explain kelman or one of its commands", "[COMMAND | --all]",
                         [this](const CommandArgs&) { return Help(); });
    // Not checked against the command names here: Help looks the word up itself and answers an
    // unknown one with suggestions.
    help->add_option("COMMAND", helpTopic_, "The command to explain");
    help->add_flag("--all", helpAll_, "The help of kelman, then that of every command in turn");
    help->footer("Prints the same text as 'kelman --help' or 'kelman COMMAND --help'.");

    CLI::App* completion =
        Add("completion", "Print the bash completion script", "bash", [this](const CommandArgs&) {
            // The result of the write is not tested here; main finds a failed one when it flushes
            // stdout at the end.
            std::fputs(Completion().c_str(), stdout);
            return kelman::kExitOk;
        });
    completion->add_option("SHELL", shell_, "The shell; bash is the one there is")
        ->required()
        ->check(CLI::IsMember({"bash"}));
    completion->footer("Installed with kelman, the script completes the commands, their options\n"
                       "and the chunk names of details. To try it in the running shell:\n"
                       "  source <(kelman completion bash)");
}

// The record decides the shape of the command: openFiles gives IMAGE and several files,
// confirmation gives IMAGE alone, and any other kind gives IMAGE and one argument. The synopsis is
// put together first and the options after it, from the same flags, so a new option needs both
// halves. The run closure keeps a reference to the record, so the table must outlive the Program.
void Program::AddOperation(const DocumentOperation& operation) {
    const CommandLineFace& cli = operation.cli;
    const bool several = operation.asks == OperationAsks::openFiles;
    const bool one = !several && operation.asks != OperationAsks::confirmation;
    std::string arguments = "IMAGE";
    if (several)
        arguments += std::string(" ") + cli.argumentName + "...";
    else if (one)
        arguments += std::string(" ") + cli.argumentName;
    if (cli.sourceOption)
        arguments += " [--source LANG]";
    if (cli.languageOption)
        arguments += " [--language N|NAME] [--name ABCD]";
    // This flag and textEncodingOption below both declare --encoding. CLI11 throws when a name is
    // added twice, so a record may set at most one of the two.
    if (cli.encodingOption)
        arguments += " [--encoding utf-8|latin1|cp1252]";
    if (cli.textEncodingOption)
        arguments += " [--encoding utf-8|latin1]";
    if (cli.forceOption)
        arguments += " [--force]";
    // An operation that does not change the image has no changed image to save, so it gets neither
    // -o nor --update-crcs.
    if (operation.changesDocument)
        arguments += cli.checksumOption ? " [-o OUT] [--update-crcs]" : " [-o OUT]";
    // Its files are saved, or its change, by the time its success line is
    // printed last.
    CLI::App* sub = Add(
        cli.name, cli.summary, arguments,
        [&operation](const CommandArgs& a) { return kelman::RunDocumentOperation(operation, a); },
        OutputFailure::committed);
    sub->add_option("IMAGE", firstImage_, "Flash image or \"Exploded\" description file")
        ->required();
    if (several)
        sub->add_option(cli.argumentName, args_.files, cli.argumentHelp)->required();
    else if (one)
        sub->add_option(cli.argumentName, single_, cli.argumentHelp)->required();
    if (cli.sourceOption)
        sub->add_option("--source", args_.source,
                        "The language whose strings are the msgids, by name or number "
                        "(default: the first)")
            ->type_name("LANG");
    // One flag brings two options: --name gives a new name to the language that --language picks.
    if (cli.languageOption) {
        sub->add_option("--language", args_.language, cli.languageHelp)->type_name("N|NAME");
        sub->add_option("--name", args_.name, "Rename that language (at most 4 bytes)")
            ->type_name("ABCD");
    }
    if (cli.encodingOption)
        sub->add_option("--encoding", args_.encoding,
                        "The table's character set (default utf-8); spreadsheets save in "
                        "cp1252 or latin1 unless told otherwise")
            ->type_name("utf-8|latin1|cp1252")
            ->check(Encodings(kEncodings));
    if (cli.textEncodingOption)
        sub->add_option("--encoding", args_.encoding,
                        "How the files' bytes stand for the phone's single bytes: utf-8 converts "
                        "them, latin1 takes them as they are (default: UTF-8 where the file "
                        "begins with a byte-order mark)")
            ->type_name("utf-8|latin1")
            ->check(Encodings(kTextEncodings));
    // One field with two meanings, which changesDocument tells apart; here it decides nothing but
    // the help text.
    if (cli.forceOption)
        sub->add_flag("--force", args_.force,
                      operation.changesDocument
                          ? "Apply the entries that match the image and leave the others"
                          : "Replace existing files that differ from what is written");
    if (operation.changesDocument)
        AddChangeOptions(sub, args_, cli.checksumOption);
    sub->footer(cli.footer);
}

// Registers a command both with CLI11 and in commands_, and returns the CLI11 part so that the
// caller can add its arguments. commands_ may move its elements as it grows, so while commands are
// still being added keep the App pointer, which app_ owns, and not a pointer to a Command.
CLI::App* Program::Add(const char* name, const std::string& description,
                       const std::string& arguments, std::function<int(const CommandArgs&)> run,
                       OutputFailure outputFailure) {
    CLI::App* sub = app_.add_subcommand(name, description);
    sub->group("Commands");
    std::string synopsis = std::string("kelman ") + name;
    if (!arguments.empty())
        synopsis += " " + arguments;
    commands_.push_back({sub, synopsis, std::move(run), outputFailure});
    return sub;
}

// Matches the exact name, case included. Null stands for an unknown name, which Run and Help have
// to handle before using the result.
const Command* Program::Find(const std::string& name) const {
    for (const Command& command : commands_)
        if (command.app->get_name() == name)
            return &command;
    return nullptr;
}

std::vector<std::string> Program::Names() const {
    std::vector<std::string> names;
    for (const Command& command : commands_)
        names.push_back(command.app->get_name());
    return names;
}

// Asks the formatter directly: app_.help() would pass the request on to the subcommand that was
// parsed, so "kelman help" would explain help instead of kelman.
std::string Program::ProgramHelp() const {
    return app_.get_formatter()->make_help(&app_, "kelman", CLI::AppFormatMode::Normal);
}

// --all wins when a command is named as well. The text is written after the choice is made, so an
// unknown command gives status 2 and leaves stdout empty.
int Program::Help() const {
    std::string text;
    if (helpAll_) {
        text = ProgramHelp();
        for (const Command& command : commands_)
            text += "\n\n" + command.app->help();
    } else if (helpTopic_.empty()) {
        text = ProgramHelp();
    } else if (const Command* command = Find(helpTopic_)) {
        text = command->app->help();
    } else {
        return UnknownCommand(helpTopic_);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kelman::kExitOk;
}

// Returns 2 whatever it prints. With a command it writes three lines, such as "kelman diff: B is
// required", "Usage: kelman diff A B [--json]" and "'kelman help diff' explains it."
int Program::UsageError(const Command* command, const std::string& what) const {
    if (command)
        std::fprintf(stderr, "kelman %s: %s\nUsage: %s\n'kelman help %s' explains it.\n",
                     command->app->get_name().c_str(), what.c_str(), command->synopsis.c_str(),
                     command->app->get_name().c_str());
    else
        std::fprintf(stderr, "kelman: %s\n%s\n%s\n", what.c_str(), kProgramUsage, kProgramHint);
    return kelman::kExitUsage;
}

// Serves both an unknown first word and an unknown topic of help, so the two read alike.
int Program::UnknownCommand(const std::string& word) const {
    return UsageError(nullptr, "unknown command '" + word + "'" +
                                   kelman::DidYouMean(kelman::NearestNames(word, Names())));
}

// Reads the options back from CLI11, so one that is added to a command reaches the script without
// a second list. Positionals have no short or long names and leave nothing in the loop; the words
// offered for them are set by hand below.
std::string Program::Completion() const {
    std::vector<kelman::CompletionCommand> commands;
    for (const Command& command : commands_) {
        kelman::CompletionCommand c;
        c.name = command.app->get_name();
        for (const CLI::Option* option : command.app->get_options()) {
            // A flag expects 0 values, so the maximum tells it from an option that needs a word
            // after it.
            std::vector<std::string>& into =
                option->get_expected_max() == 0 ? c.flags : c.valueOptions;
            for (const std::string& name : option->get_snames())
                into.push_back("-" + name);
            for (const std::string& name : option->get_lnames())
                into.push_back("--" + name);
        }
        commands.push_back(std::move(c));
    }
    for (kelman::CompletionCommand& c : commands) {
        // The keys are positions counted from 0: the NAME of details is at 1, after IMAGE at 0.
        if (c.name == "details")
            c.positionalWords[1] = DetailsChunkNames();
        else if (c.name == "help")
            c.positionalWords[0] = Names();
        else if (c.name == "completion")
            c.positionalWords[0] = {"bash"};
        // Each option's values: the encodings, the languages of the image.
        for (const std::string& option : c.valueOptions) {
            // The shorter list is for import-text. It has to match the values that the command's
            // own --encoding accepts, or the script would offer a word that the parser refuses.
            if (option == "--encoding")
                c.optionWords[option] = c.name == "import-text" ? kTextEncodings : kEncodings;
            else if (option == "--language")
                c.languageOptions.push_back(option);
        }
    }
    return kelman::BashCompletionScript(commands, kProgramOptions);
}

// Looks up the first word before CLI11 sees anything, which lets the messages name the command and
// suggest near names. Then CLI11 parses, its exceptions become usage errors, and the command that
// was parsed runs with args_.
int Program::Run(int argc, char** argv, OutputFailure& outputFailure) {
    if (argc < 2)
        return UsageError(nullptr, "no command given");
    const std::string first = argv[1];
    const Command* command = Find(first);
    // Nothing but a program option may stand before the command, so "kelman x.fls list" is
    // reported as the unknown command x.fls.
    if (!command && !first.starts_with("-"))
        return UnknownCommand(first);
    // The known program options go on to CLI11, which answers them by throwing the Success handled
    // below.
    if (!command &&
        std::find(kProgramOptions.begin(), kProgramOptions.end(), first) == kProgramOptions.end())
        return UsageError(nullptr, "unknown option '" + first + "'" +
                                       kelman::DidYouMean(kelman::NearestNames(
                                           first, {kProgramOptions[1], kProgramOptions[3]})));
    try {
        // Success, ExtrasError and ArgumentMismatch derive from ParseError, so their handlers have
        // to stand before its own; otherwise --help would end as a usage error.
        app_.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Prints the text and returns 0. When --help came after a command, the help is that
        // command's.
        return app_.exit(e); // --help and --version, on stdout
    } catch (const CLI::ExtrasError& e) {
        // An argument too many, or an option the command does not have.
        // The first of them as it stands on the command line.
        const std::vector<std::string> extras = (command ? command->app : &app_)->remaining();
        std::string extra;
        for (int i = 1; i < argc && extra.empty(); ++i)
            if (std::find(extras.begin(), extras.end(), argv[i]) != extras.end())
                extra = argv[i];
        // No leftover equals a whole word of the command line, so CLI11's own message is used.
        if (extra.empty())
            return UsageError(command, e.what());
        // A word without a leading '-' is one positional too many, like the c of "kelman diff a b
        // c".
        if (!extra.starts_with("-"))
            return UsageError(command, "unexpected argument '" + extra + "'");
        // The candidates are the long names known to the command, or to kelman itself when the
        // line had no command.
        std::vector<std::string> options;
        for (const CLI::Option* option : (command ? command->app : &app_)->get_options())
            for (const std::string& name : option->get_lnames())
                options.push_back("--" + name);
        return UsageError(command,
                          "unknown option '" + extras.front() + "'" +
                              kelman::DidYouMean(kelman::NearestNames(extras.front(), options)));
    } catch (const CLI::ArgumentMismatch& e) {
        // "--output: 1 required OUT missing" said the way the synopsis says it.
        static const std::regex missing("^(-[^:]+): [0-9]+ required (.+) missing$");
        std::smatch m;
        // Has to be a named string: the matches in m point into it and are read after the match.
        const std::string what = e.what();
        // In "--output: 1 required OUT missing", m[1] is "--output" and m[2] is "OUT", which gives
        // "option '--output' needs its OUT".
        if (std::regex_match(what, m, missing))
            return UsageError(command, "option '" + m[1].str() + "' needs its " + m[2].str());
        return UsageError(command, what);
    } catch (const CLI::ParseError& e) {
        // What remains, such as a missing required argument or a value that a check refused, is
        // told in CLI11's words.
        return UsageError(command, e.what());
    }
    // The commands get args_, so the single values are carried over before one runs. Both are
    // empty for a command that binds neither, such as list, whose images the parse has already put
    // into args_.
    if (!firstImage_.empty())
        args_.images.insert(args_.images.begin(), firstImage_);
    if (!single_.empty())
        args_.files.insert(args_.files.begin(), single_);
    for (const Command& c : commands_)
        if (c.app->parsed()) {
            // Set before the call so that main knows it even when run throws.
            outputFailure = c.outputFailure;
            return c.run(args_);
        }
    return UsageError(nullptr, "no command given");
}

#ifndef _WIN32
// Opens each of the standard streams that is closed: input on the null
// device, output where every write fails (so that text written there is said
// to be lost, and a run that writes none is not). Whether standard output was
// closed and could not be given a device that fails its writes.
bool OpenClosedStandardStreams() {
    bool stdoutLost = false;
    // Goes upwards because open returns the lowest free number: with 0 and 1 both closed, the
    // first round fills 0 and the second gets 1.
    for (int fd = 0; fd <= 2; ++fd) {
        // EBADF is the error that means closed. A stream that is open is left alone, whatever it
        // is connected to.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, the ones below it being open.
        int opened = fd == 0 ? ::open("/dev/null", O_RDONLY) : ::open("/dev/full", O_WRONLY);
        // Where /dev/full cannot be opened, the text would vanish in /dev/null without an error,
        // so the loss is remembered for stdout and main reports it. For stderr it is not
        // remembered.
        if (opened < 0 && fd > 0) {
            opened = ::open("/dev/null", O_WRONLY);
            stdoutLost = stdoutLost || fd == 1;
        }
        // A file on another number than fd would not stand in for the stream and would merely stay
        // open, so it is closed again.
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
    return stdoutLost;
}
#else
// Windows opens no file on a number of the C library's: a closed stream
// takes nothing of ours.
bool OpenClosedStandardStreams() {
    return false;
}
#endif

} // namespace

// The steps at the start have an order: the standard streams are filled before anything else opens
// a file, and the cleanup is installed before a command can create one. At the end the status
// depends on whether stdout took the output; buffered text may fail as late as the flush, so that
// test follows the run.
int main(int argc, char** argv) {
    // A standard stream the caller closed is opened on a device, so that no
    // file this run opens takes its number and receives its text.
    const bool stdoutLost = OpenClosedStandardStreams();
    // A signal removes the work and temporary files of a command cut short.
    base::InstallCleanupOnSignals();
    // The arguments as UTF-8 and the output to a console as Unicode on every
    // platform.
    base::ConsoleOutput console;
    // args owns the characters that argvUtf8 points to, so it must neither change nor go away
    // before Run returns.
    std::vector<std::string> args = base::ProgramArguments(argc, argv);
    std::vector<char*> argvUtf8;
    for (std::string& arg : args)
        argvUtf8.push_back(arg.data());
    // Ends the array with a null pointer, as a standard argv ends; args.size() below does not
    // count it.
    argvUtf8.push_back(nullptr);
    int status;
    OutputFailure outputFailure = OutputFailure::failed;
    try {
        // Made inside the try because building the table of commands allocates and can throw.
        Program program;
        status = program.Run(static_cast<int>(args.size()), argvUtf8.data(), outputFailure);
    } catch (const std::bad_alloc&) {
        // Wherever no command caught it: before or around the command. The
        // commands whose status 1 is a verdict say it as their trouble, also
        // when the table of commands could not be made.
        std::fflush(stdout);
        // The flush before it puts the lines already printed ahead of this one when both streams
        // go to the same place.
        std::fputs("kelman: Out of memory.\n", stderr);
        // Taken from argv itself: when the Program could not be built, outputFailure still has its
        // first value, failed, which would give status 1 for diff.
        const bool verdicts = argc > 1 && (std::strcmp(argv[1], "diff") == 0 ||
                                           std::strcmp(argv[1], "check-po") == 0);
        return verdicts || outputFailure == OutputFailure::trouble ? kelman::kExitTrouble
                                                                   : kelman::kExitFailed;
    } catch (const std::exception& e) {
        // Also reached by what CLI11 throws while the commands are being added, such as an option
        // name used twice.
        std::fflush(stdout);
        std::fprintf(stderr, "kelman: %s\n", e.what());
        return kelman::kExitFailed;
    }
    // Output that could not be written is a failure too, except where the
    // work is done by then: a script that retried would do it twice.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutLost) {
        // Both conditions are needed: an operation that failed falls through and is reported as a
        // failure below.
        if (outputFailure == OutputFailure::committed && status == kelman::kExitOk) {
            std::fprintf(stderr, "kelman: the output could not be written; the command did its "
                                 "work all the same.\n");
            return status;
        }
        // The command's own status is replaced here: a verify that found everything in order ends
        // with 1 and a diff of equal images with 2, because the verdict may not have reached the
        // reader.
        std::fprintf(stderr, "kelman: the output could not be written.\n");
        return outputFailure == OutputFailure::trouble ? kelman::kExitTrouble : kelman::kExitFailed;
    }
    return status;
}
