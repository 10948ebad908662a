#pragma once

#include "ui/Fonts.h"

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QRectF;
class QWidget;
class ShrinkingLabel;

// What the dashboard's widgets share in building and painting themselves.
namespace WidgetHelpers {

ShrinkingLabel *makeLabel(QWidget *parent, const QFont &font, const QColor &color, double minimumScale = 1.0,
                          int lines = 1, Qt::TextElideMode elide = Qt::ElideRight);

QFont styleFont(TextStyle style, int weight = -1);

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color);

void fillCircle(QPainter &p, const QRectF &rect, const QColor &color);

// A symbol and a one-line label centred in `r` less `padding` on each side: both
// shrink together down to `minimumScale` until they fit, then the label elides.
void paintSymbolAndLabel(QPainter &p, const QRectF &r, double padding, const QFont &base, const QString &symbol,
                         const QString &text, double symbolPx, double gap, double minimumScale, const QColor &ink);

// A label that gives up its width first when a row is tight.
void yieldsWidth(ShrinkingLabel *label, int keep = 0);

// Less than this many device pixels of movement of a needle, an arc or a bar
// waits for the next change.
inline constexpr double smallestMovement = 0.125;

} // namespace WidgetHelpers
