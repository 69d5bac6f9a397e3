#include "app/operations.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/inspections.h"
#include "app/resources.h"
#include "app/translation_files.h"
#include "base/cleanup.h"
#include "base/clock.h"
#include "base/path.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "chunks/text_files.h"
#include "chunks/tone_chunk.h"
#include "frame/document.h"
#include "frame/ports.h"
#include "image/flash.h"

namespace {

using Paths = std::vector<std::string>;
using frame::MessageIcon;

// In these filters a label and its pattern alternate between bars, and a double bar ends the list.
// A missing bar would shift the pairs, so that a label is taken for a pattern.
const char kPartFilter[] = "Flash files (*.fls)|*.fls|All files (*.*)|*.*||";
const char kTextFilter[] = "Text files (*.txt)|*.txt|All files (*.*)|*.*||";
// The tone filter lets every name through, because the exported melody files end in a number, as
// in BASE.NAME.NNN, and share no extension.
const char kToneFilter[] = "Tones (*.*)|*.*|All files (*.*)|*.*||";
const char kPoFilter[] = "Translation files (*.po)|*.po|All files (*.*)|*.*||";
const char kCsvFilter[] = "CSV tables (*.csv)|*.csv|All files (*.*)|*.*||";

// Gives the date for the headers of PO and POT files. The offset +0000 is fixed text and holds
// because the time is converted to UTC first. The result has 21 characters and a closing zero,
// well within the buffer. When the time cannot be converted or formatted, the fixed text below
// keeps the header well formed.
std::string RevisionDate() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (base::UtcTime(now, utc) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &utc))
        return text;
    return "1970-01-01 00:00+0000";
}

// A folder this export made, removed again unless the export succeeds
// (whether it fails, an allocation failure ends it or a signal does). Its
// path is taken before the folder is made, so that nothing allocates between
// the two.
class MadeFolder {
public:
    explicit MadeFolder(std::string path) : path_(std::move(path)) {}
    ~MadeFolder() {
        if (made_)
            base::RemoveFolder(path_);
    }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    void Made() {
        made_ = true;
        cleanup_ = base::CleanupEntry(path_, base::CleanupEntry::Kind::emptyFolder);
    }
    void Keep() {
        made_ = false;
        cleanup_.Release();
    }

private:
    std::string path_;
    bool made_ = false;
    base::CleanupEntry cleanup_;
};

// The PO files go into the folder, which is made when it is not there and
// removed again when the export fails, so that a failure leaves the disk as
// it was.
base::Result ExportForTranslation(CkelNokiaFlash& doc, const OperationArgs& args) {
    const std::string& folder = args.paths.front();
    // "-" is the standard output elsewhere; several files need a folder.
    if (folder == "-")
        return base::Result::Failure("the PO files go into a folder, not to the standard output "
                                     "(./- names a folder of that name)",
                                     folder);
    MadeFolder made(folder);
    const base::PathKind kind = base::KindOf(folder);
    if (kind == base::PathKind::none) {
        // Made and registered for its removal on a signal together.
        base::SignalDeferral defer;
        if (int error = base::MakeFolder(folder))
            return base::Result::FromException(base::FileException::FromErrno(error, folder));
        made.Made();
    } else if (kind != base::PathKind::folder) {
        return base::Result::Failure("is not a folder", folder);
    }
    PoExportInfo info{base::FileNameOf(doc.GetPathName()), RevisionDate()};
    base::Result r = ExportPoFiles(doc, folder, args.source, info, args.force);
    if (r)
        made.Keep();
    return r.WithPath(folder);
}

// Serves both translation formats, with po choosing between them. The name of the encoding is
// resolved before any file is read, so an unknown one fails with the image unchanged. The PO
// import takes all the paths, the CSV import the first. What is worth telling goes through notes,
// which the window appends to its success message.
base::Result ImportTranslations(CkelNokiaFlash& doc, const OperationArgs& args, bool po) {
    TranslationImportOptions options{args.language, args.name, args.force};
    if (base::Result r = EncodingOf(args.encoding, options.encoding); !r)
        return r;
    return po ? ImportPoFiles(doc, args.paths, options, args.notes)
              : ImportCsvFile(doc, args.paths.front(), options, args.notes);
}

// Lists the paths a PO export into the folder would write, one for each name made from the chunk's
// languages: folder out and name Engl.po give out/Engl.po. Without a TEXT chunk the list is empty,
// and the window then has nothing to ask about.
std::vector<std::string> PoTargets(const CkelNokiaFlash& doc, const std::string& folder) {
    CkelNokiaFlash_Chunk_Text* chunk = nullptr;
    std::vector<std::string> targets;
    if (FindTextChunk(doc, chunk))
        for (const std::string& name : PoFileNames(ReadTextLanguages(*chunk)))
            targets.push_back(folder + "/" + name);
    return targets;
}

// The strings file in the encoding the user named (where the user was told
// what the files hold and chose to import them all the same, their bytes as
// they are); no TEXT chunk is larger than the KEL area that holds it.
base::Result ImportTextFiles(CkelNokiaFlash& doc, const OperationArgs& args) {
    TextFilesOptions options;
    if (args.encoding == "latin1" || (args.encoding.empty() && args.force))
        options.encoding = StringsEncoding::latin1;
    else if (args.encoding == "utf-8")
        options.encoding = StringsEncoding::utf8;
    else if (!args.encoding.empty())
        return base::Result::Failure("encoding \"" + args.encoding +
                                     "\" is neither utf-8 nor latin1");
    options.chunkLimit = doc.GetKelLength();
    options.read = args.read.get();
    return doc.ImportTextChunk(args.paths.front(), options);
}

// The check of the strings file, its read and parse kept for the import. A
// file the check cannot read has no findings, and the import reads it itself.
FilesLook StringsFileFindings(const std::vector<std::string>& paths) {
    FilesLook look;
    if (paths.empty())
        return look;
    auto read = std::make_shared<StringsFileRead>();
    if (!CheckStringsFile(paths.front(), look.findings, read.get())) {
        look.findings.clear();
        return look;
    }
    look.read = std::move(read);
    return look;
}

// The footers are help texts for the command line. They describe in words what the translation
// code does, so a change to file names, escapes or header fields there has to be repeated here. By
// the naming rule below, a third language whose name is already taken gets its position, 3, in the
// file name.
const char kExportPoFooter[] =
    "Writes FOLDER/NAME.po for each language, UTF-8: msgctxt is the string's index\n"
    "(from 0), msgid the source language's string, msgstr the language's own. NAME is\n"
    "the language's name with every byte other than A-Z, a-z, 0-9, '-' and '_' made\n"
    "'_' (\"unnamed\" when empty); a language whose file name an earlier one took\n"
    "(letter case ignored) gets its position from 1 as well: Engl.po, Engl.3.po.\n"
    "Bytes 0x80 to 0xFF are U+0080 to U+00FF, control bytes C escapes, the zero byte\n"
    "U+2400. An empty source string is the msgid \"<empty>\", an index the source\n"
    "language lacks \"<none>\". The header names the image and the language's\n"
    "number, name, flags and position (X-KEL-Language, -Name, -Flags, -Position).";

// The refusal of entries that do not match is the case in which force is false. The window leaves
// it false for imports, so skipping such entries is offered on the command line alone.
const char kImportPoFooter[] =
    "Each file sets, for each translated entry, the string at its index (msgctxt) of\n"
    "the language its header names (X-KEL-Language), or of the language --language\n"
    "names; a file made from the template of export-pot names none and needs it.\n"
    "--name ABCD renames that language (at most 4 bytes). An empty msgstr, a fuzzy\n"
    "entry and an obsolete (#~) entry leave the string as it is. Strings are never\n"
    "added, removed or reordered.\n"
    "\n"
    "An entry applies only when its msgid is the image's source string at its index:\n"
    "a file made from another (older) image is refused with one FILE:LINE: line per\n"
    "entry that does not match and the msgmerge command that carries it over;\n"
    "--force applies the matching entries and leaves the others. A file msgcat\n"
    "merged from several (#-#-#-#-# markers) is refused. An index the language does\n"
    "not have, a character beyond Latin-1 or a string over 255 bytes fails the whole\n"
    "import. One mistake is said on one line; several as \"N mistakes:\" and one\n"
    "FILE:LINE: line each. Nothing is changed then. After the import, one line per\n"
    "file on stderr says what it did: \"Deut.po: 3 strings changed, 28 unchanged, 2\n"
    "fuzzy and 1 empty left as they are\".";

// The template differs from the exported PO files in naming no language, which is why its import
// needs the language option described here.
const char kExportPotFooter[] =
    "Writes the template of a new language: msgctxt the index, msgid the source\n"
    "language's string (--source, default the first), msgstr empty, and a header\n"
    "naming no language. Start a translation with msginit, then import it with\n"
    "import-po IMAGE FILE.po --language N|NAME (and --name ABCD to rename that\n"
    "language). An existing FILE.pot that differs is kept unless --force.";

const char kExportCsvFooter[] =
    "RFC 4180, UTF-8, lines ending in CR LF: a header row \"index\" and the language\n"
    "names, then one row per index. A language with fewer strings has empty cells\n"
    "where it has none. Texts are as in PO files, control bytes written as they are.\n"
    "An existing FILE.csv that differs is kept unless --force.";

// The encodings named here are the ones a user passes as args.encoding, which ImportTranslations
// resolves through EncodingOf; a new one has to be added in both places.
const char kImportCsvFooter[] =
    "The header row names the languages (the n-th column of a name is the n-th\n"
    "language of it; columns may be left out, columns of other names are left out\n"
    "with a note); the first cell of each row is the index. Cells are separated by\n"
    "comma, semicolon or TAB, whichever the header row uses. A non-empty cell sets\n"
    "that string; an empty cell leaves it as it is. A row whose first language's\n"
    "cell is another index's string of the image (a table of another image) is\n"
    "refused; --force leaves such rows and applies the others. translate-toolkit's\n"
    "po2csv layout (location, source, target) is read too, its target going to the\n"
    "language --language names. --encoding latin1 or cp1252 reads a table a\n"
    "spreadsheet saved in those. Every mistake is said, FILE:LINE: each, and the\n"
    "image is left as it was.";

const char kImportTextFooter[] =
    "Before the import, what 'kelman check-text TXT' finds in the files is printed on\n"
    "stderr, one FILE:LINE: line each; the import itself takes the files as they are,\n"
    "with one exception: the texts are the phone's single bytes, and a file whose\n"
    "bytes are valid UTF-8 with characters of several bytes (as most editors save)\n"
    "is refused unless --encoding says how to read it: utf-8 converts each character\n"
    "to its byte (refused where one has none), latin1 takes the bytes as they are.\n"
    "A file that begins with a UTF-8 byte-order mark is read as UTF-8.";

using frame::kAllowMultiSelect;
using frame::kChooseFolder;
using frame::kFileMustExist;
using frame::kHideReadOnly;
using frame::kOverwritePrompt;
using frame::kPathMustExist;
// The overwrite prompt is left out on purpose of the sharing. Records that write a single chosen
// file add kOverwritePrompt themselves. Those that write a set leave it off, because the chosen
// name is just a base or a folder and AskForArguments asks about the real files. A new export has
// to pair its flags with its plan in the same way, or the user is asked twice or not at all.
constexpr unsigned kSave = kHideReadOnly | kPathMustExist;
// Records that ask for openFiles add kAllowMultiSelect to this; those that ask for openFile use it
// as it is.
constexpr unsigned kOpen = kHideReadOnly | kFileMustExist;
// These four texts are shared by the records for PO, CSV and strings files, so a change of wording
// shows in all of them.
const char kTextExported[] = "TEXT chunk was successfully exported!";
const char kTextNotExported[] = "TEXT chunk was NOT exported!";
const char kTextImported[] = "TEXT chunk was successfully imported!";
const char kTextNotImported[] = "TEXT chunk was NOT imported!";

// The plan of an export to the one path chosen.
WritePlan OneFile(const CkelNokiaFlash&, const OperationArgs& args) {
    // The one target is the chosen path itself. The window does not ask about it, since the file
    // dialog has already done so with its overwrite prompt.
    return {OperationWrites::oneFile, {args.paths.front()}};
}

// --- the translation files ----------------------------------------------------------

DocumentOperation ExportPo() {
    // The user chooses a folder, but the plan names the files inside it, one for each language.
    // This lets the window ask about the existing ones first; the call then runs with force set.
    // On the command line, force comes from the user's own option instead.
    return {.needs = OperationNeeds::textChunk,
            .asks = OperationAsks::folder,
            .call = ExportForTranslation,
            .plan = [](const CkelNokiaFlash& doc, const OperationArgs& a) -> WritePlan {
                return {OperationWrites::fileSet, PoTargets(doc, a.paths.front())};
            },
            .success = kTextExported,
            .failure = kTextNotExported,
            .desktop = {.command = res::ID_TEXT_EXPORT_PO,
                        .dialog = {res::IDS_CAPTION_EXPORT_PO, "", "", kSave | kChooseFolder},
                        .refreshAfter = true,
                        .translationFiles = true},
            .cli = {.name = "export-po",
                    .summary = "Export the TEXT chunk as one gettext PO file per language",
                    .argumentName = "FOLDER",
                    .argumentHelp = "Folder of the PO files (made when missing)",
                    .sourceOption = true,
                    .forceOption = true,
                    .footer = kExportPoFooter}};
}

DocumentOperation ExportPot() {
    // There is no desktop part, so this export has no menu command and is reached by its
    // command-line name.
    return {.needs = OperationNeeds::textChunk,
            .asks = OperationAsks::saveFile,
            .call =
                [](CkelNokiaFlash& doc, const OperationArgs& a) {
                    // The image is named by its file name without the folder, so the header does
                    // not depend on where the image lies on this disk.
                    PoExportInfo info{base::FileNameOf(doc.GetPathName()), RevisionDate()};
                    return ExportPotFile(doc, a.paths.front(), a.source, info, a.force);
                },
            .plan = OneFile,
            .success = kTextExported,
            .failure = kTextNotExported,
            .cli = {.name = "export-pot",
                    .summary = "Export the PO template of a new language",
                    .argumentName = "FILE.pot",
                    .argumentHelp = "The template to write",
                    .sourceOption = true,
                    .forceOption = true,
                    .footer = kExportPotFooter}};
}

DocumentOperation ImportPo() {
    return {.needs = OperationNeeds::textChunk,
            .asks = OperationAsks::openFiles,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return ImportTranslations(doc, a, true); },
            .success = kTextImported,
            .failure = kTextNotImported,
            .changesDocument = true,
            .desktop = {.command = res::ID_TEXT_IMPORT_PO,
                        .dialog = {res::IDS_CAPTION_IMPORT_PO, kPoFilter, "",
                                   kOpen | kAllowMultiSelect},
                        .refreshAfter = true,
                        .translationFiles = true},
            .cli = {.name = "import-po",
                    .summary = "Set TEXT strings from translated PO files",
                    .argumentName = "FILE.po",
                    .argumentHelp = "PO files written by export-po",
                    .checksumOption = true,
                    .forceOption = true,
                    .languageOption = true,
                    .languageHelp = "The language the files go to, by name or number (default: "
                                    "the one each file's header names)",
                    .footer = kImportPoFooter}};
}

DocumentOperation ExportCsv() {
    // Unlike the PO exports, this one has no source option: the table holds all languages side by
    // side, so none of them has to be picked as the source.
    return {
        .needs = OperationNeeds::textChunk,
        .asks = OperationAsks::saveFile,
        .call = [](CkelNokiaFlash& doc,
                   const OperationArgs& a) { return ExportCsvFile(doc, a.paths.front(), a.force); },
        .plan = OneFile,
        .success = kTextExported,
        .failure = kTextNotExported,
        .desktop = {.command = res::ID_TEXT_EXPORT_CSV,
                    .dialog = {res::IDS_CAPTION_EXPORT_CSV, kCsvFilter, "csv",
                               kSave | kOverwritePrompt},
                    .refreshAfter = true,
                    .translationFiles = true},
        .cli = {.name = "export-csv",
                .summary = "Export the TEXT chunk as one CSV table",
                .argumentName = "FILE.csv",
                .argumentHelp = "The table to write",
                .forceOption = true,
                .footer = kExportCsvFooter}};
}

DocumentOperation ImportCsv() {
    return {.needs = OperationNeeds::textChunk,
            .asks = OperationAsks::openFile,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return ImportTranslations(doc, a, false); },
            .success = kTextImported,
            .failure = kTextNotImported,
            .changesDocument = true,
            .desktop = {.command = res::ID_TEXT_IMPORT_CSV,
                        .dialog = {res::IDS_CAPTION_IMPORT_CSV, kCsvFilter, "", kOpen},
                        .refreshAfter = true,
                        .translationFiles = true},
            .cli = {.name = "import-csv",
                    .summary = "Set TEXT strings from a CSV table",
                    .argumentName = "FILE.csv",
                    .argumentHelp = "A table written by export-csv",
                    .checksumOption = true,
                    .forceOption = true,
                    .languageOption = true,
                    .encodingOption = true,
                    .languageHelp = "The language, by name or number, that takes the one column "
                                    "whose heading names no language of the image (a column "
                                    "renamed for a new language), or a po2csv table's target "
                                    "column",
                    .footer = kImportCsvFooter}};
}

// --- the text files and the string editor ---------------------------------------------

DocumentOperation ExportText() {
    return {.asks = OperationAsks::saveFile,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.ExportTextChunk(a.paths.front()); },
            .plan = [](const CkelNokiaFlash&, const OperationArgs& a) -> WritePlan {
                // One chosen name leads to two files, the strings file and the .pck file whose
                // path is derived from it. Both are listed, so an existing .pck file is asked
                // about even though the user never typed its name.
                return {OperationWrites::fileSet, {a.paths.front(), MakePckPath(a.paths.front())}};
            },
            .success = kTextExported,
            .failure = kTextNotExported,
            .desktop = {.command = res::ID_TEXT_EXPORT,
                        .dialog = {0, kTextFilter, "txt", kSave},
                        .refreshAfter = true},
            .cli = {.name = "export-text",
                    .summary = "Export the TEXT chunk as a strings file and a .pck language file",
                    .argumentName = "TXT",
                    .argumentHelp = "The strings file; the .pck file is written beside it"}};
}

DocumentOperation ImportText() {
    return {
        .asks = OperationAsks::openFile,
        .call = [](CkelNokiaFlash& doc, const OperationArgs& a) { return ImportTextFiles(doc, a); },
        .findings = StringsFileFindings,
        .success = kTextImported,
        .failure = kTextNotImported,
        .changesDocument = true,
        .desktop = {.command = res::ID_TEXT_IMPORT,
                    .dialog = {0, kTextFilter, "", kOpen},
                    .refreshAfter = true},
        .cli = {.name = "import-text",
                .summary = "Replace the TEXT chunk from a strings file and its .pck file",
                .argumentName = "TXT",
                .argumentHelp = "The strings file; the .pck file is read beside it",
                .checksumOption = true,
                .textEncodingOption = true,
                .footer = kImportTextFooter}};
}

// OK in the string editor writes the chunk afresh from the edited strings, as
// an import of the same texts would; Cancel leaves the image as it was.
DocumentOperation EditTexts() {
    // The input comes from the string editor, so there are no paths and no command-line part.
    // There is no success text either: a successful edit shows in the refreshed window, while a
    // failure is told in a message box.
    return {.needs = OperationNeeds::textChunk,
            .asks = OperationAsks::textTable,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.ReplaceTextLanguages(a.languages); },
            .failure = "TEXT chunk was NOT changed!",
            .changesDocument = true,
            .desktop = {.command = res::ID_TEXT_EDIT, .refreshAfter = true}};
}

// --- the tones ------------------------------------------------------------------------

DocumentOperation ExportTones() {
    return {.asks = OperationAsks::saveFile,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.ExportToneChunk(a.paths.front()); },
            .plan = [](const CkelNokiaFlash& doc, const OperationArgs& a) -> WritePlan {
                // The file names depend on the tones in the image, so the document works them out
                // from the chosen base. This is why a plan takes the document as well as the
                // arguments.
                return {OperationWrites::fileSet, doc.ToneExportTargets(a.paths.front())};
            },
            .success = "TONE chunk was successfully exported!",
            .failure = "TONE chunk was NOT exported!",
            .desktop = {.command = res::ID_TONE_EXPORT,
                        .dialog = {res::IDS_CAPTION_EXPORT_TONES, kToneFilter, "", kSave},
                        .refreshAfter = true},
            .cli = {.name = "export-tones",
                    .summary = "Export every tone as a melody file BASE.NAME.NNN",
                    .argumentName = "BASE",
                    .argumentHelp = "Base of the melody file names"}};
}

// Replaces the tones by the melody files of the chosen file's set; where no
// file matched, the chunk is left without tones, and that is said.
base::Result ImportToneFiles(CkelNokiaFlash& doc, const OperationArgs& args) {
    const std::string& path = args.paths.front();
    if (base::Result r = doc.ImportToneChunk(path); !r)
        return r;
    CkelNokiaFlash_Chunk_Tone* chunk = doc.GetToneChunk();
    if (args.notes && chunk && chunk->ParseTones() && chunk->GetSubChunks().IsEmpty())
        args.notes->push_back("no melody file matched " + MelodyImportBase(path) +
                              ".*.NNN: the TONE chunk now holds no tones");
    return {};
}

DocumentOperation ImportTones() {
    return {.asks = OperationAsks::openFile,
            .call = ImportToneFiles,
            .success = "TONE chunk was successfully imported!",
            .failure = "TONE chunk was NOT imported!",
            .changesDocument = true,
            .desktop = {.command = res::ID_TONE_IMPORT,
                        .dialog = {res::IDS_CAPTION_IMPORT_TONES, kToneFilter, "", kOpen},
                        .refreshAfter = true},
            .cli = {.name = "import-tones",
                    .summary = "Replace all tones by the melody files exported with FILE",
                    .argumentName = "FILE",
                    .argumentHelp = "Any one of the exported melody files",
                    .checksumOption = true}};
}

DocumentOperation AddTones() {
    // The paths are passed on in the order they were given, which is the order in which the
    // melodies are appended.
    return {.asks = OperationAsks::openFiles,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.AddMelodyFiles(a.paths); },
            .success = "Melody file(s) was successfully added!",
            .failure = "Melody files was NOT added!",
            .changesDocument = true,
            .desktop = {.command = res::ID_TONE_ADD,
                        .dialog = {res::IDS_CAPTION_ADD_TONES, kToneFilter, "",
                                   kOpen | kAllowMultiSelect},
                        .refreshAfter = true},
            .cli = {.name = "add-tones",
                    .summary = "Append melody files after the existing tones",
                    .argumentName = "FILE",
                    .argumentHelp = "Melody files, in the order to append",
                    .checksumOption = true}};
}

// --- the image's parts ----------------------------------------------------------------

DocumentOperation Explode() {
    return {.asks = OperationAsks::saveFile,
            .call =
                [](CkelNokiaFlash& doc, const OperationArgs& a) {
                    // Explode needs a place for its description. The caller gets the result alone,
                    // which decides between the success and the failure text.
                    std::string description;
                    return doc.Explode(a.paths.front(), description);
                },
            .plan = [](const CkelNokiaFlash& doc, const OperationArgs& a) -> WritePlan {
                // The part files are named from the chosen base and the contents of the image, so
                // the document lists them. The window can then ask about existing parts before the
                // first one is written.
                return {OperationWrites::fileSet, doc.ExplodeTargets(a.paths.front())};
            },
            .success = "Flash was exploded successfully!",
            .failure = "Flash explode was not successfull!",
            // Both outcomes carry the warning icon.
            .desktop = {.command = res::ID_EXPLODE_FLASH,
                        .dialog = {res::IDS_CAPTION_EXPLODE, kPartFilter, "fls", kSave},
                        .successIcon = MessageIcon::warning},
            .cli = {.name = "explode",
                    .summary = "Write the image as part files and an .Exploded description",
                    .argumentName = "BASE",
                    .argumentHelp = "Base of the part file names, such as out/phone.fls"}};
}

DocumentOperation ExportMcu() {
    // Without an MCU part the menu entry is disabled, and a call from elsewhere is refused by
    // RunOperation with the text from CheckNeeds.
    return {.needs = OperationNeeds::mcu,
            .asks = OperationAsks::saveFile,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.ExportMcu(a.paths.front()); },
            .plan = OneFile,
            .success = "MCU chunk was successfully exported!",
            .failure = "MCU chunk was NOT exported!",
            .desktop = {.command = res::ID_EXPORT_MCU,
                        .dialog = {res::IDS_CAPTION_SAVE_MCU, kPartFilter, "fls",
                                   kSave | kOverwritePrompt},
                        .refreshAfter = true},
            .cli = {.name = "export-mcu",
                    .summary = "Write the MCU part alone to OUT",
                    .argumentName = "OUT",
                    .argumentHelp = "The MCU part file"}};
}

DocumentOperation ExportKel() {
    // Does not ask for an MCU part: the KEL area is what an image still has after remove-mcu, so
    // it can be exported then too.
    return {.asks = OperationAsks::saveFile,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& a) { return doc.ExportKel(a.paths.front()); },
            .plan = OneFile,
            .success = "KEL chunk was successfully exported!",
            .failure = "KEL chunk was NOT exported!",
            .desktop = {.command = res::ID_EXPORT_KEL,
                        .dialog = {res::IDS_CAPTION_SAVE_KEL, kPartFilter, "fls",
                                   kSave | kOverwritePrompt},
                        .refreshAfter = true},
            .cli = {.name = "export-kel",
                    .summary = "Write the KEL area alone to OUT",
                    .argumentName = "OUT",
                    .argumentHelp = "The KEL part file"}};
}

DocumentOperation RemoveMcu() {
    // The call ignores its arguments, since there is nothing to choose beyond Yes or No, and
    // RunOperation does not expect a path. No refreshAfter is set, so the window reloads from the
    // idle pass when the document has a refresh pending.
    return {.needs = OperationNeeds::mcu,
            .asks = OperationAsks::confirmation,
            .call = [](CkelNokiaFlash& doc, const OperationArgs&) { return doc.RemoveMcu(); },
            .success = "MCU was removed ...",
            .failure = "MCU was NOT removed!",
            .changesDocument = true,
            .desktop = {.command = res::ID_REMOVE_MCU,
                        .question = "Are you sure you want to remove MCU?"},
            .cli = {.name = "remove-mcu",
                    .summary = "Drop the MCU part; the image keeps its KEL area alone",
                    .checksumOption = true}};
}

DocumentOperation UpdateCrcs() {
    return {.asks = OperationAsks::confirmation,
            .call = [](CkelNokiaFlash& doc,
                       const OperationArgs& args) { return doc.UpdateAllChecksums(args.notes); },
            .success = "All CRC codes in the KEL section were updated ...",
            .failure = "CRC codes in the KEL section were NOT updated!",
            .changesDocument = true,
            .desktop = {.command = res::ID_UPDATE_ALL_CRCS,
                        .question = "Are you sure you want to update all CRC codes in the KEL "
                                    "section?"},
            .cli = {.name = "update-crcs",
                    .summary = "Update all chunk checksums and the image checksum"}};
}

// --- the document ---------------------------------------------------------------------

// Save and Save As ask, write and tell of a failure through the document's
// own prompts; kelman saves after each changing command instead.
DocumentOperation Save(int command, bool (*save)(CkelNokiaFlash&)) {
    // Builds the record for either save command. The function is a plain pointer, so the lambdas
    // passed to it must capture nothing. With asks set to nothing, the window shows no wait cursor
    // around the call, which could otherwise stay up while the document's own dialogs are open.
    return {.asks = OperationAsks::nothing,
            .call =
                [save](CkelNokiaFlash& doc, const OperationArgs&) {
                    // The document answers with true or false and no reason, so the failure text
                    // is a bare one. The window does not show it, because the record has no
                    // failure text of its own and the document has already told the user.
                    return save(doc) ? base::Result() : base::Result::Failure("not saved");
                },
            .desktop = {.command = command}};
}

std::vector<DocumentOperation> MakeOperations() {
    // kelman lists its commands in this order.
    return {
        ExportPo(),
        ExportPot(),
        ImportPo(),
        ExportCsv(),
        ImportCsv(),
        ExportText(),
        ExportTones(),
        Explode(),
        ExportMcu(),
        ExportKel(),
        ImportText(),
        ImportTones(),
        AddTones(),
        RemoveMcu(),
        UpdateCrcs(),
        EditTexts(),
        Save(frame::kIdFileSave, [](CkelNokiaFlash& doc) { return doc.DoFileSave(); }),
        Save(frame::kIdFileSaveAs, [](CkelNokiaFlash& doc) { return doc.DoSave(std::string()); })};
}

} // namespace

// The table is built at the first call and then kept for the rest of the run. The lookups below
// return pointers into it and the main window's handlers hold references to its records, so it
// must not be changed or rebuilt once it has been handed out.
const std::vector<DocumentOperation>& DocumentOperations() {
    static const std::vector<DocumentOperation> operations = MakeOperations();
    return operations;
}

const DocumentOperation* FindOperation(int command) {
    // Zero marks a record without a menu command. Without this test it would match the first such
    // record, export-pot, instead of finding nothing.
    if (command == 0)
        return nullptr;
    for (const DocumentOperation& operation : DocumentOperations())
        if (operation.desktop.command == command)
            return &operation;
    return nullptr;
}

const DocumentOperation* FindOperation(const std::string& cliName) {
    // An empty name asks for no operation, just as command 0 does in the lookup above. The names
    // are compared exactly, letter case included.
    if (cliName.empty())
        return nullptr;
    for (const DocumentOperation& operation : DocumentOperations())
        if (cliName == operation.cli.name)
            return &operation;
    return nullptr;
}

WritePlan DocumentOperation::PlanFor(const CkelNokiaFlash& doc, const OperationArgs& args) const {
    // The plan functions read the first path without a test and rely on this guard. A record
    // without a plan, such as an import, gives a plan with no targets.
    if (!plan || args.paths.empty())
        return {};
    return plan(doc, args);
}

// The same test serves twice: the window uses it to enable commands, and RunOperation repeats it
// just before the call, since the document may have changed in between or the caller may have no
// menu at all. Each need looks at one thing and says in its failure what is missing. A null
// document fails for every need, so the cases below can use the pointer freely.
base::Result CheckNeeds(OperationNeeds needs, const CkelNokiaFlash* doc) {
    if (!doc)
        return base::Result::Failure("no image is open");
    switch (needs) {
    case OperationNeeds::chunks:
        if (!doc->HasChunks())
            return base::Result::Failure("the image has no chunks");
        break;
    case OperationNeeds::mcu:
        if (!doc->HasMcu())
            return base::Result::Failure("the image has no MCU part");
        break;
    case OperationNeeds::textChunk:
        if (!doc->GetTextChunk())
            return base::Result::Failure("the image has no TEXT chunk");
        break;
    }
    return {};
}

namespace {

// The answers not listed, such as a confirmation or the string editor, work without a path.
// RunOperation uses this both to demand a path and to know whether there is a first one to name in
// a failure, so a new kind of question that yields paths has to be added here.
bool TakesPaths(OperationAsks asks) {
    return asks == OperationAsks::openFile || asks == OperationAsks::openFiles ||
           asks == OperationAsks::saveFile || asks == OperationAsks::folder;
}

} // namespace

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Measured on the text commands of a 1 MB TEXT chunk: import-text 3,009
    // page faults to 2,756, import-csv 2,579 to 2,333, import-po 1,759 to
    // 1,686; larger thresholds gained nothing more. Blocks past them, the
    // images of tens of megabytes, are still mapped and unmapped whole.
    static const bool once = [] {
        constexpr int kKeptBytes = 8 << 20;
        mallopt(M_MMAP_THRESHOLD, kKeptBytes);
        mallopt(M_TRIM_THRESHOLD, kKeptBytes);
        return true;
    }();
    (void)once;
#endif
}

base::Result RunOperation(const DocumentOperation& operation, CkelNokiaFlash& doc,
                          const OperationArgs& args) {
    KeepFreedMemoryForReuse();
    if (TakesPaths(operation.asks) && args.paths.empty())
        return base::Result::Failure("no file was named");
    // The one place an allocation failure of an operation ends: whatever the
    // call had made on the side is gone by then (staging folders, work files,
    // a folder an export made), and the document is as it was. It is said of
    // the first file the user named, as the call's own failures are.
    try {
        // An export into a folder names the folder in its failures.
        if (base::Result ready = CheckNeeds(operation.needs, &doc); !ready)
            return operation.asks == OperationAsks::folder ? ready.WithPath(args.paths.front())
                                                           : ready;
        // What the writes find of earlier writes is said after the call's
        // own text, of this call's writes alone.
        base::TakeWriteNotices();
        base::Result result = operation.call(doc, args);
        for (std::string& notice : base::TakeWriteNotices())
            if (args.notes)
                args.notes->push_back(std::move(notice));
        return result;
    } catch (const std::bad_alloc&) {
        return TakesPaths(operation.asks) ? base::Result::OutOfMemory().WithPath(args.paths.front())
                                          : base::Result::OutOfMemory();
    }
}

// Words the question for an import whose files look doubtful. No findings give an empty string,
// which AskForArguments takes as a sign to go on without asking.
std::string FindingsQuestion(const std::vector<std::string>& findings) {
    if (findings.empty())
        return {};
    std::string text =
        findings.size() == 1
            ? std::string("The files hold 1 thing the import would probably get wrong:")
            : base::Format("The files hold %zu things the import would probably get wrong:",
                           findings.size());
    // At most 8 findings are listed and the rest are counted: 8 findings give 8 lines and no
    // count, while 11 give 8 lines and the line "and 3 more".
    const size_t shown = std::min<size_t>(findings.size(), 8);
    for (size_t i = 0; i < shown; ++i)
        text += "\n" + findings[i];
    if (shown < findings.size())
        text += base::Format("\nand %zu more", findings.size() - shown);
    return text + "\nImport them all the same?";
}

std::string FailureText(const DocumentOperation& operation, const base::Result& result) {
    // A record without a failure text gives an empty one here, so the pointer is not read when it
    // is null.
    std::string text =
        frame::DocumentError::Of(operation.failure ? operation.failure : "", result).Text();
    // A message box holds a screenful: the lines of a long list of mistakes
    // after that are counted, not shown (kelman check-po lists them all).
    constexpr size_t kShownLines = 24;
    // Each turn looks for the next line end and moves just past it. A text with fewer than 24 line
    // ends leaves the loop early and is returned whole. Otherwise this is the start of the 25th
    // line when the loop is done.
    size_t end = 0; // after the last line shown
    for (size_t line = 0; line < kShownLines; ++line) {
        end = text.find('\n', end);
        if (end == std::string::npos)
            return text;
        ++end;
    }
    // The 24th line end was also the end of the text, so nothing is hidden and no count is added.
    if (end >= text.size())
        return text;
    // The last line has no line end of its own, hence the 1 added to the count. A text of 30 lines
    // has 29 line ends; 24 have been passed, 5 are left, and the message says "and 6 more lines".
    // The part kept ends in a line end, so that message starts on a line of its own.
    const size_t more = static_cast<size_t>(std::count(
                            text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\n')) +
                        1;
    return text.substr(0, end) + base::Format("and %zu more lines", more);
}

// Words the question about files an export would replace. A single file is shown with its full
// path, several by their names without the folder. The caller passes the files that exist, not the
// whole plan, so the number is that of files really at stake.
std::string ReplaceQuestion(const std::vector<std::string>& existing) {
    if (existing.empty())
        return {};
    if (existing.size() == 1)
        return existing.front() + " already exists.\nDo you want to replace it?";
    std::string text = base::Format("%zu files already exist:", existing.size());
    // Up to 8 names are listed in full. From 9 on there are 7 names and a count, so the list stays
    // at 8 lines and the count is at least 2: 9 files give 7 names and "and 2 more".
    const size_t shown = existing.size() > 8 ? 7 : existing.size();
    for (size_t i = 0; i < shown; ++i)
        text += "\n" + base::FileNameOf(existing[i]);
    if (shown < existing.size())
        text += base::Format("\nand %zu more", existing.size() - shown);
    return text + "\nDo you want to replace them?";
}
