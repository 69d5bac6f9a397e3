/*
 * Paints the program's icons with QPainter instead of loading pictures. DrawIcon clears a square
 * image, sets the scale and picks the phone or the chip by number; any other number gives a fully
 * transparent image. Shapes drawn later cover earlier ones, so the order inside each drawing
 * matters.
 */
#include "gui/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace gui {

namespace {

// Both pictures are drawn on a 32 × 32 grid and scaled to the size asked for.

void DrawPhone(QPainter& p) {
    // Body with a short antenna.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x2A, 0x44));
    // The antenna reaches down to 7.0 and the body starts at 4.5, so the body, drawn later, hides
    // its foot.
    p.drawRoundedRect(QRectF(22.0, 1.0, 3.0, 6.0), 1.2, 1.2);
    QLinearGradient body(8, 0, 26, 0);
    body.setColorAt(0.0, QColor(0x3A, 0x55, 0x8C));
    body.setColorAt(1.0, QColor(0x1F, 0x2F, 0x5A));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x12, 0x1A, 0x30), 0.8));
    p.drawRoundedRect(QRectF(7.5, 4.5, 17.0, 27.0), 5.0, 5.0);

    // Display: the green of the period's screens, with a line of text.
    p.setPen(QPen(QColor(0x10, 0x18, 0x10), 0.6));
    p.setBrush(QColor(0xA8, 0xC8, 0x64));
    p.drawRoundedRect(QRectF(10.0, 8.0, 12.0, 9.0), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x3A, 0x1C));
    p.drawRect(QRectF(11.5, 10.0, 6.0, 1.4));
    p.drawRect(QRectF(11.5, 12.6, 8.5, 1.4));
    p.drawRect(QRectF(19.0, 10.0, 1.5, 1.4));

    // Navigation key and keypad.
    p.setBrush(QColor(0xD8, 0xDC, 0xE4));
    p.drawRoundedRect(QRectF(12.5, 18.5, 7.0, 2.6), 1.3, 1.3);
    // The last key ends at 22.4 + 2 * 2.9 + 2.0 = 30.2, just inside the body's edge at 31.5.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawEllipse(QRectF(10.6 + col * 4.0, 22.4 + row * 2.9, 2.8, 2.0));
}

void DrawChip(QPainter& p) {
    // Pins on both long sides.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC8, 0xCC, 0xD2));
    // Each pin runs one unit under the package, which is drawn afterwards, so no gap shows.
    for (int i = 0; i < 6; ++i) {
        const double y = 5.5 + i * 4.0;
        p.drawRect(QRectF(3.0, y, 5.0, 2.0));
        p.drawRect(QRectF(24.0, y, 5.0, 2.0));
    }
    // Package.
    QLinearGradient body(0, 3, 0, 29);
    body.setColorAt(0.0, QColor(0x44, 0x48, 0x50));
    body.setColorAt(1.0, QColor(0x1E, 0x20, 0x24));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x0C, 0x0C, 0x0E), 0.8));
    p.drawRoundedRect(QRectF(7.0, 3.0, 18.0, 26.0), 1.5, 1.5);
    // Pin-1 mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x70, 0x76, 0x80));
    p.drawEllipse(QRectF(9.0, 5.0, 3.0, 3.0));
    // A lightning bolt: flash memory.
    QPainterPath bolt;
    bolt.moveTo(18.5, 6.5);
    bolt.lineTo(12.0, 17.5);
    bolt.lineTo(15.8, 17.5);
    bolt.lineTo(13.5, 26.0);
    bolt.lineTo(20.5, 14.0);
    bolt.lineTo(16.6, 14.0);
    bolt.closeSubpath();
    p.setBrush(QColor(0xFF, 0xC8, 0x2E));
    p.setPen(QPen(QColor(0x8A, 0x5A, 0x00), 0.6));
    p.drawPath(bolt);
}

} // namespace

QImage DrawIcon(int iconId, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show around the drawing.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 48 the factor is 1.5, and it applies to line widths as well.
    p.scale(size / 32.0, size / 32.0);
    if (iconId == 128)
        DrawPhone(p);
    else if (iconId == 8004)
        DrawChip(p);
    p.end();
    return image;
}

} // namespace gui
