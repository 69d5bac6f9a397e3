#pragma once
// Watches the X display of DISPLAY for top-level windows being mapped, so
// that a desktop program can be timed from its start to its window showing.

#include <memory>

class WindowWatch {
public:
    // Connects to DISPLAY; Ok() says whether that worked.
    WindowWatch();
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool Ok() const;
    // Forgets every event so far.
    void Drain();
    // Waits until a top-level window (not a menu or tooltip) is mapped; false
    // when none is within the timeout.
    bool WaitForMappedWindow(double timeoutSeconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};
