#pragma once
// Texts between the shell and Qt. The shell's texts are single-byte strings:
// those that are valid UTF-8 (file names on this system) show as UTF-8, any
// other as Latin-1, so that every byte shows as some character. Paths go
// through the file system's own encoding.

#include <QString>
#include <string>

namespace gui {

QString ToQt(const std::string& text);
std::string FromQt(const QString& text);
QString PathToQt(const std::string& path);
std::string PathFromQt(const QString& path);

} // namespace gui
