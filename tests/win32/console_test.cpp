// kelman.exe in a console, as a user in cmd.exe meets it: this program makes
// a console of its own, starts kelman.exe in it with the console's screen
// buffer as stdout and stderr, and reads back what the screen shows. The
// same command run with pipes gives the text the screen must show. Needs a
// display: Wine draws a console as a window.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Narrow;
using test::Widen;

using test::Bytes;

// Text as a screen shows it, to compare: CR gone, every run of blanks and
// TABs one blank (a console turns a TAB into blanks), none at a line's end,
// no empty lines at the end.
std::string Shown(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && c != '\n')
            out += ' ';
        blank = false;
        out += c;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A command line for kelman.exe, each argument quoted.
std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line = L"\"" + Widen(KELMAN_PATH) + L"\"";
    for (const std::string& arg : args)
        line += L" \"" + Widen(arg) + L"\"";
    return line;
}

HANDLE Inheritable(HANDLE handle) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// Starts kelman with the standard handles given; its process, or nullptr.
HANDLE StartWith(const std::vector<std::string>& args, const std::string& folder, HANDLE in,
                 HANDLE out, HANDLE err, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = CommandLine(args);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          Widen(folder).c_str(), &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed with error " << ::GetLastError();
        return nullptr;
    }
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

// Waits a minute at most for a process's end; its exit status, -1 when it
// had to be ended.
int Wait(HANDLE process) {
    if (!process)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process, 60 * 1000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process, &code);
    else
        ::TerminateProcess(process, code);
    ::CloseHandle(process);
    return static_cast<int>(code);
}

struct Piped {
    int status = -1;
    std::string out;
    std::string err;
};

void Drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        into.append(buffer, n);
    ::CloseHandle(pipe);
}

// What kelman writes to pipes: the UTF-8 bytes the screen must show.
Piped RunPiped(const std::vector<std::string>& args, const std::string& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    ::CreatePipe(&outRead, &outWrite, &inherit, 0);
    ::CreatePipe(&errRead, &errWrite, &inherit, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    Piped piped;
    std::thread errReader([&] { Drain(errRead, piped.err); });
    std::thread outReader([&] { Drain(outRead, piped.out); });
    // Started without the console, and the pipes' write ends closed here
    // before the wait, so that the readers see the end.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring line = CommandLine(args);
    PROCESS_INFORMATION info{};
    const BOOL made =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                         Widen(folder).c_str(), &startup, &info);
    ::CloseHandle(in);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (made) {
        ::CloseHandle(info.hThread);
        DWORD code = 0;
        ::WaitForSingleObject(info.hProcess, 60 * 1000);
        ::GetExitCodeProcess(info.hProcess, &code);
        ::CloseHandle(info.hProcess);
        piped.status = static_cast<int>(code);
    } else {
        ADD_FAILURE() << "CreateProcessW failed with error " << ::GetLastError();
    }
    outReader.join();
    errReader.join();
    return piped;
}

constexpr SHORT kColumns = 120;
constexpr SHORT kRows = 1000;

class ConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wchar_t display[256];
        if (::GetEnvironmentVariableW(L"DISPLAY", display, 256) == 0) {
            skip_ = "no display: Wine shows a console as a window on one (DISPLAY is not set)";
            return;
        }
        ::FreeConsole();
        if (!::AllocConsole())
            skip_ = "no console could be made (AllocConsole failed with error " +
                    std::to_string(::GetLastError()) + ")";
    }

    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        input_ = Inheritable(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        NewScreen();
    }

    // The console's screen, blank again for each run: wide enough for every
    // line, many rows long, behind a window of the usual 25 rows.
    void NewScreen() {
        if (screen_ == INVALID_HANDLE_VALUE) {
            screen_ = Inheritable(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(screen_, INVALID_HANDLE_VALUE) << ::GetLastError();
            ASSERT_TRUE(::SetConsoleScreenBufferSize(screen_, {kColumns, kRows}))
                << ::GetLastError();
        }
        DWORD n = 0;
        ::FillConsoleOutputCharacterW(screen_, L' ', DWORD{kColumns} * kRows, {0, 0}, &n);
        ::SetConsoleCursorPosition(screen_, {0, 0});
        const SMALL_RECT window{0, 0, kColumns - 1, 24};
        ::SetConsoleWindowInfo(screen_, TRUE, &window);
    }

    void TearDown() override {
        if (input_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(input_);
        if (screen_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(screen_);
    }

    // Runs kelman in the console, stdout and stderr both on its screen;
    // the exit status.
    int RunInConsole(const std::vector<std::string>& args) {
        return Wait(StartWith(args, dir_.Path(), input_, screen_, screen_, 0));
    }

    // The screen's rows from the top to the cursor's, as UTF-8 lines with
    // their blanks as Shown makes them.
    std::string Screen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        std::string text;
        std::vector<wchar_t> row(static_cast<size_t>(kColumns));
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD n = 0;
            ::ReadConsoleOutputCharacterW(screen_, row.data(), kColumns, {0, y}, &n);
            text += Narrow(std::wstring(row.data(), n)) + "\n";
        }
        return Shown(text);
    }

    // The top row of the window on the screen buffer.
    SHORT WindowTop() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        return info.srWindow.Top;
    }

    static std::string skip_;
    test::TempDir dir_;
    HANDLE screen_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
};

std::string ConsoleTest::skip_;

// A record of a chunk body: number, length, four name bytes, flags, rest.
Bytes Record(uint32_t number, const std::string& name4, uint32_t flags, const Bytes& rest) {
    Bytes out(16, 0);
    base::WriteU32BE(out.data(), number);
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(16 + rest.size()));
    std::memcpy(out.data() + 8, name4.data(), std::min<size_t>(4, name4.size()));
    base::WriteU32BE(out.data() + 12, flags);
    out.insert(out.end(), rest.begin(), rest.end());
    while (out.size() % 4 != 0)
        out.push_back(0xFF);
    return out;
}

// An image whose TEXT chunk has languages rows.
Bytes LongTableImage(int languages) {
    Bytes text;
    for (int i = 1; i <= languages; ++i) {
        char name[5];
        std::snprintf(name, sizeof name, "L%03d", i);
        const Bytes record = Record(static_cast<uint32_t>(i), name, 1, {2, 2, 'H', 'i', 'Y', 'o'});
        text.insert(text.end(), record.begin(), record.end());
    }
    const Bytes end = test::EndRecordBytes();
    text.insert(text.end(), end.begin(), end.end());
    return test::ImageBuilder()
        .Header({"V 1", "d", "NSM-1"}, "KM")
        .Chunk("TEXT", "", text)
        .End()
        .Build();
}

TEST_F(ConsoleTest, OutputAndUsageErrorsShowOnTheScreen) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStderr;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, false},
        {{"frobnicate"}, 2, true},   // the program's usage error
        {{"details", "x"}, 2, true}, // a command's usage error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        NewScreen();
        const Piped piped = RunPiped(c.args, dir_.Path());
        ASSERT_EQ(piped.status, c.status);
        const std::string expected = c.onStderr ? piped.err : piped.out;
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(RunInConsole(c.args), c.status);
        EXPECT_EQ(Screen(), Shown(expected));
    }
}

TEST_F(ConsoleTest, ATableLongerThanTheWindowShowsInFull) {
    test::WriteFile(dir_.File("long.fls"), LongTableImage(60));
    const std::vector<std::string> args = {"details", "long.fls", "TEXT"};
    const Piped piped = RunPiped(args, dir_.Path());
    ASSERT_EQ(piped.status, 0);
    ASSERT_NE(piped.out.find("60\tL060\t"), std::string::npos) << piped.out;
    EXPECT_EQ(RunInConsole(args), 0);
    const std::string screen = Screen();
    EXPECT_EQ(screen, Shown(piped.out));
    EXPECT_NE(screen.find("Total count of languages: 60\n1 L001 "), std::string::npos);
    EXPECT_GT(WindowTop(), 0) << "the window did not scroll";
}

TEST_F(ConsoleTest, AccentsAndCyrillicShowInTheOrderWritten) {
    // Two images whose names have accents and Cyrillic, and a third that is
    // not there: the lines of stdout and the error on stderr interleave.
    const std::string name = "T\xC3\xA9l\xC3\xA9phone \xD0\x82\xD1\x83\xD1\x80\xD0\xB0.fls";
    test::WriteFile(dir_.File(name), LongTableImage(2));
    test::WriteFile(dir_.File("caf\xC3\xA9.fls"), LongTableImage(2));
    const std::vector<std::string> several = {"info", name, "nowhere-\xC3\xA9.fls",
                                              "caf\xC3\xA9.fls"};
    const Piped piped = RunPiped(several, dir_.Path());
    ASSERT_EQ(piped.status, 1);
    EXPECT_EQ(RunInConsole(several), 1);
    const std::string screen = Screen();
    const size_t first = screen.find("==> " + name + " <==");
    const size_t missing = screen.find("==> nowhere-\xC3\xA9.fls <==");
    const size_t error = screen.find(Shown(piped.err));
    const size_t last = screen.find("==> caf\xC3\xA9.fls <==");
    EXPECT_NE(first, std::string::npos) << screen;
    EXPECT_LT(first, missing) << screen;
    EXPECT_LT(missing, error) << screen;
    EXPECT_LT(error, last) << screen;
    EXPECT_NE(last, std::string::npos) << screen;
}

// This program outlives the Ctrl+C it types into its own console.
BOOL WINAPI IgnoreControl(DWORD) {
    return TRUE;
}

TEST_F(ConsoleTest, CtrlCEndsKelmanAndWhatItWroteStaysOnTheScreen) {
    // An image whose checksums take a while, named many times: kelman is
    // still at work when the first one's lines show.
    test::WriteFile(dir_.File("big.fls"), test::StaleImage(16 << 20));
    std::vector<std::string> args = {"verify"};
    for (int i = 0; i < 200; ++i)
        args.push_back("big.fls");
    HANDLE process = StartWith(args, dir_.Path(), input_, screen_, screen_, 0);
    ASSERT_NE(process, nullptr);
    bool shown = false;
    for (int i = 0; i < 3000 && !shown; ++i) {
        shown = Screen().find("==> big.fls <==\n0 TEXT stale") != std::string::npos;
        if (!shown)
            ::Sleep(10);
    }
    // Ctrl+C as the user types it: the console sends it to every program
    // in it.
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = 'C';
    key.Event.KeyEvent.uChar.UnicodeChar = 3;
    key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    ::SetConsoleCtrlHandler(IgnoreControl, TRUE);
    const bool typed = shown && ::WriteConsoleInputW(input_, &key, 1, &written) && written == 1;
    if (!typed)
        ::TerminateProcess(process, 1);
    const int status = Wait(process);
    ::SetConsoleCtrlHandler(IgnoreControl, FALSE);
    const std::string screen = Screen();
    ASSERT_TRUE(shown) << screen;
    ASSERT_TRUE(typed) << ::GetLastError();
    EXPECT_EQ(status, 130);
    EXPECT_EQ(screen.rfind("==> big.fls <==\n0 TEXT stale", 0), 0u) << screen;
    size_t images = 0;
    for (size_t at = screen.find("==> "); at != std::string::npos; at = screen.find("==> ", at + 1))
        ++images;
    EXPECT_LT(images, args.size() - 1) << "not cut short:\n" << screen;
}

} // namespace
