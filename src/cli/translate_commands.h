#pragma once
// The commands of kelman that look at files without changing any: the check of
// a strings file before its import, and the differences between two images.

#include <cstddef>
#include <string>
#include <vector>

namespace kelman {

struct TranslateArgs {
    std::string image;  // A for diff
    std::string target; // TXT for check-text; B for diff
    bool json = false;  // --json
};

int RunCheckText(const TranslateArgs& args);
// Exit status 0 when the images are the same, 1 when they differ, 2 on trouble.
int RunDiff(const TranslateArgs& args);

} // namespace kelman
