/*
 * Draws a trend line into a given rectangle: a dashed midline and a gradient polyline through the
 * values. Values are first clamped and padded to at least two, then spread evenly across the
 * width, so the line always spans the whole rectangle and placedPoints never divides by zero.
 */
#include "dashboard/widgets/SparklineView.h"

#include "ui/CockpitTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace SparklineView {

QList<double> normalizedSparklinePoints(const QList<double> &points)
{
    QList<double> out;
    out.reserve(points.size());
    for (double v : points)
        out << (v <= 0 ? 0.0 : v > 1 ? 1.0 : v);
    if (out.isEmpty())
        return {0.5, 0.5};
    if (out.size() == 1)
        return {out.first(), out.first()};
    return out;
}

QList<QPointF> placedPoints(const QList<double> &points, const QSizeF &size)
{
    const QList<double> values = normalizedSparklinePoints(points);
    const qsizetype n = values.size();
    QList<QPointF> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << QPointF(size.width() * double(i) / double(n - 1), (1.0 - values[i]) * size.height());
    return out;
}

void paint(QPainter &painter, const QRectF &rect, const QList<double> &points, const QColor &tint,
           const CockpitTheme &theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    const double w = rect.width(), h = rect.height();
    QPen baseline(theme.hairline(), 1, Qt::CustomDashLine, Qt::FlatCap);
    // With a 1-point pen, this is 3 points drawn and 4 points skipped.
    baseline.setDashPattern({3, 4}); // in units of the 1-point width
    painter.setPen(baseline);
    // The midline sits at the 0.5 level, where an empty trend's line lies.
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));

    // Placed in the rectangle's own size, since the painter has been moved to its top-left corner.
    const QList<QPointF> placed = placedPoints(points, rect.size());
    QPainterPath line;
    line.moveTo(placed.first());
    for (qsizetype i = 1; i < placed.size(); ++i)
        line.lineTo(placed[i]);
    // The gradient runs across the whole width, so the line is faint on the left (oldest) end and
    // fully tinted on the right.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, withOpacity(tint, 0.55));
    g.setColorAt(1, tint);
    painter.setPen(QPen(QBrush(g), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();
}

} // namespace SparklineView
