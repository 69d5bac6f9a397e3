// The write policy's sequence, once for every platform: resolve and check the
// target, check the sources, stage, write, flush, check the target's identity
// under its lock, move into place, flush the folder, put sets in place in
// order, and remove what a killed writer left once its mark proves it ours.
// Every call on the file system goes through the platform's primitives
// (write_policy_primitives.h).

#include "base/write_policy.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "base/cleanup.h"
#include "base/file_view.h"
#include "base/path.h"
#include "base/text.h"
#include "base/write_policy_primitives.h"

namespace base {

namespace platform {

namespace {
WritePrimitives*& Installed() {
    static WritePrimitives* installed = nullptr;
    return installed;
}
} // namespace

WritePrimitives& Primitives() {
    return Installed() ? *Installed() : NativePrimitives();
}

WritePrimitives* SetPrimitivesForTesting(WritePrimitives* primitives) {
    WritePrimitives* previous = Installed();
    Installed() = primitives;
    return previous;
}

} // namespace platform

namespace {

using platform::kNoNative;
using platform::Native;
using platform::Primitives;
using platform::Replace;

std::function<int(const std::string&)>& RenameFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

Result Failed(platform::Error error, const std::string& path) {
    return Result::FromException(platform::ErrorOf(error, path));
}

// A failure of the work or staged file at internal, said of the target the
// user chose.
Result ForTarget(Result result, const std::string& internal, const std::string& target) {
    if (!result && (result.Path().empty() || result.Path() == internal))
        return Result::Failure(result.Cause(), target);
    return result;
}

// Closes a primitive's file or lock at the end of its scope.
struct Owned {
    Native native = kNoNative;
    bool lock = false;
    Owned() = default;
    Owned(Native n, bool isLock) : native(n), lock(isLock) {}
    ~Owned() { Reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    void Reset() {
        if (native != kNoNative) {
            if (lock)
                Primitives().Unlock(native);
            else
                Primitives().Close(native);
        }
        native = kNoNative;
    }
};

// The names of staging folders, ".kelman-Ab12Cd", where work files are named.
constexpr char kStagingPrefix[] = ".kelman-";
// The mark a staging folder holds from its creation on: a file that names its
// own device and inode (volume and file id), which no copy shares, and a
// random token. Where the system makes unnamed files it is written complete
// before the folder exists and linked into it at once.
constexpr char kMarkerName[] = "marker";
constexpr char kMarkerHead[] = "kelman staging folder\n";
// A file a set's staging folder gets just before the first of its moves: a
// staging folder left with it was ended between its set's first move and its
// last one, so that the set in place is part new, part as it was.
constexpr char kMovingName[] = "moving";
constexpr size_t kTokenLength = 32;
// A leftover younger than this may belong to a writer that has just created
// it and not yet locked it.
constexpr int64_t kStaleAfterNs = 2'000'000'000;

bool IsSuffixChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether name is prefix and six suffix characters.
bool IsOurName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix))
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i)
        if (!IsSuffixChar(name[i]))
            return false;
    return true;
}

// The names a staging folder holds: its mark and the staged files 0, 1, ...
bool IsStagedName(const std::string& name) {
    if (name == kMarkerName)
        return true;
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// A random token for a mark.
std::string MarkToken() {
    unsigned char bytes[kTokenLength / 2];
    Primitives().RandomBytes(bytes, sizeof bytes);
    std::string token;
    for (unsigned char b : bytes)
        token += Format("%02x", b);
    return token;
}

// The mark's text for the file of identity id, into text; its length, or 0.
// Without allocating, so that it can stand between a folder's creation and
// its mark.
size_t MarkText(const FileIdentity& id, const std::string& token, char (&text)[160]) {
    if (!id.exists)
        return 0;
    const int n = std::snprintf(text, sizeof text, "%s%llu:%llu\n%s\n", kMarkerHead,
                                static_cast<unsigned long long>(id.device),
                                static_cast<unsigned long long>(id.inode), token.c_str());
    return n > 0 && static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : 0;
}

// Writes the mark with token into the file open as file, which it names.
platform::Error WriteMark(Native file, const std::string& token) {
    char text[160];
    const size_t n = MarkText(Primitives().IdentityOfOpen(file), token, text);
    return n == 0 ? EIO : Primitives().WriteWhole(file, text, n);
}

// Whether the folder at path holds the mark of a staging folder.
bool IsMarkedAsOurs(const std::string& marker) {
    std::string text;
    FileIdentity id;
    if (Primitives().ReadSmall(marker, 256, text, id) != 0)
        return false;
    char expected[160];
    const size_t n = MarkText(id, std::string(kTokenLength, '0'), expected);
    const size_t head = n - kTokenLength - 1;
    if (n == 0 || text.size() != n || text.compare(0, head, expected, head) || text.back() != '\n')
        return false;
    for (size_t i = head; i < head + kTokenLength; ++i)
        if (!std::strchr("0123456789abcdef", text[i]))
            return false;
    return true;
}

} // namespace

// A private folder of ours beside the targets in targetFolder, where work
// files get their names: registered for removal on a signal, locked while its
// writer lives and marked as ours, so that a later write can tell what a
// killed writer left. Removed with what it holds when it goes out of scope.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() { Remove(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    Result Create(const std::string& targetFolder) {
        platform::WritePrimitives& p = Primitives();
        // The names and the token are made whole before the folder is:
        // nothing that could fail comes between the folder's creation and its
        // registration and mark.
        std::string name = targetFolder + kStagingPrefix + "XXXXXX";
        std::string marker = name + p.Separator() + kMarkerName;
        platform::SystemPath folderPath = p.Prepare(name);
        platform::SystemPath markerPath = p.Prepare(marker);
        platform::SystemPath firstPath = p.Prepare(name + p.Separator() + "0");
        platform::SystemPath movingPath = p.Prepare(name + p.Separator() + kMovingName);
        const std::string token = MarkToken();
        Owned prepared;
        if (p.MakesUnnamedFiles() && p.CreateUnnamed(targetFolder, nullptr, prepared.native) == 0 &&
            WriteMark(prepared.native, token) != 0)
            prepared.Reset();
        platform::Error error = 0;
        {
            SignalDeferral defer;
            if (platform::Error made = p.MakeUniqueFolder(name))
                return Failed(made, targetFolder);
            const char* suffix = name.data() + name.size() - 6;
            std::memcpy(marker.data() + name.size() - 6, suffix, 6);
            PutSuffix(folderPath, suffix, 0);
            PutSuffix(markerPath, suffix, 1 + std::strlen(kMarkerName));
            PutSuffix(firstPath, suffix, 2);
            PutSuffix(movingPath, suffix, 1 + std::strlen(kMovingName));
            cleanup_ = CleanupEntry(name, CleanupEntry::Kind::folder);
            if (!cleanup_.Registered()) {
                p.RemoveFolderPrepared(folderPath);
                return Result::Failure(kCleanupTableFullCause, targetFolder);
            }
            // From here on the folder is this object's to remove, whatever fails.
            path_ = std::move(name);
            marker_ = std::move(marker);
            folder_ = std::move(folderPath);
            markerPath_ = std::move(markerPath);
            first_ = std::move(firstPath);
            moving_ = std::move(movingPath);
            try {
                if (prepared.native != kNoNative) {
                    error = p.NameUnnamed(prepared.native, {}, marker_);
                } else {
                    Native file = kNoNative;
                    error = p.CreateExclusive(marker_, nullptr, file);
                    if (error == 0) {
                        error = WriteMark(file, token);
                        p.Close(file);
                    }
                }
            } catch (const std::bad_alloc&) {
                Remove();
                throw;
            }
        }
        // The descriptor of the mark is no longer needed: a low limit of open
        // files leaves room for the lock.
        prepared.Reset();
        if (error == 0)
            error = p.LockFolder(path_, true, lock_);
        if (error != 0) {
            Remove();
            return Failed(error, targetFolder);
        }
        return {};
    }
    const std::string& Path() const { return path_; }
    // Says in the folder that the set's moves begin (see kMovingName).
    void MarkMoving() {
        platform::WritePrimitives& p = Primitives();
        Native file = kNoNative;
        if (p.CreateExclusive(path_ + p.Separator() + kMovingName, nullptr, file) == 0)
            p.Close(file);
    }
    // Removes the first staged file (0) when asked, the mark and the folder,
    // which goes only when nothing else is left in it. By the names made
    // beforehand, so that it allocates nothing and needs no descriptor.
    void Remove(bool withFirst = true) noexcept {
        if (path_.empty())
            return;
        platform::WritePrimitives& p = Primitives();
        if (withFirst)
            p.RemovePrepared(first_);
        p.RemovePrepared(moving_);
        p.RemovePrepared(markerPath_);
        p.RemoveFolderPrepared(folder_);
        cleanup_.Release();
        if (lock_ != kNoNative)
            p.Unlock(lock_);
        lock_ = kNoNative;
        path_.clear();
    }

private:
    // The six characters of a made folder's name into the prepared path
    // whose last fromEnd characters follow them.
    static void PutSuffix(platform::SystemPath& at, const char* suffix, size_t fromEnd) {
        for (size_t i = 0; i < 6; ++i) {
            at.path[at.path.size() - fromEnd - 6 + i] = suffix[i];
            if (!at.wide.empty())
                at.wide[at.wide.size() - fromEnd - 6 + i] = static_cast<wchar_t>(suffix[i]);
        }
    }

    std::string path_, marker_;
    platform::SystemPath folder_, markerPath_, first_, moving_;
    CleanupEntry cleanup_;
    Native lock_ = kNoNative;
};

namespace {

std::vector<std::string>& WriteNotices() {
    static std::vector<std::string> notices;
    return notices;
}

// Removes the staging folders of writers that were killed (SIGKILL, a power
// cut): folders of our names in folder that this user owns, that nobody holds
// locked, that are not brand new, that this process is not writing in, and
// whose mark proves them ours. Of what they hold only the staged files and
// the mark go; anything else stays, and the folder with it.
void RemoveLeftovers(const std::string& folder) {
    platform::WritePrimitives& p = Primitives();
    const int64_t staleBefore = p.NowNs() - kStaleAfterNs;
    for (const std::string& name : p.List(folder)) {
        if (!IsOurName(name, kStagingPrefix))
            continue;
        const std::string path = folder + name;
        const platform::PathStatus st = p.Status(path, false);
        if (st.error != 0 || !st.folder || !st.ownedByUser ||
            st.identity.modifiedNs >= staleBefore || IsRegisteredForCleanup(path))
            continue;
        Owned lock;
        lock.lock = true;
        if (p.LockFolder(path, true, lock.native) != 0 || lock.native == kNoNative)
            continue;
        const std::string marker = path + p.Separator() + kMarkerName;
        if (!IsMarkedAsOurs(marker))
            continue;
        bool others = false, moving = false;
        for (const std::string& entry : p.List(path)) {
            if (entry == kMarkerName)
                continue;
            if (entry == kMovingName) {
                moving = p.Remove(path + p.Separator() + entry) == 0;
                continue;
            }
            const std::string staged = path + p.Separator() + entry;
            const platform::PathStatus file = p.Status(staged, false);
            if (IsStagedName(entry) && file.error == 0 && file.refusal.empty())
                p.Remove(staged);
            else
                others = true;
        }
        if (!others) {
            p.Remove(marker);
            p.RemoveFolder(path);
        }
        if (moving)
            WriteNotices().push_back(
                "an earlier export into " + (folder.empty() ? std::string(".") : folder) +
                " was ended while it put its files in place: the files it had moved are new, "
                "the others are as they were; run it again to put the whole set in place");
    }
}

// The folder a resolved path lies in, or why it cannot take a file.
Result CheckFolder(const std::string& path, const std::string& target) {
    const std::string folder = FolderOf(path);
    const platform::PathStatus st = Primitives().Status(folder.empty() ? "." : folder, true);
    if (st.error == ENOENT)
        return Result::Failure("folder does not exist", target);
    if (st.error != 0)
        return Failed(st.error, target);
    if (!st.folder)
        return Result::Failure("a part of the path is not a folder", target);
    return {};
}

// Whether the resolved path lies in the folder (resolved, with its trailing
// separator): its own folder is that folder, compared as the system compares
// names. A folder below it, or one whose name merely begins the same, is not.
bool LiesIn(const std::string& path, const std::string& folder) {
    return SamePath(FolderOf(path), folder);
}

// Resolves target's links into path and checks that it may be written there.
Result ResolveTarget(const std::string& target, const WriteGuard& guard, std::string& path) {
    if (Result resolved = Primitives().ResolveLinks(target, path); !resolved)
        return resolved;
    if (!guard.within.empty() && !LiesIn(path, guard.within))
        return Result::Failure(kOutsideFolderCause, target);
    return {};
}

// Whether an existing file at path may be replaced; exists tells whether there
// is one.
Result CheckTarget(const std::string& path, const std::string& target, const WriteGuard& guard,
                   bool& exists) {
    platform::WritePrimitives& p = Primitives();
    exists = false;
    for (const std::string* name : {&path, &target})
        if (std::string refusal = p.NameRefusal(*name); !refusal.empty())
            return Result::Failure(refusal, target);
    const std::string name = FileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        return Result::Failure("is a folder", target);
    if (Result folder = CheckFolder(path, target); !folder)
        return folder;
    const platform::PathStatus st = p.Status(path, false);
    if (st.error == ENOENT)
        return {};
    if (st.error != 0)
        return Failed(st.error, target);
    exists = true;
    if (!st.refusal.empty())
        return Result::Failure(st.refusal, target);
    if (IsReadOnly(path))
        return Result::Failure(kReadOnlyCause, target);
    for (const FileIdentity& kept : guard.protect)
        if (st.identity.SameFile(kept))
            return Result::Failure(kOpenImageCause, target);
    return {};
}

// The file target names, its links resolved, checked as a target of guard.
Result CheckedTarget(const std::string& target, const WriteGuard& guard, std::string& path,
                     bool& exists) {
    if (Result resolved = ResolveTarget(target, guard, path); !resolved)
        return resolved;
    return CheckTarget(path, target, guard, exists);
}

// Bytes taken from a file that changed under its view are no copy of it.
Result CheckSources(const WriteGuard& guard) {
    for (const std::shared_ptr<FileView>& view : guard.sources)
        if (Result unchanged = view->CheckUnchanged(); !unchanged)
            return unchanged;
    return {};
}

// Runs write over the stream and, when asked, puts the bytes on the disk; the
// stream is closed either way.
Result WriteAndFlush(Stream& stream, const WriteFunction& write, bool flush = true) {
    Result result;
    try {
        result = write(stream);
        if (result) {
            if (flush)
                stream.Flush();
            stream.Close();
        }
    } catch (const FileException& e) {
        result = Result::FromException(e);
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (!result)
        stream.Abort();
    return result;
}

// The stream over a file just made, which it takes over; a failure is said of target.
Result StreamOver(Native file, const std::string& path, const std::string& target,
                  std::unique_ptr<Stream>& stream) {
    try {
        stream = Primitives().StreamOver(file, path);
    } catch (const FileException& e) {
        return ForTarget(Result::FromException(e), path, target);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(target);
    }
    return {};
}

// Moves from into to's place through the test hook first; a move that
// another program's open handle refuses is tried again as the platform asks,
// each time after check, so that a version another program put in place
// meanwhile is found, never replaced.
template <typename Check>
Result MoveIntoPlace(const std::string& fromPath, const std::string& toPath,
                     const std::string& target, Replace replace, bool targetExists,
                     const FileIdentity& locked, const Check& check) {
    platform::WritePrimitives& p = Primitives();
    platform::SystemPath from, to;
    try {
        from = p.Prepare(fromPath);
        to = p.Prepare(toPath);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(target);
    }
    for (int attempt = 0;; ++attempt) {
        platform::Error error = 0;
        bool changed = false;
        {
            // From the last check of the target to the move, no signal.
            SignalDeferral defer;
            if (Result checked = check(); !checked)
                return checked;
            if (RenameFault())
                error = RenameFault()(toPath);
            if (error == 0)
                error = p.Move(from, to, replace, targetExists, locked, changed);
        }
        if ((error == EACCES || error == EBUSY) && attempt < p.BusyMoveRetries()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            continue;
        }
        if (changed || (error == EEXIST && replace == Replace::nothing))
            return Result::Failure(kChangedCause, target);
        if (error)
            return Failed(error, target);
        return {};
    }
}

// Holds the lock of a file being saved in place.
class TargetLock {
public:
    // Locks the file at path and checks that it is still the expected version.
    Result Acquire(const std::string& path, const std::string& target,
                   const std::optional<FileIdentity>& expected) {
        lock_.lock = true;
        if (platform::Error error = Primitives().LockFile(path, lock_.native, locked_)) {
            if (error == EWOULDBLOCK)
                return Result::Failure(kBeingSavedCause, target);
            return Failed(error, target);
        }
        return Check(path, target, expected);
    }
    // Whether the name still leads to the file locked (another save may have
    // put a new file in its place meanwhile) and that file is still the
    // expected version.
    Result Check(const std::string& path, const std::string& target,
                 const std::optional<FileIdentity>& expected) const {
        const platform::PathStatus named = Primitives().Status(path, false);
        if (named.error != 0 || !locked_.SameFile(named.identity))
            return Result::Failure(kChangedCause, target);
        if (expected && !(named.identity == *expected))
            return Result::Failure(kChangedCause, target);
        return {};
    }
    const FileIdentity& Locked() const { return locked_; }

private:
    Owned lock_;
    FileIdentity locked_;
};

// The work file of a single file: an unnamed file in the target's folder where
// the file system makes one, which gets a name in a staging folder only in
// the moment before it is moved over the target (a process killed outright
// meanwhile leaves nothing); else a file created in a staging folder.
struct WorkFile {
    Native file = kNoNative;
    std::string stream; // the path its stream bears
    std::string path;   // staging/0, once there is a staging folder
    bool unnamed = false;
    StagingFolder staging;

    Result Stage(const std::string& folder, const std::string& target) {
        try {
            if (Result staged = staging.Create(folder); !staged)
                return ForTarget(staged, folder, target);
            path = staging.Path() + Primitives().Separator() + "0";
        } catch (const std::bad_alloc&) {
            return Result::OutOfMemory().WithPath(target);
        }
        return {};
    }

    Result Create(const std::string& target, const std::string& at, bool exists) {
        platform::WritePrimitives& p = Primitives();
        const std::string folder = FolderOf(at);
        const std::string* attributesOf = exists ? &at : nullptr;
        stream = at;
        if (p.MakesUnnamedFiles()) {
            const platform::Error error =
                p.CreateUnnamed(folder.empty() ? "." : folder, attributesOf, file);
            if (error == 0) {
                unnamed = true;
                return {};
            }
            if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
                return Failed(error, target);
        }
        if (Result staged = Stage(folder, target); !staged)
            return staged;
        // Named before the file exists: nothing allocates after its creation.
        stream = path;
        if (platform::Error error = p.CreateExclusive(path, attributesOf, file))
            return Failed(error, target);
        return {};
    }
};

} // namespace

Result CheckReplaceable(const std::string& target, const WriteGuard& guard) {
    std::string path;
    bool exists = false;
    if (Result check = CheckedTarget(target, guard, path, exists); !check)
        return check;
    // The work file is created beside the target.
    if (!Primitives().CanCreateIn(FolderOf(path)))
        return Result::Failure("the folder is not writable", target);
    return {};
}

Result ReplaceFile(const std::string& target, const WriteFunction& write, const WriteGuard& guard,
                   FileIdentity* written) {
    platform::WritePrimitives& p = Primitives();
    std::string path;
    bool exists = false;
    if (Result check = CheckedTarget(target, guard, path, exists); !check)
        return check;
    TargetLock lock;
    if (exists) {
        if (Result locked = lock.Acquire(path, target, guard.expected); !locked)
            return locked;
    } else if (guard.expected && guard.expected->exists) {
        return Result::Failure(kChangedCause, target);
    }

    WorkFile work;
    if (Result created = work.Create(target, path, exists); !created)
        return created;
    // A second handle of the work file outlives the stream, which closes
    // before the move: an unnamed one is named through it, and the identity
    // of what was written is read through it once it is in place.
    Owned keep(p.Duplicate(work.file), false);
    std::unique_ptr<Stream> stream;
    if (Result opened = StreamOver(work.file, work.stream, target, stream); !opened)
        return opened;
    Result result = WriteAndFlush(*stream, write);
    stream.reset();
    if (result && keep.native == kNoNative)
        result = Result::FromException(FileException::FromErrno(EMFILE, target));
    // What comes after the move cannot fail: the names it needs are made first.
    std::string folder;
    try {
        folder = FolderOf(path);
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result && work.unnamed) {
        result = work.Stage(folder, target);
        if (result)
            if (platform::Error error = p.NameUnnamed(keep.native, work.stream, work.path))
                result = Failed(error, target);
    }
    // A view of the file about to be replaced lets go of it, its bytes kept:
    // Windows replaces no file that a view holds.
    if (result && exists)
        for (const std::shared_ptr<FileView>& view : guard.sources)
            if (view->IsViewOf(lock.Locked()))
                view->ReleaseFile();
    if (result) {
        const Replace replace = !guard.expected ? Replace::any
                                : exists        ? Replace::lockedOne
                                                : Replace::nothing;
        result = MoveIntoPlace(work.path, path, target, replace, exists, lock.Locked(), [&] {
            Result checked;
            if (exists)
                checked = lock.Check(path, target, guard.expected);
            else if (guard.expected && p.Status(path, false).error != ENOENT)
                checked = Result::Failure(kChangedCause, target);
            return checked ? CheckSources(guard) : checked;
        });
    }
    if (!result) {
        // What is left in the staging folder (the work file of a failure)
        // goes with it; the kept handle first, which would hold it.
        keep.Reset();
        work.staging.Remove();
        return ForTarget(result, work.stream, target);
    }
    work.staging.Remove();
    p.FlushFolder(folder);
    if (written) {
        // The file now under the target's name, which the kept handle proves
        // to be the one written (the identity a query of the name gives, as
        // the next save's check asks for it).
        const FileIdentity fresh = p.IdentityOfOpen(keep.native);
        *written = fresh;
        try {
            const FileIdentity named = p.Status(path, false).identity;
            if (named.inode == fresh.inode && named.size == fresh.size)
                *written = named;
        } catch (const std::bad_alloc&) {
        }
    }
    keep.Reset();
    try {
        RemoveLeftovers(folder);
    } catch (const std::bad_alloc&) {
        // The leftovers wait for the next write; this one is done.
    }
    return {};
}

SetLock::~SetLock() {
    if (lock_ != platform::kNoNative)
        Primitives().Unlock(lock_);
}

Result SetLock::Acquire(const std::string& folder, bool exclusive, const std::string& what) {
    // A commit or a read of a set takes a fraction of a second; what holds
    // the lock for longer is a program that does not let go.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const platform::Error error =
            Primitives().LockFolder(folder.empty() ? "." : folder, exclusive, lock_);
        if (error == 0 || error == EACCES)
            return {};
        if (error != EWOULDBLOCK)
            return Failed(error, what);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Result::Failure(kSetBusyCause, what);
}

FileSet::FileSet(WriteGuard guard) : guard_(std::move(guard)) {}

FileSet::~FileSet() {
    RemoveStaged();
}

void FileSet::RemoveStaged() {
    if (!committed_)
        for (const Entry& e : entries_)
            Primitives().RemovePrepared(e.staged);
    for (Staging& s : stagings_)
        s.folder->Remove(false);
    stagings_.clear();
    entries_.clear();
}

Result FileSet::StagingFor(const std::string& targetFolder, std::string& folder) {
    for (const Staging& s : stagings_)
        if (SamePath(s.targetFolder, targetFolder)) {
            folder = s.folder->Path();
            return {};
        }
    try {
        RemoveLeftovers(targetFolder);
        auto staging = std::make_shared<StagingFolder>();
        if (Result created = staging->Create(targetFolder); !created)
            return created;
        folder = staging->Path();
        stagings_.push_back({targetFolder, std::move(staging)});
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory();
    }
    return {};
}

Result FileSet::Add(const std::string& target, const WriteFunction& write, bool description) {
    platform::WritePrimitives& p = Primitives();
    Entry entry;
    entry.target = target;
    if (Result resolved = ResolveTarget(target, guard_, entry.path); !resolved)
        return resolved;
    entry.description = description;
    for (const Entry& e : entries_)
        if (SamePath(e.path, entry.path))
            return Result::Failure("two files of the set have one name", target);
    bool exists = false;
    if (Result check = CheckTarget(entry.path, target, guard_, exists); !check)
        return check;
    std::string folder;
    if (Result staging = StagingFor(FolderOf(entry.path), folder); !staging)
        return ForTarget(staging, FolderOf(entry.path), target);
    // Staged under a short name of its own: a target name at the limit of
    // the file system takes no longer work name.
    try {
        entry.staged = p.Prepare(folder + p.Separator() + std::to_string(entries_.size()));
        entries_.reserve(entries_.size() + 1);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(target);
    }
    const std::string staged = entry.staged.path;
    Native file = kNoNative;
    if (platform::Error error = p.CreateExclusive(staged, exists ? &entry.path : nullptr, file))
        return Failed(error, target);
    entries_.push_back(std::move(entry));
    std::unique_ptr<Stream> stream;
    if (Result opened = StreamOver(file, staged, target, stream); !opened)
        return opened;
    // Flushed with the others in Commit.
    if (Result result = WriteAndFlush(*stream, write, false); !result)
        return ForTarget(result, staged, target);
    return {};
}

Result FileSet::FlushStaged() {
    // The writeback of every file is started before the first is waited
    // for, so that the disk takes them together rather than one flush after
    // the other; each is then on the disk before anything is moved.
    // Each file is opened once for both.
    platform::WritePrimitives& p = Primitives();
    std::vector<std::unique_ptr<Stream>> staged;
    size_t i = 0;
    try {
        staged.reserve(entries_.size());
        for (; i < entries_.size(); ++i) {
            staged.push_back(OpenStream(entries_[i].staged.path, p.FlushMode()));
            p.StartWriteback(*staged.back());
        }
        for (i = 0; i < entries_.size(); ++i) {
            staged[i]->Flush();
            staged[i]->Close();
        }
    } catch (const FileException& error) {
        return ForTarget(Result::FromException(error), entries_[i].staged.path, entries_[i].target);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory().WithPath(i < entries_.size() ? entries_[i].target : "");
    }
    return {};
}

Result FileSet::Commit() {
    platform::WritePrimitives& p = Primitives();
    Result result = FlushStaged();
    // Two commits into one folder, or a commit and a read of the set, never
    // interleave.
    std::vector<std::unique_ptr<SetLock>> locks;
    // The names are made before the first move: nothing between the first and
    // the last one allocates.
    std::vector<platform::SystemPath> targets;
    try {
        for (const Entry& e : entries_)
            targets.push_back(p.Prepare(e.path));
        for (size_t i = 0; result && i < stagings_.size(); ++i) {
            const Staging& s = stagings_[i];
            locks.push_back(std::make_unique<SetLock>());
            const std::string& what = entries_.empty() ? s.targetFolder : entries_.back().target;
            if (result = locks.back()->Acquire(s.targetFolder, true, what); !result)
                break;
        }
    } catch (const std::bad_alloc&) {
        result = Result::OutOfMemory();
    }
    if (result)
        result = CheckSources(guard_);
    if (result) {
        // No signal may end the process between the first and the last move.
        SignalDeferral defer;
        const FileIdentity none;
        // The staging folders say that the moves begin: a kill from here to
        // the last move leaves a set part new (or without its description).
        for (const Staging& s : stagings_)
            s.folder->MarkMoving();
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].description) {
                if (platform::Error error = p.RemovePrepared(targets[i]); error == 0)
                    RecordFileCall(FileCall::Kind::unlink, entries_[i].path);
                else if (error != ENOENT) {
                    result = Failed(error, entries_[i].target);
                    break;
                }
            }
        for (int pass = 0; pass < 2 && result; ++pass)
            for (size_t i = 0; i < entries_.size(); ++i) {
                Entry& e = entries_[i];
                if (e.description != (pass == 1) || e.staged.path.empty())
                    continue;
                platform::Error error = RenameFault() ? RenameFault()(e.path) : 0;
                bool changed = false;
                if (error == 0)
                    error = p.Move(e.staged, targets[i], Replace::any, false, none, changed);
                if (error) {
                    result = Failed(error, e.target);
                    break;
                }
                e.staged.path.clear();
            }
        for (const Staging& s : stagings_)
            p.FlushFolder(s.targetFolder);
    }
    // What was moved stays; what was not is removed with the staging folders.
    for (const Entry& e : entries_)
        if (!e.staged.path.empty())
            p.RemovePrepared(e.staged);
    committed_ = true;
    RemoveStaged();
    return result;
}

std::vector<std::string> TakeWriteNotices() {
    std::vector<std::string> taken;
    taken.swap(WriteNotices());
    return taken;
}

void SetRenameFaultForTesting(std::function<int(const std::string& to)> fault) {
    RenameFault() = std::move(fault);
}

} // namespace base
