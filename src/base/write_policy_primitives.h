#pragma once
// The file system's calls the write policy is made of. The policy itself, its
// order of steps and its checks, is written once (write_policy.cpp) over this
// table; each platform half supplies the table (write_policy_posix.cpp,
// write_policy_win32.cpp), and what differs between platforms is a primitive
// or a named capability, never a step. Tests may run the policy over a table
// of their own (a recording stand-in of another platform's calls). Not for use
// above base/.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream.h"
#include "base/write_policy.h"

namespace base::platform {

// An open file, folder or lock of the platform: a descriptor on POSIX, a
// handle on Windows.
using Native = intptr_t;
inline constexpr Native kNoNative = -1;

// The error of a primitive: an error number (errno) when positive; on
// Windows a system error code without one, negated, so that the failure
// still names the system's own cause.
using Error = int;
FileException ErrorOf(Error error, const std::string& path);

// What a path names.
struct PathStatus {
    Error error = 0; // 0 when something is there; ENOENT when nothing is
    // Why it is no file to replace ("is a folder", "is a FIFO", "is a
    // symbolic link" for a link not followed); empty for a regular file.
    std::string refusal;
    bool folder = false;
    bool ownedByUser = false; // belongs to the user this program runs as
    FileIdentity identity;
};

// How a work file takes its target's place.
enum class Replace {
    any,       // whatever is there, or nothing
    nothing,   // only where there is no file: one that appeared stays
    lockedOne, // only the file locked: another one put there stays
};

class WritePrimitives {
public:
    virtual ~WritePrimitives() = default;

    // Capabilities.
    // Whether a work file can be made without a name in a folder and named
    // only for its move (a process killed meanwhile leaves nothing).
    virtual bool MakesUnnamedFiles() const = 0;
    // How often a move that another program's open handle refuses is tried
    // again (Windows replaces no file that is held open); 0 where none is.
    virtual int BusyMoveRetries() const = 0;
    // The separator the policy joins the names it makes with.
    virtual char Separator() const = 0;
    // The mode a staged file is opened in to be flushed.
    virtual DiskFile::Mode FlushMode() const = 0;

    // Paths.
    virtual Result ResolveLinks(const std::string& path, std::string& resolved) = 0;
    // What path names; followLink: a link at its end followed.
    virtual PathStatus Status(const std::string& path, bool followLink) = 0;
    // Why a name can never be a file whatever folder it stands in ("is a
    // device"); empty for a name that can.
    virtual std::string NameRefusal(const std::string& path) = 0;
    // Whether this user can make a file in folder.
    virtual bool CanCreateIn(const std::string& folder) = 0;

    // Files. attributesOf, when given, is the file whose owner, attributes
    // and permissions the new one takes before it holds a byte.
    virtual Error CreateExclusive(const std::string& path, const std::string* attributesOf,
                                  Native& file) = 0;
    // An unnamed file in folder; EOPNOTSUPP where the file system makes none.
    virtual Error CreateUnnamed(const std::string& folder, const std::string* attributesOf,
                                Native& file) = 0;
    // Gives the unnamed file open as file (its stream named streamPath) the name path.
    virtual Error NameUnnamed(Native file, const std::string& streamPath,
                              const std::string& path) = 0;
    virtual Native Duplicate(Native file) = 0;
    virtual void Close(Native file) = 0;
    virtual FileIdentity IdentityOfOpen(Native file) = 0;
    virtual Error WriteWhole(Native file, const char* bytes, size_t count) = 0;
    // The first bytes (at most max) of the regular file at path, its link
    // not followed, and the identity of the file they were read from.
    virtual Error ReadSmall(const std::string& path, size_t max, std::string& bytes,
                            FileIdentity& identity) = 0;
    // The stream over file, which it takes over whatever happens (raises as
    // AttachStream does).
    virtual std::unique_ptr<Stream> StreamOver(Native file, const std::string& path) = 0;
    // Starts putting the stream's bytes on the disk without waiting (a hint).
    virtual void StartWriteback(Stream& stream) = 0;
    // Puts the names in folder on the disk (the policy's last step); told
    // to a recorder as FileCall::Kind::syncFolder where it is done.
    virtual void FlushFolder(const std::string& folder) = 0;

    // Locks, never waited for: EWOULDBLOCK when another holder has it.
    // The lock of a file being saved in place; locked: the file's identity.
    virtual Error LockFile(const std::string& path, Native& lock, FileIdentity& locked) = 0;
    // The lock of a folder: exclusive, or shared with other readers. EACCES:
    // a folder this user cannot lock (it is then written unlocked).
    virtual Error LockFolder(const std::string& folder, bool exclusive, Native& lock) = 0;
    virtual void Unlock(Native lock) = 0;

    // Names. The path for the moves below; raises std::bad_alloc.
    virtual SystemPath Prepare(const std::string& path) = 0;
    // Moves from into to's place, as replace says; targetExists: there was a
    // file at to when the write began; locked: with Replace::lockedOne, the
    // file that must be the one replaced. changed: another file was found
    // there and left in place. Allocates nothing.
    virtual Error Move(const SystemPath& from, const SystemPath& to, Replace replace,
                       bool targetExists, const FileIdentity& locked, bool& changed) = 0;
    // Removes the file or the empty folder at path; the forms of a prepared
    // path allocate nothing.
    virtual Error Remove(const std::string& path) = 0;
    virtual Error RemovePrepared(const SystemPath& path) = 0;
    virtual Error RemoveFolder(const std::string& path) = 0;
    virtual Error RemoveFolderPrepared(const SystemPath& path) = 0;
    // Makes a new folder; name ends with six characters that are replaced by
    // a unique suffix in place (its length stays).
    virtual Error MakeUniqueFolder(std::string& name) = 0;
    // The names in folder, without "." and "..".
    virtual std::vector<std::string> List(const std::string& folder) = 0;

    virtual int64_t NowNs() = 0;
    virtual void RandomBytes(unsigned char* bytes, size_t count) = 0;
};

// The table the policy runs over: the platform's own unless a test put
// another in its place.
WritePrimitives& Primitives();
WritePrimitives& NativePrimitives();
// Returns the table in place before; null puts the platform's own back.
WritePrimitives* SetPrimitivesForTesting(WritePrimitives* primitives);

} // namespace base::platform
