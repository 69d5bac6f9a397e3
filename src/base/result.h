#pragma once
// The outcome of an operation that can fail: success, or a failure that holds
// its cause (and the path it concerns, where there is one), so that every face
// of the program can tell the user why.

#include <string>
#include <utility>

namespace base {

class FileException;

// The cause of an allocation failure, whatever operation it ends.
inline constexpr char kOutOfMemoryCause[] = "Out of memory.";

class [[nodiscard]] Result {
public:
    // Success.
    Result() = default;

    static Result Failure(std::string cause, std::string path = {}) {
        Result r;
        r.failed_ = true;
        r.cause_ = std::move(cause);
        r.path_ = std::move(path);
        return r;
    }
    static Result OutOfMemory() { return Failure(kOutOfMemoryCause); }
    // The cause and path of a stream error.
    static Result FromException(const FileException& error);

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // Empty on success; a short text such as "disk full" or
    // "line 2: string of 256 bytes, at most 255".
    const std::string& Cause() const { return cause_; }
    const std::string& Path() const { return path_; }

    // Names the path the failure concerns, unless it names one already.
    Result& WithPath(const std::string& path) & {
        if (failed_ && path_.empty())
            path_ = path;
        return *this;
    }
    Result&& WithPath(const std::string& path) && { return std::move(WithPath(path)); }

private:
    bool failed_ = false;
    std::string cause_;
    std::string path_;
};

} // namespace base
