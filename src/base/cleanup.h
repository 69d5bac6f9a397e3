#pragma once
// Files and folders that must not outlive the process: work files, staging
// folders and temporary images. They are removed where they are done with,
// and also when SIGINT, SIGTERM or SIGHUP ends the process (on Windows: Ctrl+C,
// Ctrl+Break, or the console closed, logged off or shut down).

#include <string>

namespace base {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: they remove every
// registered file and folder and end the process with 128 + the signal's
// number. On Windows the console control handler does the same and ends the
// process with 130 for Ctrl+C and Ctrl+Break (as SIGINT) and 129 for a closed
// console, a logoff or a shutdown (as SIGHUP). Called once by each program at
// its start.
void InstallCleanupOnSignals();

// Registers a path for removal on a signal for its lifetime. It does not
// remove anything itself.
class CleanupEntry {
public:
    enum class Kind {
        file,
        folder, // a folder with the files in it (not folders in it)
    };

    CleanupEntry() = default;
    CleanupEntry(const std::string& path, Kind kind);
    ~CleanupEntry();
    CleanupEntry(CleanupEntry&& other) noexcept;
    CleanupEntry& operator=(CleanupEntry&& other) noexcept;
    CleanupEntry(const CleanupEntry&) = delete;
    CleanupEntry& operator=(const CleanupEntry&) = delete;

    // No longer removed on a signal (the file was put in place or removed).
    void Release();

private:
    int slot_ = -1;
};

// Holds SIGINT, SIGTERM and SIGHUP (on Windows the console's control events)
// back for its lifetime, so that a set of renames is never cut in the middle;
// a signal that came meanwhile is handled when it ends.
class SignalDeferral {
public:
    SignalDeferral();
    ~SignalDeferral();
    SignalDeferral(const SignalDeferral&) = delete;
    SignalDeferral& operator=(const SignalDeferral&) = delete;

    // The platform's record of what the deferral changed (a signal mask).
    struct Saved {
        alignas(8) unsigned char bytes[256];
    };

private:
    Saved saved_;
};

} // namespace base
