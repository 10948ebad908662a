#pragma once

// Small painting helpers shared by the album's card views.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

namespace CardPainting {

// The width-to-height ratio of every card.
inline constexpr double cardAspectRatio = 0.7;

// The largest rectangle of `ratio` (width / height) that fits `space`, centred in it.
QRectF fitRect(const QRectF &space, double ratio);

// A rounded rectangle (the continuous corners of the design).
QPainterPath roundedRect(const QRectF &rect, double radius);
// A capsule: a rounded rectangle whose corners are half its shorter side.
QPainterPath capsule(const QRectF &rect);

// A rectangle of `size` centred on `centre`.
QRectF centredRect(const QPointF &centre, const QSizeF &size);

// Text that stays on one line: the font is lowered down to `minimumScale` of its
// size until the text fits `rect`'s width, then the text is elided at the end.
// Returns the scale used.
double drawFittedText(QPainter &painter, const QRectF &rect, const QString &text, QFont font, double minimumScale,
                      Qt::Alignment alignment, const QColor &color);
// The font scale (between minimumScale and 1) at which `text` fits `width`.
double fittingScale(const QString &text, const QFont &font, double width, double minimumScale);
QFont scaled(QFont font, double scale);

// The natural size of `text` in `font`.
QSizeF textSize(const QFont &font, const QString &text);

// A system symbol centred on `centre` at `px` pixels, filled in `color`.
void drawSymbol(QPainter &painter, const QPointF &centre, const QString &name, double px, const QColor &color);
// The same symbol's outline only, stroked in `color` (the outline form of a filled symbol).
void drawSymbolOutline(QPainter &painter, const QPointF &centre, const QString &name, double px, const QColor &color,
                       double width);
// The glyph box a symbol takes at `px` pixels.
QSizeF symbolSize(const QString &name, double px);

// Black or white at an opacity.
QColor black(double opacity);
QColor white(double opacity);
QColor withOpacity(QColor color, double opacity);
QColor rgb(double r, double g, double b);

} // namespace CardPainting
