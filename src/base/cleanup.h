#pragma once
// Files and folders that must not outlive the process: named work files and
// staging folders. They are removed where they are done with, and also when
// SIGINT, SIGTERM or SIGHUP ends the process. The cleanup runs on the main
// thread only, the thread that writes: a handler that runs on another thread
// hands the signal on to the main thread, where a SignalDeferral holds it
// back. SIGXFSZ is ignored, so that a write beyond the file-size limit fails
// as "file too large" instead of ending the process. On Windows the console's
// control events (Ctrl+C, Ctrl+Break, the console closed, a logoff or a
// shutdown) stand for the signals: Windows runs their handler on a thread of
// its own, which waits for a SignalDeferral to end before it cleans up.

#include <string>

namespace base {

inline constexpr char kCleanupTableFullCause[] =
    "too many files in progress to remove them on a signal";

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: they remove every
// registered file and folder and end the process with 128 + the signal's
// number. On Windows the console control handler does the same and ends the
// process with 130 for Ctrl+C and Ctrl+Break (as SIGINT) and 129 for a closed
// console, a logoff or a shutdown (as SIGHUP). Called once by each program at
// its start.
void InstallCleanupOnSignals();

// For a program with an event loop, called in main() before any thread
// starts: installs the handlers, holds the signals back in this thread and so
// in every thread started after, and returns a descriptor that becomes
// readable when one is pending (-1 when none can be made: the signals are then
// handled as InstallCleanupOnSignals handles them). The event loop watches it
// and calls HandleCleanupSignals.
int HoldCleanupSignalsForEventLoop();
// Takes a pending signal from the descriptor, removes every registered file
// and folder and ends the process with 128 + the signal's number; returns
// when none is pending.
void HandleCleanupSignals(int fd);

// Registers a path for removal on a signal for its lifetime. It does not
// remove anything itself.
class CleanupEntry {
public:
    enum class Kind {
        file,
        folder,      // a folder with the files in it (not folders in it)
        emptyFolder, // a folder only while it is empty, after the others
    };

    CleanupEntry() = default;
    // Registers path; see Registered.
    CleanupEntry(const std::string& path, Kind kind);
    ~CleanupEntry();
    CleanupEntry(CleanupEntry&& other) noexcept;
    CleanupEntry& operator=(CleanupEntry&& other) noexcept;
    CleanupEntry(const CleanupEntry&) = delete;
    CleanupEntry& operator=(const CleanupEntry&) = delete;

    // No longer removed on a signal (the file was put in place or removed).
    void Release();
    // Whether the table could hold the path. One that could not would be left
    // behind by a signal: the caller refuses to create it.
    bool Registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// Whether path is registered now (by this process: a file or folder it is
// writing in).
bool IsRegisteredForCleanup(const std::string& path);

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
    [[maybe_unused]] Saved saved_; // the browser's half, without signals, saves none
};

} // namespace base
