#pragma once
// The document operations that both programs are made of. Each record is the
// operation itself (when it is enabled, what it takes from the user, the
// document call, the files it writes, the texts of its outcome), its face in
// the desktop program (command, dialog, question, message icon) and its face
// in kelman (command name, arguments, options, help). The main window's
// commands and kelman's commands are loops over these records: a rule
// written here holds in both.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"
#include "frame/ports.h"

class CkelNokiaFlash;
struct StringsFileRead;

enum class OperationNeeds {
    chunks,    // an image with chunks
    mcu,       // an image with an MCU part
    textChunk, // an image with a TEXT chunk
};

enum class OperationAsks {
    nothing,      // the call asks what it needs itself (Save, Save As)
    confirmation, // a question with Yes, No and Cancel; only Yes goes on
    openFile,
    openFiles,
    saveFile,
    folder,
    textTable, // the string editor: the strings of every language, edited
};

// What the user chose: the paths, the options kelman takes, the edited strings.
struct OperationArgs {
    std::vector<std::string> paths = {};
    std::string source = {};                  // export-po --source LANG
    std::vector<TextLanguage> languages = {}; // the string editor's, for OperationAsks::textTable
    std::string language = {};                // import-po --language N|NAME
    std::string name = {};                    // import-po --name ABCD
    std::string encoding =
        {}; // import-csv --encoding: utf-8, latin1 or cp1252; import-text: utf-8 or latin1
    // An export replaces files that differ from what it writes (the desktop
    // asked first); an import applies the matching entries of a file made
    // from another image.
    bool force = false;
    // Lines the call tells of what it did, after its success text; none when null.
    std::vector<std::string>* notes = nullptr;
    // The chosen files as the look for findings read them (FilesLook), which
    // the call takes in place of reading them again, and empties; none reads
    // them itself.
    std::shared_ptr<StringsFileRead> read = nullptr;
};

// What a look at the chosen files found, one line each, and what it read of
// them for the call to take over (OperationArgs::read).
struct FilesLook {
    std::vector<std::string> findings = {};
    std::shared_ptr<StringsFileRead> read = nullptr;
};

// How the files of an export reach the disk: each is written beside its
// target and renamed into place (a set is staged and put in place together),
// never onto the open image, never through a link or into a special file.
enum class OperationWrites {
    nothing,
    oneFile,
    fileSet,
};

// What a call is about to write: how, and the files it replaces or makes.
// The desktop asks before replacing any of a set that exists.
struct WritePlan {
    OperationWrites how = OperationWrites::nothing;
    std::vector<std::string> targets = {};
};

struct FileQuestion {
    int captionId = 0; // a string-table caption; 0 for the plain common dialog
    const char* filter = "";
    const char* defaultExtension = "";
    unsigned flags = 0;
};

// The operation in the desktop program.
struct DesktopFace {
    int command = 0; // 0 for an operation kelman alone offers
    FileQuestion dialog = {};
    const char* question = nullptr; // for a confirmation
    frame::MessageIcon successIcon = frame::MessageIcon::information;
    bool refreshAfter = false; // the window is refreshed after the message
    // The operation writes or reads translation files: an import's dialog
    // starts in the folder the last export wrote to.
    bool translationFiles = false;
};

// The operation as a command of kelman.
struct CommandLineFace {
    const char* name = ""; // empty for an operation the desktop alone offers
    const char* summary = "";
    const char* argumentName = ""; // empty for a confirmation
    const char* argumentHelp = "";
    bool checksumOption = false;     // --update-crcs is offered
    bool sourceOption = false;       // --source LANG is offered
    bool forceOption = false;        // --force is offered
    bool languageOption = false;     // --language N|NAME and --name ABCD are offered
    bool encodingOption = false;     // --encoding utf-8|latin1|cp1252 is offered
    bool textEncodingOption = false; // --encoding utf-8|latin1 of a strings file is offered
    const char* languageHelp = "";   // what --language means for this command
    const char* footer = "";
};

struct DocumentOperation {
    OperationNeeds needs = OperationNeeds::chunks;
    OperationAsks asks = OperationAsks::confirmation;
    // The document call, with the chosen paths (none for a confirmation).
    std::function<base::Result(CkelNokiaFlash&, const OperationArgs&)> call = nullptr;
    // What the call would write for these paths; none for a call that
    // writes no file of its own.
    std::function<WritePlan(const CkelNokiaFlash&, const OperationArgs&)> plan = nullptr;
    // What a look at the chosen files finds that the call would probably do
    // against the user's intent; the call itself still does it. One line each;
    // what the look read goes to the call in OperationArgs::read.
    std::function<FilesLook(const std::vector<std::string>&)> findings = nullptr;
    // The texts of the outcome; none where the call tells of it itself (a
    // save shows its own failure) or where there is nothing to tell.
    const char* success = nullptr;
    const char* failure = nullptr;
    bool changesDocument = false;

    DesktopFace desktop = {};
    CommandLineFace cli = {};

    // The plan of the call for args, or none.
    WritePlan PlanFor(const CkelNokiaFlash& doc, const OperationArgs& args) const;
};

const std::vector<DocumentOperation>& DocumentOperations();
const DocumentOperation* FindOperation(int command);
const DocumentOperation* FindOperation(const std::string& cliName);

// The enabling rule of both faces: whether doc (none for no document) has
// what an operation needs, and if not, why.
base::Result CheckNeeds(OperationNeeds needs, const CkelNokiaFlash* doc);

// Keeps the blocks of megabytes an operation frees (a file read whole, the
// lines of a check, an image's copy) in the heap for its next allocations,
// instead of handing them back to the system and faulting fresh pages in
// again. Once per process, before the first operation's work.
void KeepFreedMemoryForReuse();

// Runs the operation's call when the document has what it needs: an
// allocation failure anywhere ends it as a failure with the image unchanged.
base::Result RunOperation(const DocumentOperation& operation, CkelNokiaFlash& doc,
                          const OperationArgs& args);

// The question asked before a call whose files have findings, or empty.
std::string FindingsQuestion(const std::vector<std::string>& findings);

// The text shown when the operation failed: its failure text, then the path
// and the cause on lines of their own.
std::string FailureText(const DocumentOperation& operation, const base::Result& result);

// The question asked before replacing existing files, or empty when none exists.
std::string ReplaceQuestion(const std::vector<std::string>& existing);
