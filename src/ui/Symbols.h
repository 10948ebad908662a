#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

// System symbol names drawn with glyphs of the Material Icons font (or a plain
// Unicode glyph where one fits better).
namespace Symbols {

// The glyph for a symbol name; an empty text for a name the table lacks.
QString glyph(const QString &name);
// True when the glyph comes from the icon font (false: a Unicode text glyph).
bool usesIconFont(const QString &name);
// The font to draw `name` at `px` pixels.
QFont font(const QString &name, double px);
// Draws the symbol centred in `rect` at `px` pixels in `color`.
void draw(QPainter &painter, const QRectF &rect, const QString &name, double px, const QColor &color);

} // namespace Symbols
