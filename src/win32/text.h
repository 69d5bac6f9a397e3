#pragma once
// Texts between the shell and Win32. The shell's texts are UTF-8; every Win32
// call takes UTF-16. A text that is not valid UTF-8 shows as Latin-1, so that
// every byte shows as some character.

#include <string>

namespace win32 {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

} // namespace win32
