#pragma once
// The commands of kelman, one function each. Each returns the exit status and
// prints only what its contract says: results on stdout, one line on stderr
// when it fails.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct DocumentOperation;
struct ImageVerdicts;
class CkelNokiaFlash;
namespace frame {
struct DocumentError;
}
namespace base {
class Result;
}

namespace kelman {

// diff and check-po say their trouble (an image that cannot be read, output
// that cannot be written) with the status of a usage error.
enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitTrouble = 2 };

struct CommandArgs {
    std::vector<std::string> images; // IMAGE..., one for most commands
    std::string target;              // NAME of details, OUT of demo
    std::vector<std::string> files;  // the operation's file arguments
    std::string source;              // --source LANG
    std::string language;            // --language N|NAME
    std::string name;                // --name ABCD
    std::string encoding;            // --encoding
    bool force = false;              // --force
    std::string output;              // -o OUT; empty: save in place
    bool updateCrcs = false;         // --update-crcs
    bool json = false;               // --json
};

using json = nlohmann::ordered_json;

int RunInfo(const CommandArgs& args);
int RunList(const CommandArgs& args);
int RunDetails(const CommandArgs& args);
int RunDemo(const CommandArgs& args);

// One line on stdout; a value as indented JSON on stdout.
void PrintLine(const std::string& text);
void PrintJson(const json& value);

// Opens IMAGE as the desktop Open command does, for reading only unless
// writable, but with its bytes mapped from the file, not copied
// (CkelNokiaFlash::Bytes::mapped): a command changes them in memory and saves
// them before it ends. False, with status set to failure, after printing why.
// The outcome goes to result when given.
bool Open(CkelNokiaFlash& doc, const std::string& image, bool writable, int& status,
          int failure = kExitFailed, base::Result* result = nullptr);
// Opens IMAGE for a command that only reads it: its bytes mapped from the
// file, not copied (CkelNokiaFlash::Bytes::mapped).
bool Inspect(CkelNokiaFlash& doc, const std::string& image, int& status, int failure = kExitFailed,
             base::Result* result = nullptr);
// After the work on an image opened by Inspect: false, with status raised to
// failure, after printing why, when another program shortened or changed the
// file meanwhile. The outcome goes to result when given.
bool ReadIntact(const CkelNokiaFlash& doc, const std::string& image, int& status,
                int failure = kExitFailed, base::Result* result = nullptr);
// Prints the one stderr line of a failure; returns kExitFailed.
int Fail(const frame::DocumentError& error);

// What one image gives: its lines or its JSON object, and its exit status.
struct ImageReport {
    int status = kExitOk;
    json object;
};
// Runs report on every image in turn, each opened for reading only. With
// several images, each one's lines follow a line with its path (as head
// prints them) and --json prints an array; the exit status is the worst.
int ForEachImage(
    const CommandArgs& args,
    const std::function<ImageReport(const CkelNokiaFlash&, const std::string&)>& report);

// The checksums that are stale, such as "the image checksum" or "the
// checksums of chunk 0 TEXT and of the image"; empty when none is.
std::string StaleChecksums(const ImageVerdicts& verdicts);
// The one stderr line that says which checksums are stale (now, after a
// change) and the command that puts them right.
void PrintStaleHint(const std::string& stale, const std::string& image, bool now);

// One of the document operations that the desktop program offers as well.
int RunDocumentOperation(const DocumentOperation& operation, const CommandArgs& args);

} // namespace kelman
