#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

// Small drawing pieces the dashboard surfaces share.
namespace Painting {

// A rounded rectangle (close enough to the continuous corner style).
QPainterPath roundedRect(const QRectF &rect, double radius);

// A soft drop shadow of a rounded rectangle: `blur` is the blur radius,
// `offset` moves the shadow. Blurred masks are cached per size.
void drawShadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double blur,
                const QPointF &offset);

// The outline of a rounded rectangle, stroked `width` points wide inside `rect`.
void strokeOutline(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double width = 1.0);

// A diagonal (top-leading to bottom-trailing) sheen of three evenly spaced stops
// clipped to a rounded rectangle.
void drawSheen(QPainter &painter, const QRectF &rect, double radius, const QColor &start, const QColor &middle,
               const QColor &end);

} // namespace Painting
