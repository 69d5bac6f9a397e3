#pragma once
// The one way every file of the program is written. The bytes go to a work
// file created beside the target (unnamed where the file system can, else
// exclusively under a unique name, never through a link), which gets the
// target's owner, permission bits, ACL and extended attributes before it holds
// any data, is flushed to disk and renamed over the target; then the folder is
// flushed. The file under the target's name is therefore at every instant
// either what it held before or the complete new contents. Exports of several
// files stage them all in a private folder, marked as ours, and put them in
// place as a set under a lock on the folder; the staging folders of a writer
// that was killed outright are removed by a later write into that folder once
// their mark proves them ours. The sequence is written once
// (write_policy.cpp) over the platform's primitives (write_policy_primitives.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cleanup.h"
#include "base/result.h"
#include "base/stream.h"

namespace base {

class FileView;

// The path as the user named it, made absolute, with its symbolic links
// resolved: the file a link points to, in its real folder. A path that does
// not exist yet keeps its name inside its resolved folder. A link in a shared
// folder that another user made is not followed (WalkLinks).
std::string ResolveLinks(const std::string& path);
// ResolveLinks, failing where it stops: at a link in a shared folder that
// another user made (the failure names the link), or in a loop of links.
Result ResolveLinksChecked(const std::string& path, std::string& resolved);

// Which file a path names, and the version of it: size, time of the last
// change of its bytes, and time of the last change of the file itself (its
// bytes, its names or its attributes), which no program can set back, so that
// a rewrite that keeps the size and the modification time is still noticed. A
// system that keeps no change time leaves it 0.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    // The attributes a change time also follows: permission bits, owner,
    // group and link count (the attribute bits and link count on Windows).
    uint64_t attributes = 0;

    bool SameFile(const FileIdentity& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
    // The same version: the same file, size and modification time, and a
    // change time that moved only where the attributes changed with it (a
    // chmod, a link made or removed), which leave the bytes as they were.
    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modifiedNs == other.modifiedNs &&
               (changedNs == other.changedNs || attributes != other.attributes);
    }
};
FileIdentity IdentityOf(const std::string& path);
// The identity of the file open at fd: the version that was read through it.
FileIdentity IdentityOfOpenFile(int fd);

inline constexpr char kChangedCause[] =
    "The file was changed by another program since it was opened.";
inline constexpr char kBeingSavedCause[] = "another program is saving this file";
inline constexpr char kOpenImageCause[] = "would replace the open image";
inline constexpr char kReadOnlyCause[] = "is read-only";
inline constexpr char kOutsideFolderCause[] = "lies outside the description's folder";
inline constexpr char kSetBusyCause[] = "another program is writing or reading these files";

// What a write must find, and what it may never replace.
struct WriteGuard {
    // Files never to replace: the open image and the file it was opened from.
    std::vector<FileIdentity> protect;
    // Saving in place: the target must still be this version of the file. It
    // is locked from that check to the rename, so that two saves of one file
    // never interleave.
    std::optional<FileIdentity> expected;
    // When not empty: the folder (resolved, with its trailing '/') the target
    // must resolve into, links followed.
    std::string within;
    // Files whose mapped bytes the written ones may be made of: nothing is
    // put in place unless each is still as it was mapped (FileView), so that
    // bytes of a file changed meanwhile never reach the disk as a copy of it.
    std::vector<std::shared_ptr<FileView>> sources;
};

// Writes a file's contents into a stream positioned at its start.
using WriteFunction = std::function<Result(Stream&)>;

// Replaces the file at target (links written through) by what write writes.
// Refused, with nothing written: a target that exists and is not a regular
// file, one this user may not write, one of guard.protect, or, with
// guard.expected, a target that is no longer that version or is being saved
// by another program. On success, written (when given) is the new file's identity.
Result ReplaceFile(const std::string& target, const WriteFunction& write,
                   const WriteGuard& guard = {}, FileIdentity* written = nullptr);

// Whether ReplaceFile could replace or create target, asked before any work
// is done on its contents: the refusals of ReplaceFile that do not depend on
// the moment of the write, and a folder in which no file can be created.
Result CheckReplaceable(const std::string& target, const WriteGuard& guard = {});

// Files written as one set: each is staged in a private folder beside its
// target as it is added; Commit flushes them to disk together (the writeback
// of every one started before the first is waited for), takes the exclusive lock of each target
// folder (SetLock), removes the old description first, moves the other files
// into place, the description last, and flushes the folder, so that the
// folder holds the old complete set, or no description, or the new complete
// set, and two commits into one folder never interleave. Whatever is not
// committed is removed.
class StagingFolder;

namespace platform {
// A path as the system's calls take it (UTF-16 on Windows), made before a run
// of calls that nothing may cut halfway, a failed allocation included.
struct SystemPath {
    std::string path;
    std::wstring wide; // on Windows; empty elsewhere
};
} // namespace platform

class FileSet {
public:
    explicit FileSet(WriteGuard guard = {});
    ~FileSet();
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    // Checks the target as ReplaceFile does and writes the file into the
    // staging folder. The description, at most one, is the file that makes
    // the set whole for whoever reads it.
    Result Add(const std::string& target, const WriteFunction& write, bool description = false);
    Result Commit();

private:
    struct Staging {
        std::string targetFolder;
        std::shared_ptr<StagingFolder> folder;
    };
    struct Entry {
        std::string target; // as named
        std::string path;   // resolved
        platform::SystemPath staged;
        bool description = false;
    };
    Result StagingFor(const std::string& targetFolder, std::string& folder);
    // Every staged file flushed to disk.
    Result FlushStaged();
    void RemoveStaged();

    WriteGuard guard_;
    std::vector<Staging> stagings_;
    std::vector<Entry> entries_;
    bool committed_ = false;
};

// The lock a set of files in one folder is put in place under (exclusive) and
// read under (shared): an flock on the folder itself, waited for a few
// seconds at most. A folder this user cannot open for reading is not locked.
class SetLock {
public:
    SetLock() = default;
    ~SetLock();
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;
    // folder ends with '/' or is empty for the working folder; what names the
    // set in the failure.
    Result Acquire(const std::string& folder, bool exclusive, const std::string& what);

private:
    intptr_t lock_ = -1;
};

// For tests: asked before a file is renamed into place; an error number other
// than 0 makes that rename fail with it. An empty function removes the hook.
void SetRenameFaultForTesting(std::function<int(const std::string& to)> fault);

} // namespace base
