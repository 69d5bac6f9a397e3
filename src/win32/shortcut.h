#pragma once
// Shell shortcuts (.lnk files), resolved to the file they name when a file
// is opened.

#include <string>

namespace win32 {

// The target of a shortcut file, or the path itself when it names no
// shortcut (or one whose target cannot be read).
std::string ResolveShortcut(const std::string& path);

} // namespace win32
