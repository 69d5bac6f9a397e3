#pragma once
// Runs the built kelman as a process in a folder of its own, with a private
// temporary folder, and collects its exit status, stdout and stderr. The
// POSIX half forks and execs it; the Win32 half starts it with
// CreateProcessW, its arguments quoted as CommandLineToArgvW reads them back.

#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace test {

struct KelmanResult {
    int status = -1; // the exit status; -1 when it did not end by itself
    std::string out;
    std::string err;
};

// How a kelman started in the background ended.
struct KelmanEnding {
    bool exited = false; // it ended by itself, with status
    int status = -1;
    int signal = 0; // else the signal that ended it (SIGKILL for Kill on Windows too)
};

// A kelman started in the background; one that is still running when this
// goes is ended and waited for.
class KelmanProcess {
public:
    KelmanProcess() = default;
    ~KelmanProcess();
    KelmanProcess(KelmanProcess&& other) noexcept;
    KelmanProcess& operator=(KelmanProcess&& other) noexcept;
    KelmanProcess(const KelmanProcess&) = delete;
    KelmanProcess& operator=(const KelmanProcess&) = delete;

    bool Started() const;
    // Ends it at once: SIGKILL, TerminateProcess on Windows.
    void Kill();
#ifndef _WIN32
    void Signal(int signal);
#endif
    KelmanEnding Wait();

private:
    friend class KelmanSandbox;
#ifdef _WIN32
    void* handle_ = nullptr;
    bool killed_ = false;
#else
    int pid_ = -1;
#endif
};

// A folder to run kelman in ("work") and its private TMPDIR ("tmp").
class KelmanSandbox {
public:
    KelmanSandbox();
    // Paths joined with the platform's separator, as kelman spells the paths
    // it makes absolute.
    std::string Work() const { return dir_.File("work"); }
    std::string Tmp() const { return dir_.File("tmp"); }
    std::string File(const std::string& name) const { return dir_.File("work/" + name); }

    // The user nobody, whom Run becomes when it is asked to and may: only
    // root can, and only on POSIX.
    using UserId = unsigned;
    static constexpr UserId kNobody = 65534;
    static bool CanRunAsNobody();

    // Starts kelman in the work folder, in the background, with the sandbox's
    // TMPDIR: stdout dropped, stderr to the file err (dropped when empty), a
    // file-size limit in bytes when given (POSIX only), and ended should it
    // run a minute.
    KelmanProcess Start(const std::vector<std::string>& args, const std::string& err = "",
                        unsigned long long fileSizeLimit = 0) const;

    // Runs kelman in the work folder with an empty stdin, as the user asUser
    // (and its group) when given. The folders are opened to every user for
    // it, and kelman runs from a copy in the sandbox: the build tree may lie
    // where that user cannot reach (under /root, say). A command that blocks
    // (on a FIFO, say) is ended after a minute; its status is then -1.
    KelmanResult Run(const std::vector<std::string>& args,
                     std::optional<UserId> asUser = std::nullopt) const;

#ifdef _WIN32
    // kelman.exe's path, with backslashes, as cmd.exe takes a program's.
    static std::string KelmanPath();
    // Runs a command line as it is given (the program named first in it,
    // cmd.exe say), as Run runs kelman.
    KelmanResult RunCommandLine(const std::string& line) const;
#endif

private:
#ifdef _WIN32
    KelmanResult RunCommandLine(const std::wstring& line, unsigned long console) const;
#endif
    TempDir dir_;
};

} // namespace test
