/*
 * Paints the application icon with QPainter on a 64-unit grid scaled to the requested size, and
 * gathers several painted sizes into one QIcon.
 */
#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace AppIcon {

QImage image(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing happens in 64 x 64 units; for size 32 the scale is 0.5, so the tile at (2, 2, 60,
    // 60) lands at (1, 1, 30, 30).
    p.scale(size / 64.0, size / 64.0);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    QLinearGradient sky(0, 2, 0, 62);
    sky.setColorAt(0, QColor(0x5A, 0x8D, 0xC8));
    sky.setColorAt(1, QColor(0x1C, 0x3B, 0x6B));
    p.fillPath(tile, sky);
    // Clipping to the rounded tile trims the water rectangle, which spans the full 64 units, to
    // the tile's rounded corners.
    p.setClipPath(tile);

    // Mist bands.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(8, 16, 34, 4), 2, 2);
    p.drawRoundedRect(QRectF(22, 24, 32, 4), 2, 2);

    // Water.
    p.setBrush(QColor(0x12, 0x2A, 0x4E));
    p.drawRect(QRectF(0, 46, 64, 18));

    // Hull and sail.
    QPainterPath hull;
    hull.moveTo(14, 42);
    hull.lineTo(50, 42);
    hull.quadTo(46, 50, 38, 50);
    hull.lineTo(24, 50);
    hull.quadTo(17, 50, 14, 42);
    p.setBrush(QColor(0xF4, 0xE9, 0xD8));
    p.drawPath(hull);
    QPainterPath sail;
    sail.moveTo(32, 14);
    sail.lineTo(32, 39);
    sail.lineTo(46, 39);
    sail.closeSubpath();
    p.setBrush(QColor(0xFF, 0x95, 0x00));
    p.drawPath(sail);
    p.setBrush(QColor(0xF4, 0xE9, 0xD8));
    p.drawRect(QRectF(30.5, 14, 1.5, 28));
    p.end();
    return img;
}

QIcon icon()
{
    QIcon i;
    // Each size is painted on its own rather than scaled from one image, and QIcon picks the
    // closest for each use.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        i.addPixmap(QPixmap::fromImage(image(size)));
    return i;
}

} // namespace AppIcon
