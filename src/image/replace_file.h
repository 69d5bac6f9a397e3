#pragma once
// Writing a file so that the file under its name is at every instant either
// what it held before or the complete new contents: the bytes go to a work
// file beside it, which is flushed to disk and renamed over the target in one
// step, and the folder is flushed after.

#include <functional>
#include <optional>
#include <string>

#include "base/stream.h"

enum class ReplaceResult {
    replaced,
    refused,    // the target exists and is a folder or not writable for this user
    openFailed, // the work file cannot be created; see the error
    failed,     // writing failed; the work file is gone, the target as it was
};

// The work file is created with the given mode, written by write, and put in
// the target's place keeping the target's permission bits.
ReplaceResult ReplaceFile(const std::string& target, const std::string& work, base::DiskFile::Mode mode,
                          const std::function<bool(base::Stream&)>& write,
                          std::optional<base::FileException>* openError = nullptr);
