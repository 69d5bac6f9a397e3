#pragma once
// The document operations that both programs are made of. Each record says
// when the operation is enabled, what it asks the user (a file, several files
// or a confirmation) and how, which document call it makes, the texts of its
// outcome, and how its files are written. The main window's commands and
// kelman's commands are loops over these records: a rule written here holds
// in both.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/ports.h"

class CkelNokiaFlash;

enum class OperationNeeds {
    chunks,    // an image with chunks
    mcu,       // an image with an MCU part
    textChunk, // an image with a TEXT chunk
};

enum class OperationAsks {
    confirmation, // a question with Yes, No and Cancel; only Yes goes on
    openFile,
    openFiles,
    saveFile,
    folder,
};

// What the user chose: the paths, and the options kelman takes.
struct OperationArgs {
    std::vector<std::string> paths = {};
    std::string source = {}; // export-po --source LANG
};

// How the files of an export reach the disk: each is written beside its
// target and renamed into place (a set is staged and put in place together),
// never onto the open image, never through a link or into a special file.
enum class OperationWrites {
    nothing,
    oneFile,
    fileSet,
};

struct FileQuestion {
    int captionId = 0; // a string-table caption; 0 for the plain common dialog
    const char* filter = "";
    const char* defaultExtension = "";
    unsigned flags = 0;
};

struct DocumentOperation {
    int command = 0; // 0 for an operation kelman alone offers
    OperationNeeds needs = OperationNeeds::chunks;
    OperationAsks asks = OperationAsks::confirmation;
    FileQuestion dialog = {};
    const char* question = nullptr; // for a confirmation
    // The document call, with the chosen paths (none for a confirmation).
    std::function<base::Result(CkelNokiaFlash&, const OperationArgs&)> call = nullptr;
    // The files a set export to this path writes; the desktop asks before
    // replacing any that exists.
    std::function<std::vector<std::string>(CkelNokiaFlash&, const std::string&)> targets = nullptr;
    // What a look at the chosen files finds that the call would probably do
    // against the user's intent; the call itself still does it. One line each.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> findings = nullptr;
    const char* success = "";
    const char* failure = "";
    frame::MessageIcon successIcon = frame::MessageIcon::information;
    bool refreshAfter = false; // the window is refreshed after the message
    bool changesDocument = false;
    OperationWrites writes = OperationWrites::nothing;

    // The command of kelman.
    const char* cliName = "";
    const char* cliSummary = "";
    const char* argumentName = ""; // empty for a confirmation
    const char* argumentHelp = "";
    bool checksumOption = false; // --update-crcs is offered
    bool sourceOption = false;   // --source LANG is offered
    const char* cliFooter = "";
};

const std::vector<DocumentOperation>& DocumentOperations();
const DocumentOperation* FindOperation(int command);

// Runs the operation's call: an allocation failure anywhere ends it as a
// failure with the image unchanged.
base::Result RunOperation(const DocumentOperation& operation, CkelNokiaFlash& doc,
                          const OperationArgs& args);
const DocumentOperation* FindOperation(const std::string& cliName);

// The question asked before a call whose files have findings, or empty.
std::string FindingsQuestion(const std::vector<std::string>& findings);

// The text shown when the operation failed: its failure text, then the path
// and the cause on lines of their own.
std::string FailureText(const DocumentOperation& operation, const base::Result& result);

// The question asked before replacing existing files, or empty when none exists.
std::string ReplaceQuestion(const std::vector<std::string>& existing);
