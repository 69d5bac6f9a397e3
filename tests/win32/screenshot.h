#pragma once
// Screenshots of windows under test: the window's pixels as the screen shows
// them, written as a PNG file for a person to look at.

#include <windows.h>

#include <string>

namespace win32_test {

// The window with its frame, from the screen; false when it cannot be
// captured or written.
bool SaveWindowPng(HWND window, const std::string& path);

// Pixels in rows of BGRA, top row first, as PNG.
bool WritePng(const std::string& path, int width, int height, const unsigned char* bgra);

} // namespace win32_test
