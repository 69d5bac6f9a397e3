#pragma once
// The document base of the flash image: the platform document plus the refresh
// flag that the main window polls when it is idle.

#include "frame/document.h"

class CkelDocument : public frame::Document {
public:
    // Stores value and returns the previous one; the main window tests and
    // clears the flag in one step with false.
    bool SetRefreshPending(bool value) {
        bool previous = refreshPending_;
        refreshPending_ = value;
        return previous;
    }
    bool IsRefreshPending() const { return refreshPending_; }

private:
    bool refreshPending_ = true;
};
