/*
 * Converts dialog units to pixels from a font's measures: x stands for 4 horizontal units and y
 * for 8 vertical ones, so BaseUnitsOf should be given the font the dialog uses.
 */
#include "gui/dialog_units.h"

#include <QFontMetrics>

namespace gui {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    // The wide product cannot overflow. For 5 * 7 / 4, (35 + 2) / 4 gives 9.
    const long long p = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

} // namespace

int DialogBaseUnits::ToPixelsX(int units) const {
    return MulDiv(units, x, 4);
}
int DialogBaseUnits::ToPixelsY(int units) const {
    return MulDiv(units, y, 8);
}

QRect DialogBaseUnits::ToPixels(int left, int top, int width, int height) const {
    return QRect(ToPixelsX(left), ToPixelsY(top), ToPixelsX(width), ToPixelsY(height));
}

QFont DialogFont(int points) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points > 0 ? points : 8);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits units;
    // Halves the width per letter pair, rounding up: 364 / 26 is 14, giving 7.
    units.x = (width / 26 + 1) / 2;
    units.y = metrics.height();
    if (units.x < 1)
        units.x = 1;
    if (units.y < 1)
        units.y = 1;
    return units;
}

} // namespace gui
