#pragma once
// Runs dialogs and the whole program with the Win32 ports under Wine: a
// script of steps, run by a thread timer inside whichever loop is running
// (a dialog's, a message box's, a file dialog's), acts as the user by posting
// the messages the windows would get. A step returns false to be tried again
// on the next tick (a window that has not shown yet), true to go on.

#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace win32_test {

class Script {
public:
    using Step = std::function<bool()>;

    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    Script& Then(Step step);
    // Starts the ticks; after timeoutMs the script fails and ends every loop.
    void Start(DWORD timeoutMs = 30000);
    void Stop();
    bool Finished() const { return steps_.empty(); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void OnTick();

    std::deque<Step> steps_;
    UINT_PTR timer_ = 0;
    DWORD deadline_ = 0;
    bool busy_ = false;
    bool timedOut_ = false;
};

// A visible top-level window of this thread with this caption (any class
// when className is empty), or none.
HWND FindTopWindow(const std::wstring& caption, const std::wstring& className = L"");
std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);
// A button's click, as the button reports it.
void PostClick(HWND dialog, int id);
// A menu command, as the menu reports it.
void PostMenuCommand(HWND window, int id);
// The folder for the screenshots.
std::string ScreenshotPath(const std::string& name);

// A folder of its own for a test, removed with its files afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The path of a file in it, as UTF-8.
    std::string File(const std::string& name) const;

private:
    std::wstring path_;
};

} // namespace win32_test
