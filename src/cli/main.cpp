// kelman: the document operations of Nokia KEL Manager on one image, without a window.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/operations.h"
#include "base/cleanup.h"
#include "cli/commands.h"
#include "cli/translate_commands.h"

namespace {

using kelman::CommandArgs;

const char kUsageHint[] = "Usage: kelman COMMAND ARGUMENTS... ('kelman --help' lists the commands, "
                          "'kelman COMMAND --help' explains one)";

const char kProgramFooter[] =
    "Synopsis:\n"
    "  kelman info    IMAGE... [--json]\n"
    "  kelman list    IMAGE... [--json]\n"
    "  kelman details IMAGE NAME [--json]        NAME is TEXT, TONE, LDB or PLMN\n"
    "  kelman verify  IMAGE... [--json]\n"
    "  kelman diff    A B [--json]\n"
    "  kelman check-text   TXT\n"
    "  kelman export-po    IMAGE FOLDER [--source LANG]\n"
    "  kelman import-po    IMAGE FILE.po...  [-o OUT] [--update-crcs]\n"
    "  kelman export-csv   IMAGE FILE.csv\n"
    "  kelman import-csv   IMAGE FILE.csv    [-o OUT] [--update-crcs]\n"
    "  kelman export-text  IMAGE TXT\n"
    "  kelman export-tones IMAGE BASE\n"
    "  kelman explode      IMAGE BASE\n"
    "  kelman export-mcu   IMAGE OUT\n"
    "  kelman export-kel   IMAGE OUT\n"
    "  kelman import-text  IMAGE TXT      [-o OUT] [--update-crcs]\n"
    "  kelman import-tones IMAGE FILE     [-o OUT] [--update-crcs]\n"
    "  kelman add-tones    IMAGE FILE...  [-o OUT] [--update-crcs]\n"
    "  kelman remove-mcu   IMAGE          [-o OUT] [--update-crcs]\n"
    "  kelman update-crcs  IMAGE          [-o OUT]\n"
    "  kelman demo OUT\n"
    "\n"
    "IMAGE is a flash image (*.fls) or an \"Exploded\" description file; either is opened as the\n"
    "desktop program's Open command opens it, for reading only unless the command changes it in\n"
    "place. Changing commands save to OUT with -o, otherwise in place (for an \"Exploded\"\n"
    "description: to the image path it names); a save in place refuses when another program\n"
    "changed the file since it was opened. With several IMAGEs, info, list and verify print a\n"
    "line \"==> IMAGE <==\" before each image's output, --json prints an array of one object\n"
    "per image, and the exit status is the worst of them.\n"
    "\n"
    "Every file is written beside its target and renamed into place when complete; a link is\n"
    "written through; a FIFO, a device or a folder where a file should be is refused. A\n"
    "signal (INT, TERM, HUP) removes what the command had begun and ends it with 128 + the\n"
    "signal's number.\n"
    "\n"
    "Exit status: 0 the command did what it says; 1 the image cannot be opened, the operation or\n"
    "the save failed, verify found a stale or invalid checksum, or check-text found something\n"
    "(one line on stderr, beginning with the desktop program's failure text); 2 usage error.\n"
    "diff: 0 the images are the same, 1 they differ, 2 trouble.";

const char kRowKeys[] =
    "  rows[]: one object per row of the chunk list, in the window's order:\n"
    "    chunk, version, crc, length   the four cell texts\n"
    "    index     the chunk's index in the chunk list, -1 for the MCU and KEL rows\n"
    "    kind      \"mcu\", \"kel\" or \"chunk\"\n"
    "    checksum  MCU row: the MCU checksum word; KEL row: the stored image checksum;\n"
    "              chunk row: the stored chunk checksum (numbers)\n"
    "    bytes     the length in bytes (KEL row: the KEL area length)\n"
    "    name      chunk rows: the chunk's name (TEXT, TONE, LDB, PLMN, DUMFILE, ...)\n"
    "    computed, stale   KEL row: the computed image checksum (0 without MCU part), and\n"
    "              whether it is not 0 and differs from the stored one\n"
    "  Texts are the cell and field texts; bytes 0x80 to 0xFF become U+0080 to U+00FF.\n"
    "With several IMAGEs: each image's lines follow a line \"==> IMAGE <==\" (and an empty\n"
    "line before it from the second on); --json prints an array of one object per image,\n"
    "each with \"path\" first, or path and \"error\" for one that cannot be opened; the exit\n"
    "status is the worst of them.";

std::string ListFooter() {
    return std::string("Prints one line per row of the main window's chunk list: the four cells\n"
                       "(Chunk, Version, CRC, Length) joined by TAB.\n\n"
                       "--json prints one object:\n") +
           kRowKeys;
}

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
           kRowKeys;
}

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

// Insertions, deletions and replacements of one letter that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void AddChangeOptions(CLI::App* sub, CommandArgs& args, bool withUpdate) {
    sub->add_option("-o,--output", args.output, "Save to OUT instead of in place")
        ->type_name("OUT");
    if (withUpdate)
        sub->add_flag("--update-crcs", args.updateCrcs,
                      "Update all chunk checksums and the image checksum before saving");
}

int Run(int argc, char** argv) {
    CommandArgs args;
    CLI::App app(
        "Nokia KEL Manager on the command line: shows, checks and changes the flash images\n"
        "(*.fls) of old Nokia phones with the desktop program's own document code.",
        "kelman");
    app.set_version_flag("--version", std::string("kelman (Nokia KEL Manager) ") + KELMAN_VERSION,
                         "Print the version and exit");
    app.require_subcommand(1, 1);
    app.fallthrough(false);

    std::map<CLI::App*, std::function<int(const CommandArgs&)>> commands;
    auto command = [&](const char* name, const char* description,
                       std::function<int(const CommandArgs&)> run) {
        CLI::App* sub = app.add_subcommand(name, description);
        commands[sub] = std::move(run);
        return sub;
    };
    std::string firstImage;
    std::string single;
    auto image = [&](CLI::App* sub) {
        sub->add_option("IMAGE", firstImage, "Flash image or \"Exploded\" description file")
            ->required();
    };
    auto images = [&](CLI::App* sub) {
        sub->add_option("IMAGE", args.images, "Flash images or \"Exploded\" description files")
            ->required();
    };

    CLI::App* info =
        command("info", "Header fields, free bytes and the chunk list", kelman::RunInfo);
    images(info);
    info->add_flag("--json", args.json, "Print one JSON object (an array of them for several)");
    info->footer(InfoFooter());

    CLI::App* list = command("list", "The chunk list of the main window", kelman::RunList);
    images(list);
    list->add_flag("--json", args.json, "Print one JSON object (an array of them for several)");
    list->footer(ListFooter());

    CLI::App* details =
        command("details", "The sub-chunks of a TEXT, TONE, LDB or PLMN chunk", kelman::RunDetails);
    image(details);
    details->add_option("NAME", args.target, "TEXT, TONE, LDB or PLMN")
        ->required()
        ->check(CLI::IsMember({"TEXT", "TONE", "LDB", "PLMN"}));
    details->add_flag("--json", args.json, "Print one JSON object");
    details->footer(
        "Prints the details dialog's summary line, then its table as \"&Copy to clipboard\"\n"
        "gives it: cells joined by TAB, every row ending in CR LF. An image without such a\n"
        "chunk gives the summary with a zero count and no rows.\n\n"
        "--json prints one object: summary (the line), columns (the headings) and rows (one\n"
        "array of cell texts per row); bytes 0x80 to 0xFF become U+0080 to U+00FF.");

    CLI::App* verify =
        command("verify", "Checks every chunk checksum and the image checksum", kelman::RunVerify);
    images(verify);
    verify->add_flag("--json", args.json, "Print one JSON object (an array of them for several)");
    verify->footer(kVerifyFooter);

    // The document operations, in the order of the synopsis, from the table
    // the desktop program's commands are made of.
    for (const char* name : {"export-po", "import-po", "export-csv", "import-csv", "export-text",
                             "export-tones", "explode", "export-mcu", "export-kel", "import-text",
                             "import-tones", "add-tones", "remove-mcu", "update-crcs"}) {
        const DocumentOperation& operation = *FindOperation(name);
        CLI::App* sub =
            command(operation.cliName, operation.cliSummary, [&operation](const CommandArgs& a) {
                return kelman::RunDocumentOperation(operation, a);
            });
        image(sub);
        if (operation.asks == OperationAsks::openFiles)
            sub->add_option(operation.argumentName, args.files, operation.argumentHelp)->required();
        else if (operation.asks != OperationAsks::confirmation)
            sub->add_option(operation.argumentName, single, operation.argumentHelp)->required();
        if (operation.sourceOption)
            sub->add_option("--source", args.source,
                            "The language whose strings are the msgids, by name or number "
                            "(default: the first)")
                ->type_name("LANG");
        if (operation.changesDocument)
            AddChangeOptions(sub, args, operation.checksumOption);
        sub->footer(operation.cliFooter);
    }

    CLI::App* demo = command("demo", "Write the synthetic demo image to OUT", kelman::RunDemo);
    demo->add_option("OUT", args.target, "Where to write it")->required();

    // Translation files, the check before a text import, and the diff of two images.
    kelman::TranslateArgs translate;
    auto translating = [&](int (*run)(const kelman::TranslateArgs&)) {
        return [&translate, run](const CommandArgs&) { return run(translate); };
    };
    CLI::App* checkText =
        command("check-text", "Report what an import of a strings file would probably get wrong",
                translating(kelman::RunCheckText));
    checkText->add_option("TXT", translate.target, "The strings file; its .pck file is read too")
        ->required();
    checkText->footer(
        "Prints FILE:LINE: text per finding: an index other than the one the line's place\n"
        "gives (a line added or removed: the strings after it land in other places), a run\n"
        "of names that pairs with a .pck line of another name, a line without an index or a\n"
        "name, a blank line, a string over 255 bytes, a bad or doubtful escape, text typed\n"
        "as UTF-8, a .pck line that does not read as number, name and flags.\n\n"
        "Exit status: 0 nothing found; 1 findings (or the files cannot be read: one line\n"
        "on stderr); 2 usage error.");

    CLI::App* diff =
        command("diff", "The differences between two images", translating(kelman::RunDiff));
    diff->add_option("A", translate.image, "The first image or \"Exploded\" description")
        ->required();
    diff->add_option("B", translate.target, "The second image or \"Exploded\" description")
        ->required();
    diff->add_flag("--json", translate.json, "Print one JSON object");
    diff->footer(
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
        "Texts are escaped as in the strings file (\\\\, \\xHH).\n\n"
        "--json prints one object:\n"
        "  a, b       the paths;  same  true when nothing differs\n"
        "  header[]   field, a, b\n"
        "  mcu        aLength, bLength, differing, firstOffset (null when none differ)\n"
        "  chunks[]   state, name, aIndex, bIndex, aLength, bLength (null on the side\n"
        "             without the chunk), fields[] (field, a, b),\n"
        "             languages[]: state, number, name, aStrings, bStrings, fields[],\n"
        "                          strings[] (index, a, b; null on the side without it)\n"
        "             records[]: state, kind (tone, dictionary, country), id, name,\n"
        "                        aLength, bLength, fields[], operators[] (of a country:\n"
        "                        state, kind, id, name, fields[])\n"
        "  Only the languages and records that differ are listed.\n\n"
        "Exit status: 0 the images are the same; 1 they differ; 2 trouble (an image that\n"
        "cannot be opened, a usage error).");

    for (auto& [sub, run] : commands)
        if (sub->get_footer().find("Exit status:") == std::string::npos)
            sub->footer(sub->get_footer() + (sub->get_footer().empty() ? "" : "\n\n") +
                        "Exit status: 0 done; 1 failed "
                        "(one line on stderr); 2 usage error.");
    app.footer(kProgramFooter);

    // A first word that names no command gets a message that says so.
    auto named = [&](const std::string& word) {
        for (auto& [sub, run] : commands)
            if (sub->get_name() == word)
                return true;
        return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !named(argv[1])) {
        // The command nearest to the word, by edits of one letter, if any is near.
        std::string nearest;
        size_t best = 3;
        for (auto& [sub, run] : commands) {
            size_t d = EditDistance(argv[1], sub->get_name());
            if (d < best || (d == best && !nearest.empty() && sub->get_name() < nearest)) {
                best = d;
                nearest = sub->get_name();
            }
        }
        std::string hint = nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
        std::fprintf(stderr, "kelman: unknown command '%s'%s\n%s\n", argv[1], hint.c_str(),
                     kUsageHint);
        return kelman::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help and --version, on stdout
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kelman: %s\n%s\n", e.what(), kUsageHint);
        return kelman::kExitUsage;
    }
    if (!firstImage.empty())
        args.images.insert(args.images.begin(), firstImage);
    if (!single.empty())
        args.files.insert(args.files.begin(), single);
    for (auto& [sub, run] : commands)
        if (sub->parsed())
            return run(args);
    std::fprintf(stderr, "%s\n", kUsageHint);
    return kelman::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // A signal removes the work and temporary files of a command cut short.
    base::InstallCleanupOnSignals();
    int status;
    try {
        status = Run(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelman: %s\n", e.what());
        return kelman::kExitFailed;
    }
    // Output that could not be written is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kelman: the output could not be written.\n");
        return kelman::kExitFailed;
    }
    return status;
}
