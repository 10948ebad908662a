#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>

#include <functional>

class QPainter;
class QWidget;

// Small drawing pieces the dashboard surfaces share.
namespace Painting {

// A rounded rectangle (close enough to the continuous corner style).
QPainterPath roundedRect(const QRectF &rect, double radius);

// A soft drop shadow of a rounded rectangle: `blur` is the blur radius,
// `offset` moves the shadow. Blurred masks are cached per size; the shadow is
// copied one rectangle of `exposed` (what a paint event repaints, in the
// painter's coordinates) at a time.
void drawShadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double blur,
                const QPointF &offset, const QRegion &exposed);
// Where drawShadow draws for a shape at `rect`.
QRectF shadowBounds(const QRectF &rect, double blur, const QPointF &offset);

// The outline of a rounded rectangle, stroked `width` points wide inside `rect`.
void strokeOutline(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double width = 1.0);

// A diagonal (top-leading to bottom-trailing) sheen of three evenly spaced stops
// clipped to a rounded rectangle.
void drawSheen(QPainter &painter, const QRectF &rect, double radius, const QColor &start, const QColor &middle,
               const QColor &end);

// Fills a small antialiased shape in bands a few device rows high. Qt's raster
// engine hands every fill of more than about a hundred spans (runs of one
// coverage on a row) to its thread pool and waits for it; for a shape the size
// of a dial needle the hand-over costs more than the fill. A clip of whole rows
// only chooses which pixels are written, so the result is the same. Where the
// painter writes straight into an image, each band gets a painter of its own on
// those rows, so that the rasterizer walks only the band and not the whole shape.
// A band is `bandRows` device rows high: six keep a shape with up to about sixteen
// spans a row under the threshold; a thinner shape may take taller bands.
void fillInBands(QPainter &painter, const QPainterPath &path, const QBrush &brush, int bandRows = 6);

// What a widget paints under its content that does not change from one refresh
// to the next (fills, sheens, outlines, shadows): drawn once into a picture and
// copied from it for every exposed part, until the widget's size, its device
// pixel ratio or `key` (say, a tint) changes.
class BackgroundCache
{
public:
    using Painter = std::function<void(QPainter &painter, const QRectF &rect)>;
    void draw(QPainter &painter, const QWidget &widget, const QRegion &exposed, quint64 key, const Painter &paint);

private:
    QImage m_image;
    quint64 m_key = 0;
};

} // namespace Painting
