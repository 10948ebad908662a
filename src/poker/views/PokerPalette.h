#pragma once

// The poker page's five fixed colours and the few painting helpers its views share.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

const QColor &pokerGold();
const QColor &pokerWood();
const QColor &pokerDarkWood();
const QColor &pokerFelt();
const QColor &pokerDarkFelt();

namespace PokerPaint {

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(const QColor &color, double opacity);
QColor white(double opacity);
QColor black(double opacity);

QPainterPath roundedRect(const QRectF &rect, double radius);
// A rectangle whose shorter sides are semicircles.
QPainterPath capsule(const QRectF &rect);

// A soft shadow of a rounded rectangle: layered fills that fade out over `blur`
// pixels, moved by the offset, painted under the shape.
void shadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double blur, QPointF offset);

// The keyboard focus mark of the page's controls (`FocusRing`), along the
// widget's edge with corners of `radius`, while the keyboard brought it the
// focus: in the table's gold on a control of colour `fill` (a translucent one as
// it shows over the page's dark ground; none for a control without a fill of
// its own), or a second colour where the gold stands too close to the fill (the
// orange Deal, the blue Sign In).
void focusRing(QPainter &painter, const QWidget &widget, double radius, const QColor &fill = {});

// The same mark over `widget` whose painting is not the page's (a slider, a
// scroll area), `FocusRing::overlay` in the page's colours.
void focusOverlay(QWidget *widget, double radius);

} // namespace PokerPaint
