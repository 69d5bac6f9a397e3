#pragma once
// Path splitting and joining, file queries, temporary files and wildcard search.
// Paths are UTF-8. On POSIX the drive part is always empty and '/' the one
// separator; on Windows a path may start with a drive ("C:") or a share
// ("\\server\share"), '/' and '\' both separate folders, and names compare
// without regard to case.

#include <string>
#include <vector>

namespace base {

struct PathParts {
    std::string drive;     // "C:" or "\\server\share" on Windows; empty on POSIX
    std::string directory; // with its trailing separator, empty when the path has none
    std::string name;      // file name without extension
    std::string extension; // with its dot, empty when there is none
};

PathParts SplitPath(const std::string& path);
std::string MakePath(const std::string& drive, const std::string& directory,
                     const std::string& name, const std::string& extension);
// The folder of a path (with its drive) with its trailing separator, or empty.
std::string FolderOf(const std::string& path);
// The file name with extension, without its folder.
std::string FileNameOf(const std::string& path);

// Absolute and lexically normalised ("." and ".." folded, doubled separators
// removed; on Windows through GetFullPathNameW, with '\' as separator).
std::string MakeAbsolute(const std::string& path);
// Whether two absolute paths name the same place by their spelling: byte for
// byte on POSIX, without regard to case on Windows.
bool SamePath(const std::string& a, const std::string& b);

// A path made absolute with its symbolic links followed one component after
// the other, as the kernel follows them, and under the kernel's rule for
// shared folders: a link in a sticky folder that every user may write is
// followed only when it belongs to this user or to the folder's owner, so
// that nobody can plant one there for another user to follow. A component
// that does not exist ends the following; the rest is joined lexically.
struct LinkWalk {
    std::string resolved;
    // The link the rule refused, where the walk stopped (resolved then ends
    // with it and the components after it); empty when none was.
    std::string refusedLink;
    bool loop = false; // more than 40 links; resolved is where the walk stopped
};
LinkWalk WalkLinks(const std::string& path);
inline constexpr char kSharedFolderLinkCause[] =
    "is a link in a shared folder that another user made";

bool FileExists(const std::string& path);
// What a path names, links followed: nothing (error, when given, tells why:
// ENOENT for a missing file), a folder, or something else.
enum class PathKind { none, folder, other };
PathKind KindOf(const std::string& path, int* error = nullptr);
// Whether the path names anything, a link itself counted (lstat on POSIX).
bool PathExists(const std::string& path);
// Creates a folder (POSIX: with mode less the umask); 0 or the error number.
int MakeFolder(const std::string& path, unsigned mode = 0777);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);
// Not writable by this user. For the superuser, who may write anything, a file
// without any write permission bit counts as read-only.
bool IsReadOnly(const std::string& path);
bool RemoveFile(const std::string& path);

// Creates a new, empty, uniquely named file in the system's temporary folder,
// safely (no race with another program), and returns its path; empty on failure.
std::string CreateTempFile(const std::string& prefix);
std::string TempFolder();
// An unnamed file in the temporary folder, open for reading and writing, of
// which nothing outlives the process however it ends (O_TMPFILE, or a named
// file removed at once; FILE_FLAG_DELETE_ON_CLOSE on Windows). Returns its
// descriptor, or -1 with error set.
int CreateUnnamedTempFile(int& error);

// The files matching a pattern such as "/dir/name*.ext" ('*' and '?' in the
// file name part only), as full paths, sorted by name in byte order.
std::vector<std::string> FindFiles(const std::string& pattern);
// '*' matches any run of bytes, '?' any one byte; everything else matches itself.
bool WildcardMatch(const std::string& pattern, const std::string& text);

// True when name can stand as a plain file name inside a folder: not empty,
// not "." or "..", and without a path separator or a zero byte (on Windows
// also without the characters its names refuse, such as ':' and '*').
bool IsPlainFileName(const std::string& name);

// True when name (a file name, without folder) is one that Windows gives to a
// device in every folder: CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$,
// in any letter case and with any extension ("nul.txt"). Such a name opens the
// device there, never a file; on every platform it is refused where a name must
// stand for the same file on both (the part files of a description).
bool IsDeviceFileName(const std::string& name);
inline constexpr char kDeviceNameCause[] =
    "is a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), whatever its extension";

// A path as one word of the system's command shell, for a command the user is
// told to run: as it is when plain, else quoted (single quotes for a POSIX
// shell, double quotes for cmd.exe).
std::string ShellWord(const std::string& path);

} // namespace base
