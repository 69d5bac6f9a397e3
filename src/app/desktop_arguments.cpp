#include "app/desktop_arguments.h"

const char kDesktopUsage[] = "Usage: kelmanager [OPTION...] [IMAGE]";

namespace {

// The toolkit's option an argument names, given with one dash or two and
// with or without "=VALUE"; none for any other.
const ToolkitOption* FindToolkitOption(const std::string& arg,
                                       const std::vector<ToolkitOption>& toolkit,
                                       bool& valueAttached) {
    std::string name = arg.starts_with("--") ? arg.substr(1) : arg;
    const size_t equals = name.find('=');
    valueAttached = equals != std::string::npos;
    if (valueAttached)
        name.resize(equals);
    for (const ToolkitOption& option : toolkit)
        if (name == option.name && (option.takesValue || !valueAttached))
            return &option;
    return nullptr;
}

} // namespace

DesktopArguments ReadDesktopArguments(const std::vector<std::string>& args,
                                      const std::vector<ToolkitOption>& toolkit) {
    DesktopArguments out;
    std::vector<std::string> images;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            out.action = DesktopArguments::Action::help;
            return out;
        } else if (options && (arg == "-V" || arg == "--version")) {
            out.action = DesktopArguments::Action::version;
            return out;
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            bool attached = false;
            const ToolkitOption* option = FindToolkitOption(arg, toolkit, attached);
            if (!option) {
                out.action = DesktopArguments::Action::usage;
                out.error = "unknown option '" + arg + "'";
                return out;
            }
            if (option->takesValue && !attached && ++i == args.size()) {
                out.action = DesktopArguments::Action::usage;
                out.error = "option '" + arg + "' needs its value";
                return out;
            }
        } else {
            images.push_back(arg);
        }
    }
    if (images.size() > 1) {
        out.action = DesktopArguments::Action::usage;
        out.error = "one IMAGE at most, and '" + images[1] + "' is a second";
        return out;
    }
    if (!images.empty())
        out.image = images.front();
    return out;
}

std::string DesktopHelp(const std::string& toolkitNote) {
    return std::string(kDesktopUsage) +
           "\n"
           "Nokia KEL Manager: shows, checks and changes the flash images (*.fls) of old\n"
           "Nokia phones in a window.\n"
           "\n"
           "IMAGE is a flash image (*.fls) or an \"Exploded\" description file, opened as\n"
           "the File menu's Open command opens it. Without IMAGE the window opens empty.\n"
           "\n"
           "Options:\n"
           "  -h, --help     Print this help and exit\n"
           "  -V, --version  Print the version and exit\n"
           "  --             End the options: what follows is IMAGE, even when it begins\n"
           "                 with '-'\n"
           "\n" +
           (toolkitNote.empty() ? std::string() : toolkitNote + "\n") +
           "kelman, the command-line tool, runs the same document operations without a\n"
           "window.\n"
           "\n"
           "Exit status: 0 the window was closed, or the help or the version printed; 1 the\n"
           "program could not start (one line on stderr); 2 usage error (what is wrong and\n"
           "the synopsis on stderr); 128 + N ended by signal N (INT, TERM, HUP), having\n"
           "removed what an operation had begun.\n";
}

std::string DesktopVersion(const std::string& version) {
    return "kelmanager (Nokia KEL Manager) " + version + "\n";
}
