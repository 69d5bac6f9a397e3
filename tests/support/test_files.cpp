#include "support/test_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mount.h>
#include <sys/syscall.h>
#endif

#include "base/path.h"

namespace test {

namespace {

// Paths are UTF-8 here on every platform.
std::filesystem::path Native(const std::string& path) {
    // Built from a plain std::string, the path would be read in the active code page on Windows;
    // the char8_t form fixes it as UTF-8.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

} // namespace

TempDir::TempDir() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base::TempFolder() + "keltest-";
        // sizeof counts the closing NUL, so one is taken off to draw from the 62 letters and
        // digits alone.
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // Made new, as mkdtemp makes it: never a folder that was there.
        if (base::MakeFolder(name, 0700) == 0) {
            path_ = name;
            return;
        }
    }
    throw std::runtime_error("no temporary folder can be made");
}

TempDir::~TempDir() {
    // The error_code forms keep a failed removal from throwing out of the destructor; what cannot
    // be removed stays behind.
    std::error_code ec;
#ifdef _WIN32
    // Windows removes no file that bears the read-only attribute.
    for (std::filesystem::recursive_directory_iterator it(Native(path_), ec), end; !ec && it != end;
         it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    std::filesystem::remove_all(Native(path_), ec);
}

// By the rules of std::filesystem an absolute name replaces the folder instead of being joined to
// it.
std::string TempDir::File(const std::string& name) const {
    // Joined with the platform's separator, as the program spells the paths
    // it makes absolute.
    const std::u8string joined = (Native(path_) / Native(name)).make_preferred().u8string();
    return std::string(joined.begin(), joined.end());
}

std::vector<std::string> TempDir::List() const {
    return FolderEntries(path_);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(Native(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

int MakeDir(const std::string& path, unsigned mode) {
    return base::MakeFolder(path, mode) == 0 ? 0 : -1;
}

// The target is stored as given, so a relative one is resolved from the link's own folder, and it
// need not exist.
int MakeSymlink(const std::string& target, const std::string& link) {
    std::error_code ec;
    std::filesystem::create_symlink(Native(target), Native(link), ec);
    return ec ? -1 : 0;
}

int Rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(Native(from), Native(to), ec);
    return ec ? -1 : 0;
}

// The environment, modes, times and FIFOs are the C library's; Windows
// spells the first three differently and has no FIFOs.
#ifdef _WIN32
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

int MakeFifo(const std::string&, unsigned) {
    return -1;
}

int SetMode(const std::string& path, unsigned mode) {
    // 0644 & 0222 is 0200, so the file becomes writable; 0444 & 0222 is 0, so it becomes
    // read-only.
    return ::_wchmod(Native(path).c_str(), (mode & 0222) ? _S_IREAD | _S_IWRITE : _S_IREAD);
}

// A path whose attributes cannot be read gives 0666 here, where the POSIX form gives 0.
unsigned ModeOf(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u
                                                                                           : 0666u;
}

int SetTimes(const std::string& path, long long seconds) {
    // Without FILE_FLAG_BACKUP_SEMANTICS Windows opens no folder, and folders get times here too.
    HANDLE handle = ::CreateFileW(Native(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    // 100 ns steps since 1601.
    ULARGE_INTEGER steps;
    // The added constant is 1970 counted from 1601, so seconds = 1 gives 116444736010000000. A
    // negative value wraps in the cast, and the sum wraps back to the right time before 1970.
    steps.QuadPart = static_cast<unsigned long long>(seconds) * 10000000ULL + 116444736000000000ULL;
    FILETIME time{steps.LowPart, steps.HighPart};
    const BOOL set = ::SetFileTime(handle, nullptr, &time, &time);
    ::CloseHandle(handle);
    return set ? 0 : -1;
}

int SetEnv(const char* name, const char* value, int overwrite) {
    // _putenv_s always overwrites, so the rule of setenv is kept here: an existing variable stays
    // and the call succeeds.
    if (!overwrite && std::getenv(name))
        return 0;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

int UnsetEnv(const char* name) {
    return ::_putenv_s(name, "") == 0 ? 0 : -1;
}
#else
// The process's umask takes bits away from mode here; SetMode() below is not subject to it.
int MakeFifo(const std::string& path, unsigned mode) {
    return ::mkfifo(path.c_str(), static_cast<mode_t>(mode));
}

int SetMode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // The mask drops the file type, so 0100644 becomes 0644. A failed stat gives 0, the same as a
    // file without any permission bits.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

int SetTimes(const std::string& path, long long seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int SetEnv(const char* name, const char* value, int overwrite) {
    return ::setenv(name, value, overwrite);
}

int UnsetEnv(const char* name) {
    return ::unsetenv(name);
}
#endif

#if defined(__linux__)
long ThreadId() {
    return ::syscall(SYS_gettid);
}

int SignalThread(long process, long thread, int signal) {
    return static_cast<int>(::syscall(SYS_tgkill, process, thread, signal));
}
#else
long ThreadId() {
    return -1;
}

int SignalThread(long, long, int) {
    return -1;
}
#endif

bool Exists(const std::string& path) {
    return base::PathExists(path);
}

// A folder that cannot be opened gives an empty list, not an error. Names are sorted by their
// bytes, so in ASCII capitals come before small letters.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Native(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempFilesWithPrefix(const std::string& prefix) {
    std::vector<std::string> names = FolderEntries(base::TempFolder());
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
    return names;
}

// previous_ is the last member, so both public lists already exist when this host is installed and
// can be called.
RecordingHost::RecordingHost() : previous_(frame::SetDocumentHost(this)) {}
RecordingHost::~RecordingHost() {
    frame::SetDocumentHost(previous_);
}
void RecordingHost::ShowDocumentError(const frame::DocumentError& error) {
    errors.push_back(error);
}
void RecordingHost::AddToRecentFileList(const std::string& path) {
    recentFiles.push_back(path);
}

namespace {

// Passes calls on to the real stream, counting seeks, writes, flushes and copies first. Reads,
// length changes, closing and aborting are not counted, so they never use up a number. It holds a
// reference to the injector, which must outlive it.
class FaultyStream : public base::Stream {
public:
    FaultyStream(std::unique_ptr<base::Stream> inner, FaultInjector& injector)
        : inner_(std::move(inner)), injector_(injector) {
        path_ = inner_->GetFilePath();
    }
    uint64_t Seek(int64_t offset, base::SeekFrom from) override {
        Step();
        return inner_->Seek(offset, from);
    }
    uint64_t GetPosition() const override { return inner_->GetPosition(); }
    uint64_t GetLength() const override { return inner_->GetLength(); }
    void SetLength(uint64_t length) override { inner_->SetLength(length); }
    size_t Read(void* buffer, size_t count) override { return inner_->Read(buffer, count); }
    void Write(const void* buffer, size_t count) override {
        Step();
        inner_->Write(buffer, count);
    }
    void Flush() override {
        Step();
        inner_->Flush();
    }
    void Close() override { inner_->Close(); }
    void Abort() override { inner_->Abort(); }
    int GetDescriptor() const override { return inner_->GetDescriptor(); }
    // A copy between files is a write that can fail like any other.
    base::CopyMethod CopyFrom(base::Stream& source, uint64_t sourcePosition, uint64_t count,
                              base::CopyMethod least) override {
        // One copy counts once; writes the inner stream makes on itself to carry it out do not
        // pass through this wrapper.
        Step();
        return inner_->CopyFrom(source, sourcePosition, count, least);
    }
    const base::FileException* GetLastError() const override {
        // An error held by this wrapper comes first, since the inner stream knows nothing of an
        // injected one.
        const base::FileException* own = Stream::GetLastError();
        return own ? own : inner_->GetLastError();
    }

private:
    // The injector throws a plain exception; catching it here hands it to this stream's own
    // Raise().
    void Step() {
        try {
            injector_.Step(path_);
        } catch (const base::FileException& e) {
            Raise(e);
        }
    }

    std::unique_ptr<base::Stream> inner_;
    FaultInjector& injector_;
};

} // namespace

FaultInjector::FaultInjector(int failAt) : failAt_(failAt) {
    // The wrapper holds this, which is why the injector cannot be copied and must stay in place
    // while installed. It does not call previous_, which is kept only to be restored.
    previous_ = base::SetStreamWrapper([this](std::unique_ptr<base::Stream> file) {
        return std::unique_ptr<base::Stream>(
            std::make_unique<FaultyStream>(std::move(file), *this));
    });
}

FaultInjector::~FaultInjector() {
    base::SetStreamWrapper(std::move(previous_));
}

void FaultInjector::Step(const std::string& path) {
    ++count_;
    // Counting starts before the comparison, so 0 never matches. With failAt 3 the first two
    // operations pass, the third throws, and the fourth passes again, which lets a test watch how
    // the program cleans up.
    if (count_ == failAt_) {
        fired_ = true;
        throw base::FileException(base::FileException::Cause::diskFull, ENOSPC, path);
    }
}

XfsMount::XfsMount(const std::string& folder) : path_(folder + "/xfs") {
#if !defined(__linux__)
    skipped_ = "Linux only: an XFS on a loop device";
#else
    if (::geteuid() != 0) {
        skipped_ = "mounting a loop device needs root";
        return;
    }
    if (::access("/usr/sbin/mkfs.xfs", X_OK) != 0 && ::access("/sbin/mkfs.xfs", X_OK) != 0) {
        skipped_ = "mkfs.xfs (xfsprogs) is not installed";
        return;
    }
    const std::string disk = folder + "/xfs.img";
    const std::string make = "truncate -s 320M " + disk + " && mkfs.xfs -q -m reflink=1 " + disk +
                             " >/dev/null 2>&1 && mount -o loop " + disk + " " + path_ +
                             " >/dev/null 2>&1";
    if (MakeDir(path_) != 0 || std::system(make.c_str()) != 0) {
        skipped_ = "no XFS could be made and mounted on a loop device here";
        return;
    }
    mounted_ = true;
#endif
}

XfsMount::~XfsMount() {
#if defined(__linux__)
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
#endif
}

} // namespace test
