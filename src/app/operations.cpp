#include "app/operations.h"

#include <new>

#include "app/resources.h"
#include "base/path.h"
#include "base/text.h"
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

std::vector<DocumentOperation> MakeOperations() {
    using frame::kAllowMultiSelect;
    using frame::kFileMustExist;
    using frame::kHideReadOnly;
    using frame::kOverwritePrompt;
    using frame::kPathMustExist;
    const unsigned save = kHideReadOnly | kPathMustExist;
    const unsigned open = kHideReadOnly | kFileMustExist;
    return {
        {res::ID_EXPLODE_FLASH,
         OperationNeeds::chunks,
         OperationAsks::saveFile,
         {res::IDS_CAPTION_EXPLODE, kPartFilter, "fls", save},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) {
             std::string description;
             return doc.Explode(paths.front(), description);
         },
         [](CkelNokiaFlash& doc, const std::string& path) { return doc.ExplodeTargets(path); },
         "Flash was exploded successfully!",
         "Flash explode was not successfull!",
         // Both outcomes carry the warning icon.
         MessageIcon::warning,
         false,
         false,
         OperationWrites::fileSet,
         "explode",
         "Write the image as part files and an .Exploded description",
         "BASE",
         "Base of the part file names, such as out/phone.fls",
         false},
        {res::ID_EXPORT_MCU,
         OperationNeeds::mcu,
         OperationAsks::saveFile,
         {res::IDS_CAPTION_SAVE_MCU, kPartFilter, "fls", save | kOverwritePrompt},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ExportMcu(paths.front()); },
         nullptr,
         "MCU chunk was successfully exported!",
         "MCU chunk was NOT exported!",
         MessageIcon::information,
         true,
         false,
         OperationWrites::oneFile,
         "export-mcu",
         "Write the MCU part alone to OUT",
         "OUT",
         "The MCU part file",
         false},
        {res::ID_EXPORT_KEL,
         OperationNeeds::chunks,
         OperationAsks::saveFile,
         {res::IDS_CAPTION_SAVE_KEL, kPartFilter, "fls", save | kOverwritePrompt},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ExportKel(paths.front()); },
         nullptr,
         "KEL chunk was successfully exported!",
         "KEL chunk was NOT exported!",
         MessageIcon::information,
         true,
         false,
         OperationWrites::oneFile,
         "export-kel",
         "Write the KEL area alone to OUT",
         "OUT",
         "The KEL part file",
         false},
        {res::ID_REMOVE_MCU,
         OperationNeeds::mcu,
         OperationAsks::confirmation,
         {},
         "Are you sure you want to remove MCU?",
         [](CkelNokiaFlash& doc, const Paths&) { return doc.RemoveMcu(); },
         nullptr,
         "MCU was removed ...",
         "MCU was NOT removed!",
         MessageIcon::information,
         false,
         true,
         OperationWrites::nothing,
         "remove-mcu",
         "Drop the MCU part; the image keeps its KEL area alone",
         "",
         "",
         true},
        {res::ID_UPDATE_ALL_CRCS,
         OperationNeeds::chunks,
         OperationAsks::confirmation,
         {},
         "Are you sure you want to update all CRC codes in the KEL section?",
         [](CkelNokiaFlash& doc, const Paths&) { return doc.UpdateAllChecksums(); },
         nullptr,
         "All CRC codes in the KEL section were updated ...",
         "CRC codes in the KEL section were NOT updated!",
         MessageIcon::information,
         false,
         true,
         OperationWrites::nothing,
         "update-crcs",
         "Update all chunk checksums and the image checksum",
         "",
         "",
         false},
        {res::ID_TEXT_EXPORT,
         OperationNeeds::chunks,
         OperationAsks::saveFile,
         {0, kTextFilter, "txt", save},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ExportTextChunk(paths.front()); },
         [](CkelNokiaFlash&, const std::string& path) {
             return std::vector<std::string>{path, MakePckPath(path)};
         },
         "TEXT chunk was successfully exported!",
         "TEXT chunk was NOT exported!",
         MessageIcon::information,
         true,
         false,
         OperationWrites::fileSet,
         "export-text",
         "Export the TEXT chunk as a strings file and a .pck language file",
         "TXT",
         "The strings file; the .pck file is written beside it",
         false},
        {res::ID_TEXT_IMPORT,
         OperationNeeds::chunks,
         OperationAsks::openFile,
         {0, kTextFilter, "", open},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ImportTextChunk(paths.front()); },
         nullptr,
         "TEXT chunk was successfully imported!",
         "TEXT chunk was NOT imported!",
         MessageIcon::information,
         true,
         true,
         OperationWrites::nothing,
         "import-text",
         "Replace the TEXT chunk from a strings file and its .pck file",
         "TXT",
         "The strings file; the .pck file is read beside it",
         true},
        {res::ID_TONE_EXPORT,
         OperationNeeds::chunks,
         OperationAsks::saveFile,
         {res::IDS_CAPTION_EXPORT_TONES, kToneFilter, "", save},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ExportToneChunk(paths.front()); },
         [](CkelNokiaFlash& doc, const std::string& path) { return doc.ToneExportTargets(path); },
         "TONE chunk was successfully exported!",
         "TONE chunk was NOT exported!",
         MessageIcon::information,
         true,
         false,
         OperationWrites::fileSet,
         "export-tones",
         "Export every tone as a melody file BASE.NAME.NNN",
         "BASE",
         "Base of the melody file names",
         false},
        {res::ID_TONE_IMPORT,
         OperationNeeds::chunks,
         OperationAsks::openFile,
         {res::IDS_CAPTION_IMPORT_TONES, kToneFilter, "", open},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.ImportToneChunk(paths.front()); },
         nullptr,
         "TONE chunk was successfully imported!",
         "TONE chunk was NOT imported!",
         MessageIcon::information,
         true,
         true,
         OperationWrites::nothing,
         "import-tones",
         "Replace all tones by the melody files exported with FILE",
         "FILE",
         "Any one of the exported melody files",
         true},
        {res::ID_TONE_ADD,
         OperationNeeds::chunks,
         OperationAsks::openFiles,
         {res::IDS_CAPTION_ADD_TONES, kToneFilter, "", open | kAllowMultiSelect},
         nullptr,
         [](CkelNokiaFlash& doc, const Paths& paths) { return doc.AddMelodyFiles(paths); },
         nullptr,
         "Melody file(s) was successfully added!",
         "Melody files was NOT added!",
         MessageIcon::information,
         true,
         true,
         OperationWrites::nothing,
         "add-tones",
         "Append melody files after the existing tones",
         "FILE",
         "Melody files, in the order to append",
         true},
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

base::Result RunOperation(const DocumentOperation& operation, CkelNokiaFlash& doc,
                          const std::vector<std::string>& paths) {
    if (operation.asks != OperationAsks::confirmation && paths.empty())
        return base::Result::Failure("no file was named");
    try {
        return operation.call(doc, paths);
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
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
