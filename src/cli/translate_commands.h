#pragma once
// The translation commands of kelman: the TEXT chunk as gettext PO files and as
// a CSV table, the check of a strings file before its import, and the
// differences between two images.

#include <cstddef>
#include <string>
#include <vector>

namespace kelman {

struct TranslateArgs {
    std::string image;              // IMAGE; A for diff
    std::string target;             // FOLDER, FILE.csv or TXT; B for diff
    std::vector<std::string> files; // FILE.po...
    std::string source;             // --source LANG
    std::string output;             // -o OUT; empty: save in place
    bool updateCrcs = false;        // --update-crcs
    bool json = false;              // --json
};

int RunExportPo(const TranslateArgs& args);
int RunImportPo(const TranslateArgs& args);
int RunExportCsv(const TranslateArgs& args);
int RunImportCsv(const TranslateArgs& args);
int RunCheckText(const TranslateArgs& args);
// Exit status 0 when the images are the same, 1 when they differ, 2 on trouble.
int RunDiff(const TranslateArgs& args);

// Prints on stderr what check-text finds in the strings file at path and its
// ".pck" file, one "FILE:LINE: text" line per finding, and returns how many it
// printed. Files that cannot be read print nothing here: the import reports them.
size_t WarnAboutTextFiles(const std::string& path);

} // namespace kelman
