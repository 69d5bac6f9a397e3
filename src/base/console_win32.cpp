// The Win32 half of the console. The arguments: the command line split as
// CommandLineToArgvW splits it (the system's own call where a quote makes the
// split more than blanks), with the wildcards a Windows program expands
// itself (cmd.exe leaves them). The output: the streams that are a console
// get one pipe in their place, and a thread turns what comes through it from
// UTF-8 into UTF-16 for WriteConsoleW, in the order it was written.

#include "base/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <thread>

#include "base/native_win32.h"
#include "base/path.h"

namespace base {

namespace {

// One argument of the command line, and where its wildcards stood.
struct Word {
    std::wstring text;
    bool wildcard = false;       // a '*' or '?' outside quotes
    bool quotedWildcard = false; // a '*' or '?' inside quotes
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// Splits a command line as CommandLineToArgvW does: the program's name up to
// its closing quote or the first blank, without escapes; then arguments in
// which 2n backslashes before a quote are n and the quote opens or closes a
// quoted run, 2n+1 are n and a quote of the text, and a quote right after a
// closing one is a quote of the text.
std::vector<Word> Split(const wchar_t* s) {
    std::vector<Word> words(1);
    if (*s == L'"') {
        for (++s; *s && *s != L'"'; ++s)
            words[0].text += *s;
        if (*s)
            ++s;
    } else {
        for (; *s && !IsBlank(*s); ++s)
            words[0].text += *s;
    }
    while (IsBlank(*s))
        ++s;
    if (!*s)
        return words;
    Word word;
    size_t backslashes = 0;
    int quotes = 0; // odd: inside quotes
    while (*s) {
        if (IsBlank(*s) && quotes == 0) {
            words.push_back(std::move(word));
            word = Word();
            while (IsBlank(*s))
                ++s;
            backslashes = 0;
            if (!*s)
                return words;
        } else if (*s == L'\\') {
            word.text += *s++;
            ++backslashes;
        } else if (*s == L'"') {
            if (backslashes % 2 == 0) {
                word.text.resize(word.text.size() - backslashes / 2);
                ++quotes;
            } else {
                word.text.resize(word.text.size() - backslashes / 2 - 1);
                word.text += L'"';
            }
            ++s;
            backslashes = 0;
            for (; *s == L'"'; ++s)
                if (++quotes == 3) {
                    word.text += L'"';
                    quotes = 0;
                }
            if (quotes == 2)
                quotes = 0;
        } else {
            if (*s == L'*' || *s == L'?')
                (quotes ? word.quotedWildcard : word.wildcard) = true;
            word.text += *s++;
            backslashes = 0;
        }
    }
    words.push_back(std::move(word));
    return words;
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The files a pattern names in its folder, in the order the file system lists
// them. The name is matched as FindFiles matches it (WildcardMatch, without
// regard to case), not by the system, whose matching also takes 8.3 short
// names. Folders are left out ("." and ".." with them): every argument of
// kelman a pattern stands for is a file to read. A pattern with a wildcard in
// its folder part, or that matches no file, stays as written, so that the
// command says what is wrong with it.
std::vector<std::string> Expand(const std::string& pattern) {
    const std::string folder = FolderOf(pattern);
    if (folder.find_first_of("*?") != std::string::npos)
        return {pattern};
    const std::string name = AsciiLower(FileNameOf(pattern));
    std::vector<std::string> files;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW(win32::WidePath(folder + "*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::string found = win32::Narrow(entry.cFileName);
            if (WildcardMatch(name, AsciiLower(found)))
                files.push_back(folder + found);
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    if (files.empty())
        files.push_back(pattern);
    return files;
}

// The system's split of the command line, from shell32.dll, which is loaded
// only here: with it come user32, gdi32 and more, whose start costs Wine more
// than kelman.exe's reading of a large image. Null where it is not there.
wchar_t** SystemSplit(const wchar_t* line, int& count) {
    using Splitter = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto split = shell ? reinterpret_cast<Splitter>(reinterpret_cast<void*>(
                                   ::GetProcAddress(shell, "CommandLineToArgvW")))
                             : nullptr;
    return split ? split(line, &count) : nullptr;
}

// Whether the arguments after the program's name hold a quote: without one
// the words are the runs between blanks, backslashes as they stand, which is
// all the system's split does with them.
bool QuotesInArguments(const wchar_t* line) {
    const wchar_t* s = line;
    if (*s == L'"') {
        for (++s; *s && *s != L'"'; ++s) {
        }
        if (*s)
            ++s;
    }
    return std::wcschr(s, L'"') != nullptr;
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    const wchar_t* line = ::GetCommandLineW();
    // The words are split here to know which wildcards were quoted.
    const std::vector<Word> words = Split(line);
    std::vector<std::wstring> texts;
    if (*line && !QuotesInArguments(line)) {
        for (const Word& word : words)
            texts.push_back(word.text);
    } else {
        int count = 0;
        wchar_t** wide = SystemSplit(line, count);
        if (!wide)
            return std::vector<std::string>(argv, argv + argc);
        texts.assign(wide, wide + count);
        ::LocalFree(wide);
    }
    // Should the words differ from the system's split, nothing is expanded.
    bool same = words.size() == texts.size();
    for (size_t i = 0; same && i < words.size(); ++i)
        same = words[i].text == texts[i];
    std::vector<std::string> args;
    for (size_t i = 0; i < texts.size(); ++i) {
        const Word* word = same ? &words[i] : nullptr;
        if (i > 0 && word && word->wildcard && !word->quotedWildcard) {
            for (std::string& file : Expand(win32::Narrow(word->text)))
                args.push_back(std::move(file));
        } else {
            args.push_back(win32::Narrow(texts[i]));
        }
    }
    return args;
}

// The streams that are a console share one pipe and one thread, so that what
// goes to stdout and to stderr shows in the order it was written. They write
// through it unbuffered, as the C library writes to a console.
struct ConsoleOutput::State {
    struct Stream {
        FILE* stream;
        int savedFd; // the console's descriptor, given back at the end
    };
    std::vector<Stream> streams;
    HANDLE console = INVALID_HANDLE_VALUE; // owned here: a copy of the first stream's
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    std::thread pump;
    std::atomic<bool> reading{false}; // the thread waits on the pipe, holding nothing

    // Writes the UTF-8 bytes that came through the pipe as UTF-16; a
    // character cut at the end of a read waits for the rest.
    void Pump() {
        std::string pending;
        char buffer[4096];
        DWORD n = 0;
        for (;;) {
            reading.store(true);
            const BOOL read = ::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr);
            reading.store(false);
            if (!read || n == 0)
                break;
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
        reading.store(true);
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

    // Waits, half a second at most, until the thread has shown everything
    // the pipe holds: it waits on an empty pipe twice in a row.
    void Drain() {
        int quiet = 0;
        for (int i = 0; i < 50 && quiet < 2; ++i) {
            DWORD available = 0;
            if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
                return;
            quiet = available == 0 && reading.load() ? quiet + 1 : 0;
            ::Sleep(10);
        }
    }
};

namespace {

std::atomic<ConsoleOutput::State*> g_console{nullptr};
std::atomic<int> g_draining{0}; // handlers that may hold g_console's state

// Called before the handler of the cleanup, which ends the process at once:
// the text written before Ctrl+C (or the console's close) shows first.
BOOL WINAPI DrainOnControl(DWORD) {
    g_draining.fetch_add(1);
    if (ConsoleOutput::State* state = g_console.load())
        state->Drain();
    g_draining.fetch_sub(1);
    return FALSE; // on to the next handler
}

} // namespace

ConsoleOutput::ConsoleOutput() {
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    int pipeFd = -1;
    for (FILE* stream : {stdout, stderr}) {
        const int fd = ::_fileno(stream);
        HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        // The bytes go out as written, as on POSIX: the C library's text mode
        // would make every LF a CR LF, and a CR LF of the program's own (the
        // clipboard's rows) a CR CR LF.
        ::_setmode(fd, _O_BINARY);
        DWORD mode = 0;
        if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
            // A pipe or a file: UTF-8 bytes as they are. A device that is no
            // console (NUL) the C library counts as a terminal and writes to
            // byte by byte: stdout is buffered there as into a file (stderr
            // stays unbuffered, as on POSIX).
            if (stream == stdout && ::_isatty(fd))
                std::setvbuf(stream, nullptr, _IOFBF, 65536);
            continue;
        }
        if (!state_) {
            auto* state = new State;
            if (!::CreatePipe(&state->readEnd, &writeEnd, nullptr, 0)) {
                delete state;
                return;
            }
            pipeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
            if (pipeFd < 0) {
                ::CloseHandle(writeEnd);
                ::CloseHandle(state->readEnd);
                delete state;
                return;
            }
            // The stream's own handle goes when its descriptor is replaced;
            // the thread writes through a copy of its own.
            if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                                   &state->console, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
                ::_close(pipeFd);
                ::CloseHandle(state->readEnd);
                delete state;
                return;
            }
            state_ = state;
        }
        std::fflush(stream);
        const int savedFd = ::_dup(fd);
        if (savedFd < 0)
            continue;
        if (::_dup2(pipeFd, fd) != 0) {
            ::_close(savedFd);
            continue;
        }
        std::setvbuf(stream, nullptr, _IONBF, 0);
        state_->streams.push_back({stream, savedFd});
    }
    if (!state_)
        return;
    ::_close(pipeFd); // the streams' descriptors hold the pipe now
    if (state_->streams.empty()) {
        ::CloseHandle(state_->console);
        ::CloseHandle(state_->readEnd);
        delete state_;
        state_ = nullptr;
        return;
    }
    State* state = state_;
    state->pump = std::thread([state] { state->Pump(); });
    g_console.store(state);
    ::SetConsoleCtrlHandler(DrainOnControl, TRUE);
}

ConsoleOutput::~ConsoleOutput() {
    Finish();
}

void ConsoleOutput::Finish() {
    if (!state_)
        return;
    std::cout.flush();
    std::cerr.flush();
    ::SetConsoleCtrlHandler(DrainOnControl, FALSE);
    g_console.store(nullptr);
    while (g_draining.load() > 0)
        ::Sleep(1);
    // The streams' descriptors go back to the console, which closes the
    // pipe's last write end: the thread sees the end and finishes.
    for (const State::Stream& s : state_->streams) {
        std::fflush(s.stream);
        ::_dup2(s.savedFd, ::_fileno(s.stream));
    }
    state_->pump.join();
    for (const State::Stream& s : state_->streams)
        ::_close(s.savedFd);
    ::CloseHandle(state_->console);
    ::CloseHandle(state_->readEnd);
    delete state_;
    state_ = nullptr;
}

} // namespace base
