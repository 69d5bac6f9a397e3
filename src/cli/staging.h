#pragma once
// Exports that write several files, or one that must never be seen half
// written, run into a private folder beside their target; only a complete
// export is moved into place, and a failed one leaves nothing behind.

#include <string>
#include <vector>

namespace kelman {

class StagingFolder {
public:
    // Creates the private folder in the folder of target; Ok() tells whether that worked.
    explicit StagingFolder(const std::string& target);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool Ok() const { return !folder_.empty(); }
    // Why the folder could not be created.
    const std::string& Cause() const { return cause_; }
    // The path inside the private folder that stands in for target.
    const std::string& StandIn() const { return standIn_; }
    // Moves every file written into the private folder to the target's folder,
    // replacing files of the same names, but never a file of keep (the image
    // the export was made from). False (with Cause) when a move fails or
    // would replace one of keep.
    bool Commit(const std::vector<std::string>& keep);

private:
    void RemoveAll();

    std::string targetFolder_;
    std::string folder_;
    std::string standIn_;
    std::string cause_;
};

// Texts of the image are single bytes; JSON wants UTF-8: 0x80 to 0xFF become
// the code points U+0080 to U+00FF.
std::string Latin1ToUtf8(const std::string& bytes);

} // namespace kelman
