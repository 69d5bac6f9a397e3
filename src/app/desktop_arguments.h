#pragma once
// What the desktop program makes of its command line before it opens any
// window: its help, its version, a usage error, or the arguments to run with.
// The window toolkit's own options are named by the face that has them.

#include <string>
#include <vector>

// An option the window toolkit takes itself, and whether a value follows it
// (as the next argument, or after '=').
struct ToolkitOption {
    const char* name; // with its one dash: "-style"
    bool takesValue;
};

struct DesktopArguments {
    enum class Action { run, help, version, usage };
    Action action = Action::run;
    std::string image; // IMAGE, when one was given
    std::string error; // for usage: what is wrong, such as "unknown option '--bogus'"
};

// "Usage: kelmanager [OPTION...] [IMAGE]".
extern const char kDesktopUsage[];

// Reads the arguments after the program's name: -h/--help and -V/--version
// (the first of them wins), the toolkit's options passed over, '--' ending the
// options, and one IMAGE at most.
DesktopArguments ReadDesktopArguments(const std::vector<std::string>& args,
                                      const std::vector<ToolkitOption>& toolkit);

// The text of --help and of --version, each ending in a line end. The help
// ends with the paragraph toolkitNote, when given: what the face's window
// toolkit takes of the command line itself.
std::string DesktopHelp(const std::string& toolkitNote);
std::string DesktopVersion(const std::string& version);
