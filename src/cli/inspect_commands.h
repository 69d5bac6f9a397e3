#pragma once
// The commands of kelman that look at images and files without changing any:
// the checksum verdicts, the differences between two images, and the checks of
// a strings file and of PO and CSV files before their import.

#include <string>

namespace kelman {

struct CommandArgs;

// The two paths of diff, the strings file of check-text.
struct InspectArgs {
    std::string image;  // A for diff
    std::string target; // TXT for check-text; B for diff
    bool json = false;  // --json
};

// Every chunk checksum and the image checksum of each IMAGE; 1 when one is
// stale or invalid.
int RunVerify(const CommandArgs& args);
int RunCheckText(const InspectArgs& args);
// Exit status 0 when the images are the same, 1 when they differ, 2 on trouble.
int RunDiff(const InspectArgs& args);
// Every finding of an import of PO and CSV files into IMAGE, FILE:LINE: each;
// 0 none, 1 findings, 2 trouble.
int RunCheckPo(const CommandArgs& args);

} // namespace kelman
