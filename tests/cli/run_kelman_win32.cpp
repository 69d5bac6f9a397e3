// The Win32 half of the sandbox: kelman.exe started with CreateProcessW, its
// arguments quoted as CommandLineToArgvW reads them back, UTF-8 here and
// UTF-16 at the call, stdout and stderr through pipes, and a minute's wait
// against a command that blocks.

#include "cli/run_kelman.h"

#include <windows.h>

#include <cwchar>
#include <gtest/gtest.h>
#include <thread>

#include "support/test_files.h"

namespace test {

namespace {

// What Kill ends a process with, told apart from an exit status by Wait.
constexpr UINT kKilledCode = 0x4B494C4C;
// SIGKILL's number, which the Windows C library does not define.
constexpr int kKillSignal = 9;
constexpr DWORD kMinute = 60 * 1000;

// One argument as CommandLineToArgvW reads it back: quoted when it is empty or
// holds a blank or a quote; inside quotes, backslashes are doubled before a
// quote and at the end, and a quote is escaped.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The program's name is read up to its closing quote, without escapes.
std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line = L"\"" + Widen(KELMAN_PATH) + L"\"";
    for (const std::string& arg : args)
        line += L" " + Quoted(Widen(arg));
    return line;
}

// This process's environment with TMPDIR set to tmp, as a block for
// CreateProcessW.
std::wstring Environment(const std::string& tmp) {
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = strings; *e; e += std::wcslen(e) + 1)
            if (::_wcsnicmp(e, L"TMPDIR=", 7) != 0)
                block.append(e).push_back(L'\0');
        ::FreeEnvironmentStringsW(strings);
    }
    block.append(L"TMPDIR=" + Widen(tmp)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

HANDLE Inheritable(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE)
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

HANDLE OpenNull(DWORD access) {
    return Inheritable(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
}

void CloseValid(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
}

// Starts kelman with the standard handles given (inheritable, closed here
// once the child has them), without a console: one of its own would be a
// console host process (Wine's conhost) that can outlive it and keep the
// test's own output open. The process handle, or nullptr.
HANDLE Launch(std::wstring line, const std::string& work, const std::string& tmp, HANDLE in,
              HANDLE out, HANDLE err, DWORD console = DETACHED_PROCESS) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring environment = Environment(tmp);
    const std::wstring folder = Widen(work);
    PROCESS_INFORMATION info{};
    BOOL made = FALSE;
    DWORD error = 0;
    // Wine on a loaded machine now and then fails a start as an internal
    // error, which a later try does not.
    for (int attempt = 0; attempt < 5 && !made; ++attempt) {
        if (attempt)
            ::Sleep(100 * attempt);
        made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | console, environment.data(),
                                folder.c_str(), &startup, &info);
        error = made ? 0 : ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR)
            break;
    }
    CloseValid(in);
    CloseValid(out);
    CloseValid(err);
    if (!made) {
        ADD_FAILURE() << "CreateProcessW failed with error " << error;
        return nullptr;
    }
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

// Reads a pipe to its end.
void Drain(HANDLE pipe, std::string& into) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        into.append(buffer, n);
    ::CloseHandle(pipe);
}

// Waits a minute at most; ends the process when it is still running then.
// Its exit code, or nullopt when it had to be ended.
std::optional<DWORD> Finish(HANDLE process) {
    if (::WaitForSingleObject(process, kMinute) != WAIT_OBJECT_0) {
        ::TerminateProcess(process, kKilledCode);
        ::WaitForSingleObject(process, INFINITE);
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
}

} // namespace

KelmanProcess::~KelmanProcess() {
    if (handle_) {
        Kill();
        Wait();
    }
}

KelmanProcess::KelmanProcess(KelmanProcess&& other) noexcept
    : handle_(other.handle_), killed_(other.killed_) {
    other.handle_ = nullptr;
}

KelmanProcess& KelmanProcess::operator=(KelmanProcess&& other) noexcept {
    if (this != &other) {
        if (handle_) {
            Kill();
            Wait();
        }
        handle_ = other.handle_;
        killed_ = other.killed_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool KelmanProcess::Started() const {
    return handle_ != nullptr;
}

void KelmanProcess::Kill() {
    if (handle_ && ::TerminateProcess(handle_, kKilledCode))
        killed_ = true;
}

KelmanEnding KelmanProcess::Wait() {
    KelmanEnding ending;
    if (!handle_)
        return ending;
    const std::optional<DWORD> code = Finish(handle_);
    ::CloseHandle(handle_);
    handle_ = nullptr;
    if (!code || (killed_ && *code == kKilledCode)) {
        ending.signal = kKillSignal;
    } else if (*code <= 255) {
        // Beyond 255 is an exception's code, as a signal would end it on POSIX.
        ending.exited = true;
        ending.status = static_cast<int>(*code);
    }
    return ending;
}

KelmanSandbox::KelmanSandbox() {
    MakeDir(Work());
    MakeDir(Tmp());
}

bool KelmanSandbox::CanRunAsNobody() {
    return false;
}

KelmanProcess KelmanSandbox::Start(const std::vector<std::string>& args, const std::string& err,
                                   unsigned long long fileSizeLimit) const {
    KelmanProcess process;
    if (fileSizeLimit) {
        ADD_FAILURE() << "Windows has no file-size limit of a process";
        return process;
    }
    HANDLE errFile =
        err.empty()
            ? OpenNull(GENERIC_WRITE)
            : Inheritable(::CreateFileW(Widen(err).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_ALWAYS, 0, nullptr));
    process.handle_ = Launch(CommandLine(args), Work(), Tmp(), OpenNull(GENERIC_READ),
                             OpenNull(GENERIC_WRITE), errFile);
    return process;
}

KelmanResult KelmanSandbox::Run(const std::vector<std::string>& args,
                                std::optional<UserId> asUser) const {
    if (asUser) {
        ADD_FAILURE() << "running as another user is POSIX only";
        return {};
    }
    return RunCommandLine(CommandLine(args), DETACHED_PROCESS);
}

std::string KelmanSandbox::KelmanPath() {
    std::string path = KELMAN_PATH;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A console without a window: what cmd.exe starts shares it, and with it
// cmd.exe's standard handles (without one, each program cmd.exe starts would
// get a console of its own).
KelmanResult KelmanSandbox::RunCommandLine(const std::string& line) const {
    return RunCommandLine(Widen(line), CREATE_NO_WINDOW);
}

KelmanResult KelmanSandbox::RunCommandLine(const std::wstring& line, unsigned long console) const {
    KelmanResult result;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, nullptr, 0) ||
        !::CreatePipe(&errRead, &errWrite, nullptr, 0)) {
        ADD_FAILURE() << "CreatePipe failed with error " << ::GetLastError();
        for (HANDLE h : {outRead, outWrite, errRead, errWrite})
            CloseValid(h);
        return result;
    }
    HANDLE process = Launch(line, Work(), Tmp(), OpenNull(GENERIC_READ), Inheritable(outWrite),
                            Inheritable(errWrite), console);
    // Both pipes at once, so that a full one never stops the other's writer.
    std::thread out(Drain, outRead, std::ref(result.out));
    std::thread err(Drain, errRead, std::ref(result.err));
    if (process) {
        const std::optional<DWORD> code = Finish(process);
        ::CloseHandle(process);
        if (code && *code <= 255)
            result.status = static_cast<int>(*code);
    }
    out.join();
    err.join();
    return result;
}

} // namespace test
