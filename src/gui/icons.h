#pragma once
// Our own pictures for the icon resources: 128, the program's icon (a phone
// of the era), and 8004, the picture of the window headers (a flash chip).

#include <QImage>

namespace gui {

// The icon resource drawn at size × size pixels; transparent for an unknown number.
QImage DrawIcon(int iconId, int size);

} // namespace gui
