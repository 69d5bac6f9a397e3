#pragma once
// Writing files so that the file under each target's name is at every instant
// either what it held before or the complete new contents: the bytes go to a
// work file beside the target, which is flushed to disk and renamed over the
// target in one step, and the folder is flushed after.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/stream.h"

namespace base {

enum class ReplaceResult {
    replaced,
    refused,    // the target exists and is a folder or not writable for this user
    openFailed, // the work file cannot be created; see the error
    failed,     // writing failed; the work file is gone, the target as it was
};

// The work file is created with the given mode, written by write, and put in
// the target's place keeping the target's permission bits.
ReplaceResult ReplaceFile(const std::string& target, const std::string& work, DiskFile::Mode mode,
                          const std::function<bool(Stream&)>& write,
                          std::optional<FileException>* openError = nullptr);

// Several files replaced together: each is written to its work file (the
// target's name with ".work" appended), and only when all are complete are
// they put in place. Work files not committed are removed.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The work file to write in place of target. Raises FileException when
    // the target exists and may not be replaced.
    std::string WorkFor(const std::string& target);
    // Flushes every work file to disk and renames it over its target; false,
    // with the work files removed, when any of that fails.
    bool Commit();

private:
    struct Entry {
        std::string target;
        std::string work;
        bool existed = false;
        unsigned mode = 0;
    };
    std::vector<Entry> entries_;
};

} // namespace base
