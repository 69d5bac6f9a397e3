// The Win32 half of the console: a stream that is a console gets a pipe in
// its place, and a thread turns what comes through it from UTF-8 into UTF-16
// for WriteConsoleW.

#include "base/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "base/native_win32.h"

namespace base {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

struct ConsoleOutput::Redirect {
    FILE* stream = nullptr;
    int savedFd = -1;
    HANDLE console = INVALID_HANDLE_VALUE;
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    std::thread pump;

    // Writes the UTF-8 bytes that came through the pipe as UTF-16; a
    // character cut at the end of a read waits for the rest.
    void Pump() {
        std::string pending;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            pending.append(buffer, n);
            size_t whole = pending.size();
            for (size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
                const auto c = static_cast<unsigned char>(pending[pending.size() - back]);
                if ((c & 0xC0) == 0x80)
                    continue;
                const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (length > back)
                    whole = pending.size() - back;
                break;
            }
            Show(pending.substr(0, whole));
            pending.erase(0, whole);
        }
        Show(pending);
    }

    void Show(const std::string& text) {
        const std::wstring wide = win32::Widen(text);
        DWORD written = 0;
        for (size_t at = 0; at < wide.size(); at += written) {
            if (!::WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(wide.size() - at),
                                 &written, nullptr) ||
                written == 0)
                return;
        }
    }
};

ConsoleOutput::ConsoleOutput() {
    for (FILE* stream : {stdout, stderr}) {
        const int fd = ::_fileno(stream);
        HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        // The bytes go out as written, as on POSIX: the C library's text mode
        // would make every LF a CR LF, and a CR LF of the program's own (the
        // clipboard's rows) a CR CR LF.
        ::_setmode(fd, _O_BINARY);
        DWORD mode = 0;
        if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
            continue; // a pipe or a file: UTF-8 bytes as they are
        auto* redirect = new Redirect;
        HANDLE writeEnd = INVALID_HANDLE_VALUE;
        if (!::CreatePipe(&redirect->readEnd, &writeEnd, nullptr, 0)) {
            delete redirect;
            continue;
        }
        const int pipeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
        std::fflush(stream);
        redirect->stream = stream;
        redirect->console = handle;
        redirect->savedFd = ::_dup(fd);
        if (pipeFd < 0 || redirect->savedFd < 0 || ::_dup2(pipeFd, fd) != 0) {
            if (pipeFd >= 0)
                ::_close(pipeFd);
            else
                ::CloseHandle(writeEnd);
            if (redirect->savedFd >= 0)
                ::_close(redirect->savedFd);
            ::CloseHandle(redirect->readEnd);
            delete redirect;
            continue;
        }
        ::_close(pipeFd);
        redirect->pump = std::thread([redirect] { redirect->Pump(); });
        redirects_.push_back(redirect);
    }
}

ConsoleOutput::~ConsoleOutput() {
    Finish();
}

void ConsoleOutput::Finish() {
    std::cout.flush();
    std::cerr.flush();
    for (Redirect* redirect : redirects_) {
        std::fflush(redirect->stream);
        // The stream's descriptor goes back to the console, which closes the
        // pipe's last write end: the thread sees the end and finishes.
        const int fd = ::_fileno(redirect->stream);
        ::_dup2(redirect->savedFd, fd);
        ::_close(redirect->savedFd);
        redirect->pump.join();
        ::CloseHandle(redirect->readEnd);
        delete redirect;
    }
    redirects_.clear();
}

} // namespace base
