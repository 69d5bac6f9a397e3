#pragma once
// Dialog units: a dialog resource gives positions and sizes in units of its
// font. The base units are the average width of the 52 letters A–Z a–z
// (rounded as the original platform does) and the font's height; an x of 4
// units is one average character, a y of 8 units one line.

#include <QFont>
#include <QRect>

namespace gui {

struct DialogBaseUnits {
    int x = 6;  // average character width in pixels
    int y = 13; // character height in pixels

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x, int y, int width, int height) const;
};

// The font a dialog resource asks for: "MS Sans Serif" is not on these
// machines, so the system's sans-serif at the same point size stands in.
QFont DialogFont(int points);

DialogBaseUnits BaseUnitsOf(const QFont& font);

// The average character width of the font the list column widths were
// chosen for ("MS Sans Serif" 8 points on the original platform), so that
// pixel widths can follow the font that stands in for it.
inline constexpr int kOriginalBaseUnitX = 6;

} // namespace gui
