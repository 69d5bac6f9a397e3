/*
 * Converts texts and paths between byte strings and QString.
 */
#include "gui/qt_text.h"

#include <QFile>
#include <QStringDecoder>

namespace gui {

QString ToQt(const std::string& text) {
    // The whole text is decoded before the choice falls: the byte E9 followed by a space is not
    // UTF-8, so every byte is read as Latin-1 and E9 shows as é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toStdString();
}

QString PathToQt(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string PathFromQt(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace gui
