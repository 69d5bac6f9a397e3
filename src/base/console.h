#pragma once
// The command line and the console of a command-line program. On POSIX both
// are bytes already. On Windows the arguments are read as UTF-16 and made
// UTF-8, and text for a console is shown through WriteConsoleW, so that every
// character shows whatever the console's code page; text for a pipe or a file
// stays the UTF-8 bytes written, with their line ends (no CR is added).

#include <string>
#include <vector>

namespace base {

// The program's arguments as UTF-8, the program's name first: argv on POSIX;
// on Windows those of GetCommandLineW split by CommandLineToArgvW (argv holds
// them in the ANSI code page, which loses characters), and an argument with a
// '*' or '?' outside quotes replaced by the files it matches, as a Windows
// program expands its own (the shell does on POSIX).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// For its lifetime, what the program writes to stdout and stderr (stdio and
// iostreams alike) reaches a console as UTF-16, both streams in the order
// written, unbuffered as a console is. Made once at the start of main, after
// InstallCleanupOnSignals: what was written before a Ctrl+C still shows. Its
// end hands on everything written before it.
class ConsoleOutput {
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;
    // Hands on what was written and ends the redirection; the destructor
    // calls it too.
    void Finish();

    struct State; // the platform's own

private:
    State* state_ = nullptr;
};

} // namespace base
