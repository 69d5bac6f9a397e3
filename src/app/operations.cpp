#include "app/operations.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <sys/stat.h>

#include "app/resources.h"
#include "app/translation_files.h"
#include "base/path.h"
#include "base/text.h"
#include "chunks/text_check.h"
#include "chunks/text_files.h"
#include "frame/document.h"
#include "frame/ports.h"
#include "image/flash.h"

namespace {

using Paths = std::vector<std::string>;
using frame::MessageIcon;

const char kPartFilter[] = "Flash files (*.fls)|*.fls|All files (*.*)|*.*||";
const char kTextFilter[] = "Text files (*.txt)|*.txt|All files (*.*)|*.*||";
const char kToneFilter[] = "Tones (*.*)|*.*|All files (*.*)|*.*||";
const char kPoFilter[] = "Translation files (*.po)|*.po|All files (*.*)|*.*||";

std::string RevisionDate() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (gmtime_r(&now, &utc) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &utc))
        return text;
    return "1970-01-01 00:00+0000";
}

// The PO files go into the folder, which is made when it is not there and
// removed again when the export fails, so that a failure leaves the disk as
// it was.
base::Result ExportForTranslation(CkelNokiaFlash& doc, const OperationArgs& args) {
    const std::string& folder = args.paths.front();
    bool made = false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (::mkdir(folder.c_str(), 0777) != 0)
            return base::Result::FromException(base::FileException::FromErrno(errno, folder));
        made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        return base::Result::Failure("is not a folder", folder);
    }
    base::Result r;
    try {
        PoExportInfo info{base::FileNameOf(doc.GetPathName()), RevisionDate()};
        r = ExportPoFiles(doc, folder, args.source, info);
    } catch (const std::bad_alloc&) {
        r = base::Result::OutOfMemory();
    }
    if (!r && made)
        ::rmdir(folder.c_str());
    return r.WithPath(folder);
}

std::vector<std::string> PoTargets(CkelNokiaFlash& doc, const std::string& folder) {
    CkelNokiaFlash_Chunk_Text* chunk = nullptr;
    std::vector<std::string> targets;
    if (FindTextChunk(doc, chunk))
        for (const std::string& name : PoFileNames(ReadTextLanguages(*chunk)))
            targets.push_back(folder + "/" + name);
    return targets;
}

std::vector<std::string> StringsFileFindings(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    std::vector<TextFinding> findings;
    if (!paths.empty() && CheckTextFiles(paths.front(), findings))
        for (const TextFinding& f : findings)
            lines.push_back(f.Line());
    return lines;
}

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

const char kImportPoFooter[] =
    "Each file sets, for each translated entry, the string at its index (msgctxt) of\n"
    "the language its header names. An empty msgstr, a fuzzy entry and an obsolete\n"
    "(#~) entry leave the string as it is. Strings are never added, removed or\n"
    "reordered. An index the language does not have, a character beyond Latin-1 or a\n"
    "string over 255 bytes fails the whole import, naming the file and the line, and\n"
    "the image is left as it was.";

const char kExportCsvFooter[] =
    "RFC 4180, UTF-8, lines ending in CR LF: a header row \"index\" and the language\n"
    "names, then one row per index. A language with fewer strings has empty cells\n"
    "where it has none. Texts are as in PO files, control bytes written as they are.";

const char kImportCsvFooter[] =
    "The header row names the languages (the n-th column of a name is the n-th\n"
    "language of it; columns may be left out); the first cell of each row is the\n"
    "index. A non-empty cell sets that string; an empty cell leaves it as it is.\n"
    "Failures name the file and the line, and the image is left as it was.";

const char kImportTextFooter[] =
    "Before the import, what 'kelman check-text TXT' finds in the files is printed on\n"
    "stderr, one FILE:LINE: line each; the import itself takes the files as they are.";

std::vector<DocumentOperation> MakeOperations() {
    using frame::kAllowMultiSelect;
    using frame::kChooseFolder;
    using frame::kFileMustExist;
    using frame::kHideReadOnly;
    using frame::kOverwritePrompt;
    using frame::kPathMustExist;
    const unsigned save = kHideReadOnly | kPathMustExist;
    const unsigned open = kHideReadOnly | kFileMustExist;
    const char* const textExported = "TEXT chunk was successfully exported!";
    const char* const textNotExported = "TEXT chunk was NOT exported!";
    const char* const textImported = "TEXT chunk was successfully imported!";
    const char* const textNotImported = "TEXT chunk was NOT imported!";
    return {
        {.command = res::ID_EXPLODE_FLASH,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::saveFile,
         .dialog = {res::IDS_CAPTION_EXPLODE, kPartFilter, "fls", save},
         .call =
             [](CkelNokiaFlash& doc, const OperationArgs& a) {
                 std::string description;
                 return doc.Explode(a.paths.front(), description);
             },
         .targets = [](CkelNokiaFlash& doc,
                       const std::string& path) { return doc.ExplodeTargets(path); },
         .success = "Flash was exploded successfully!",
         .failure = "Flash explode was not successfull!",
         // Both outcomes carry the warning icon.
         .successIcon = MessageIcon::warning,
         .writes = OperationWrites::fileSet,
         .cliName = "explode",
         .cliSummary = "Write the image as part files and an .Exploded description",
         .argumentName = "BASE",
         .argumentHelp = "Base of the part file names, such as out/phone.fls"},
        {.command = res::ID_EXPORT_MCU,
         .needs = OperationNeeds::mcu,
         .asks = OperationAsks::saveFile,
         .dialog = {res::IDS_CAPTION_SAVE_MCU, kPartFilter, "fls", save | kOverwritePrompt},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ExportMcu(a.paths.front()); },
         .success = "MCU chunk was successfully exported!",
         .failure = "MCU chunk was NOT exported!",
         .refreshAfter = true,
         .writes = OperationWrites::oneFile,
         .cliName = "export-mcu",
         .cliSummary = "Write the MCU part alone to OUT",
         .argumentName = "OUT",
         .argumentHelp = "The MCU part file"},
        {.command = res::ID_EXPORT_KEL,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::saveFile,
         .dialog = {res::IDS_CAPTION_SAVE_KEL, kPartFilter, "fls", save | kOverwritePrompt},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ExportKel(a.paths.front()); },
         .success = "KEL chunk was successfully exported!",
         .failure = "KEL chunk was NOT exported!",
         .refreshAfter = true,
         .writes = OperationWrites::oneFile,
         .cliName = "export-kel",
         .cliSummary = "Write the KEL area alone to OUT",
         .argumentName = "OUT",
         .argumentHelp = "The KEL part file"},
        {.command = res::ID_REMOVE_MCU,
         .needs = OperationNeeds::mcu,
         .asks = OperationAsks::confirmation,
         .question = "Are you sure you want to remove MCU?",
         .call = [](CkelNokiaFlash& doc, const OperationArgs&) { return doc.RemoveMcu(); },
         .success = "MCU was removed ...",
         .failure = "MCU was NOT removed!",
         .changesDocument = true,
         .cliName = "remove-mcu",
         .cliSummary = "Drop the MCU part; the image keeps its KEL area alone",
         .checksumOption = true},
        {.command = res::ID_UPDATE_ALL_CRCS,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::confirmation,
         .question = "Are you sure you want to update all CRC codes in the KEL section?",
         .call = [](CkelNokiaFlash& doc, const OperationArgs&) { return doc.UpdateAllChecksums(); },
         .success = "All CRC codes in the KEL section were updated ...",
         .failure = "CRC codes in the KEL section were NOT updated!",
         .changesDocument = true,
         .cliName = "update-crcs",
         .cliSummary = "Update all chunk checksums and the image checksum"},
        {.command = res::ID_TEXT_EXPORT,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::saveFile,
         .dialog = {0, kTextFilter, "txt", save},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ExportTextChunk(a.paths.front()); },
         .targets =
             [](CkelNokiaFlash&, const std::string& path) {
                 return std::vector<std::string>{path, MakePckPath(path)};
             },
         .success = textExported,
         .failure = textNotExported,
         .refreshAfter = true,
         .writes = OperationWrites::fileSet,
         .cliName = "export-text",
         .cliSummary = "Export the TEXT chunk as a strings file and a .pck language file",
         .argumentName = "TXT",
         .argumentHelp = "The strings file; the .pck file is written beside it"},
        {.command = res::ID_TEXT_IMPORT,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::openFile,
         .dialog = {0, kTextFilter, "", open},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ImportTextChunk(a.paths.front()); },
         .findings = StringsFileFindings,
         .success = textImported,
         .failure = textNotImported,
         .refreshAfter = true,
         .changesDocument = true,
         .cliName = "import-text",
         .cliSummary = "Replace the TEXT chunk from a strings file and its .pck file",
         .argumentName = "TXT",
         .argumentHelp = "The strings file; the .pck file is read beside it",
         .checksumOption = true,
         .cliFooter = kImportTextFooter},
        {.command = res::ID_TEXT_EXPORT_PO,
         .needs = OperationNeeds::textChunk,
         .asks = OperationAsks::folder,
         .dialog = {res::IDS_CAPTION_EXPORT_PO, "", "", save | kChooseFolder},
         .call = ExportForTranslation,
         .targets = PoTargets,
         .success = textExported,
         .failure = textNotExported,
         .refreshAfter = true,
         .writes = OperationWrites::fileSet,
         .cliName = "export-po",
         .cliSummary = "Export the TEXT chunk as one gettext PO file per language",
         .argumentName = "FOLDER",
         .argumentHelp = "Folder of the PO files (made when missing)",
         .sourceOption = true,
         .cliFooter = kExportPoFooter},
        {.command = res::ID_TEXT_IMPORT_PO,
         .needs = OperationNeeds::textChunk,
         .asks = OperationAsks::openFiles,
         .dialog = {res::IDS_CAPTION_IMPORT_PO, kPoFilter, "", open | kAllowMultiSelect},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return ImportPoFiles(doc, a.paths); },
         .success = textImported,
         .failure = textNotImported,
         .refreshAfter = true,
         .changesDocument = true,
         .cliName = "import-po",
         .cliSummary = "Set TEXT strings from translated PO files",
         .argumentName = "FILE.po",
         .argumentHelp = "PO files written by export-po",
         .checksumOption = true,
         .cliFooter = kImportPoFooter},
        {.command = 0,
         .needs = OperationNeeds::textChunk,
         .asks = OperationAsks::saveFile,
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return ExportCsvFile(doc, a.paths.front()); },
         .success = textExported,
         .failure = textNotExported,
         .writes = OperationWrites::oneFile,
         .cliName = "export-csv",
         .cliSummary = "Export the TEXT chunk as one CSV table",
         .argumentName = "FILE.csv",
         .argumentHelp = "The table to write",
         .cliFooter = kExportCsvFooter},
        {.command = 0,
         .needs = OperationNeeds::textChunk,
         .asks = OperationAsks::openFile,
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return ImportCsvFile(doc, a.paths.front()); },
         .success = textImported,
         .failure = textNotImported,
         .changesDocument = true,
         .cliName = "import-csv",
         .cliSummary = "Set TEXT strings from a CSV table",
         .argumentName = "FILE.csv",
         .argumentHelp = "A table written by export-csv",
         .checksumOption = true,
         .cliFooter = kImportCsvFooter},
        {.command = res::ID_TONE_EXPORT,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::saveFile,
         .dialog = {res::IDS_CAPTION_EXPORT_TONES, kToneFilter, "", save},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ExportToneChunk(a.paths.front()); },
         .targets = [](CkelNokiaFlash& doc,
                       const std::string& path) { return doc.ToneExportTargets(path); },
         .success = "TONE chunk was successfully exported!",
         .failure = "TONE chunk was NOT exported!",
         .refreshAfter = true,
         .writes = OperationWrites::fileSet,
         .cliName = "export-tones",
         .cliSummary = "Export every tone as a melody file BASE.NAME.NNN",
         .argumentName = "BASE",
         .argumentHelp = "Base of the melody file names"},
        {.command = res::ID_TONE_IMPORT,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::openFile,
         .dialog = {res::IDS_CAPTION_IMPORT_TONES, kToneFilter, "", open},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.ImportToneChunk(a.paths.front()); },
         .success = "TONE chunk was successfully imported!",
         .failure = "TONE chunk was NOT imported!",
         .refreshAfter = true,
         .changesDocument = true,
         .cliName = "import-tones",
         .cliSummary = "Replace all tones by the melody files exported with FILE",
         .argumentName = "FILE",
         .argumentHelp = "Any one of the exported melody files",
         .checksumOption = true},
        {.command = res::ID_TONE_ADD,
         .needs = OperationNeeds::chunks,
         .asks = OperationAsks::openFiles,
         .dialog = {res::IDS_CAPTION_ADD_TONES, kToneFilter, "", open | kAllowMultiSelect},
         .call = [](CkelNokiaFlash& doc,
                    const OperationArgs& a) { return doc.AddMelodyFiles(a.paths); },
         .success = "Melody file(s) was successfully added!",
         .failure = "Melody files was NOT added!",
         .refreshAfter = true,
         .changesDocument = true,
         .cliName = "add-tones",
         .cliSummary = "Append melody files after the existing tones",
         .argumentName = "FILE",
         .argumentHelp = "Melody files, in the order to append",
         .checksumOption = true},
    };
}

} // namespace

const std::vector<DocumentOperation>& DocumentOperations() {
    static const std::vector<DocumentOperation> operations = MakeOperations();
    return operations;
}

const DocumentOperation* FindOperation(int command) {
    for (const DocumentOperation& operation : DocumentOperations())
        if (operation.command == command)
            return &operation;
    return nullptr;
}

const DocumentOperation* FindOperation(const std::string& cliName) {
    for (const DocumentOperation& operation : DocumentOperations())
        if (operation.cliName && cliName == operation.cliName)
            return &operation;
    return nullptr;
}

base::Result RunOperation(const DocumentOperation& operation, CkelNokiaFlash& doc,
                          const OperationArgs& args) {
    if (operation.asks != OperationAsks::confirmation && args.paths.empty())
        return base::Result::Failure("no file was named");
    try {
        return operation.call(doc, args);
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
}

std::string FindingsQuestion(const std::vector<std::string>& findings) {
    if (findings.empty())
        return {};
    std::string text = base::Format("The files hold %zu things the import would probably get "
                                    "wrong:",
                                    findings.size());
    const size_t shown = std::min<size_t>(findings.size(), 8);
    for (size_t i = 0; i < shown; ++i)
        text += "\n" + findings[i];
    if (shown < findings.size())
        text += base::Format("\nand %zu more", findings.size() - shown);
    return text + "\nImport them all the same?";
}

std::string FailureText(const DocumentOperation& operation, const base::Result& result) {
    return frame::DocumentError::Of(operation.failure, result).Text();
}

std::string ReplaceQuestion(const std::vector<std::string>& existing) {
    if (existing.empty())
        return {};
    if (existing.size() == 1)
        return existing.front() + " already exists.\nDo you want to replace it?";
    std::string text = base::Format("%zu files already exist:", existing.size());
    const size_t shown = existing.size() > 8 ? 7 : existing.size();
    for (size_t i = 0; i < shown; ++i)
        text += "\n" + base::FileNameOf(existing[i]);
    if (shown < existing.size())
        text += base::Format("\nand %zu more", existing.size() - shown);
    return text + "\nDo you want to replace them?";
}
