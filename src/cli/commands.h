#pragma once
// The commands of kelman, one function each, over one opened document. Each
// returns the exit status and prints only what its contract says: results on
// stdout, one line on stderr when it fails.

#include <string>
#include <vector>

namespace kelman {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct CommandArgs {
    std::string image;              // IMAGE
    std::string target;             // TXT, BASE, OUT, FILE or NAME, by command
    std::vector<std::string> files; // add-tones
    std::string output;             // -o OUT; empty: save in place
    bool updateCrcs = false;        // --update-crcs
    bool json = false;              // --json
};

int RunInfo(const CommandArgs& args);
int RunList(const CommandArgs& args);
int RunDetails(const CommandArgs& args);
int RunVerify(const CommandArgs& args);

int RunExportText(const CommandArgs& args);
int RunExportTones(const CommandArgs& args);
int RunExplode(const CommandArgs& args);
int RunExportMcu(const CommandArgs& args);
int RunExportKel(const CommandArgs& args);

int RunImportText(const CommandArgs& args);
int RunImportTones(const CommandArgs& args);
int RunAddTones(const CommandArgs& args);
int RunRemoveMcu(const CommandArgs& args);
int RunUpdateCrcs(const CommandArgs& args);

int RunDemo(const CommandArgs& args);

} // namespace kelman
