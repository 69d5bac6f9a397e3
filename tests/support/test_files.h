#pragma once
// Files and hosts for tests: a temporary folder, whole-file reads and writes, a
// document host that records what it was told, and a stream opener that makes
// the n-th write, seek or flush fail.

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "frame/document.h"

namespace test {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // path_ + "/" + name
    std::string File(const std::string& name) const;
    // The names of the files in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// The tests that need what only POSIX has skip themselves on Windows with
// the reason; the build knows the platform, the test only asks.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the W calls a Windows test makes itself.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
#endif
#define KEL_SKIP_ON_WINDOWS(reason)                                                                \
    do {                                                                                           \
        if (test::kWindows)                                                                        \
            GTEST_SKIP() << "POSIX only: " << (reason);                                            \
    } while (0)

// The browser's build (under node, as in a page) is one process without
// signals, over an in-memory file system without owners, locks between
// processes or mounts: the tests that need those skip themselves there with
// the reason.
#ifdef __EMSCRIPTEN__
inline constexpr bool kBrowser = true;
#else
inline constexpr bool kBrowser = false;
#endif
#define KEL_SKIP_IN_BROWSER(reason)                                                                \
    do {                                                                                           \
        if (test::kBrowser)                                                                        \
            GTEST_SKIP() << "not in the browser: " << (reason);                                    \
    } while (0)

// Small system calls of the tests, the same on every platform: 0 on
// success, -1 on failure, as their POSIX forms.
int MakeDir(const std::string& path, unsigned mode = 0755);
int MakeSymlink(const std::string& target, const std::string& link);
// A FIFO at path; -1 where the system has none (Windows).
int MakeFifo(const std::string& path, unsigned mode = 0644);
// rename(2), replacing an existing target on Windows too.
int Rename(const std::string& from, const std::string& to);
// chmod(2); on Windows a mode without any write bit is the read-only
// attribute, any other clears it.
int SetMode(const std::string& path, unsigned mode);
// The permission bits (07777); on Windows 0444 for a read-only file, else 0666.
unsigned ModeOf(const std::string& path);
// Sets a file's or a folder's access and modification time, in seconds since 1970.
int SetTimes(const std::string& path, long long seconds);
int SetEnv(const char* name, const char* value, int overwrite = 1);
int UnsetEnv(const char* name);

// The calling thread's id, and a signal sent to one thread of a process
// (gettid and tgkill); -1 where the system has no threads' ids (Windows, the
// browser).
long ThreadId();
int SignalThread(long process, long thread, int signal);

bool Exists(const std::string& path);
// The entries of a folder, folders too, "." and ".." left out, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);
// Names in the system's temporary folder that begin with prefix.
std::vector<std::string> TempFilesWithPrefix(const std::string& prefix);

// An XFS with reflinks on a loop device of 320 MiB, made in folder and
// mounted at Path() while this lives. Making one needs root, mkfs.xfs and a
// loop device: where one is missing, Skipped() says which and nothing is
// mounted (always so on Windows).
class XfsMount {
public:
    explicit XfsMount(const std::string& folder);
    ~XfsMount();
    XfsMount(const XfsMount&) = delete;
    XfsMount& operator=(const XfsMount&) = delete;
    const std::string& Path() const { return path_; }
    const std::string& Skipped() const { return skipped_; }

private:
    std::string path_;
    std::string skipped_;
    [[maybe_unused]] bool mounted_ = false; // only where an XFS can be mounted (Linux)
};

// Installs itself as the document host for its lifetime.
class RecordingHost : public frame::DocumentHost {
public:
    RecordingHost();
    ~RecordingHost() override;
    void ShowDocumentError(const frame::DocumentError& error) override;
    void AddToRecentFileList(const std::string& path) override;

    std::vector<frame::DocumentError> errors;
    std::vector<std::string> recentFiles;

private:
    frame::DocumentHost* previous_;
};

// While installed, every disk stream the program makes counts its writes,
// seeks and flushes together; the one numbered failAt (from 1) raises
// a disk-full error. failAt 0 never fails and only counts.
class FaultInjector {
public:
    explicit FaultInjector(int failAt);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    int Operations() const { return count_; }
    bool Fired() const { return fired_; }

    // Called by the wrapped streams.
    void Step(const std::string& path);

private:
    int failAt_;
    int count_ = 0;
    bool fired_ = false;
    base::StreamWrapper previous_;
};

} // namespace test
