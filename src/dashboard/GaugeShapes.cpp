/*
 * Builds the painter paths of the Sport dial: a progress arc, radial ticks and a triangular
 * needle, all around the one point that centre() takes from a tile's rectangle. progressAngle
 * turns a progress into the screen angle that both the arc's end and the needle use, so the two
 * agree for any progress. Each shape sizes itself by the smaller of a width fraction and a height
 * fraction, so the half dial fits wide and short rectangles alike.
 */
#include "dashboard/GaugeShapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Gauge {

QPointF centre(const QRectF &rect)
{
    return QPointF(rect.center().x(), rect.bottom() - 3);
}

double progressAngle(double progress)
{
    // Progress 0.5 gives 205 + 65 = 270, straight up; 2 is capped to 335. Zero, negatives and NaN
    // (which fails the > test) all give 205.
    return progress > 0 ? sweepStart + sweepLength * std::min(progress, 1.0) : sweepStart;
}

QPointF pointAt(const QPointF &c, double angleDegrees, double distance)
{
    const double a = angleDegrees * std::numbers::pi / 180.0;
    // With y growing downward a larger angle turns clockwise: at 270° the sine is -1, so the point
    // lies `distance` straight above `c`.
    return QPointF(c.x() + distance * std::cos(a), c.y() + distance * std::sin(a));
}

} // namespace Gauge

double GaugeArc::radius(const QRectF &rect)
{
    // A 200 × 40 rectangle gives min(88, 38) = 38: the height decides.
    return std::min(0.44 * rect.width(), 0.95 * rect.height());
}

QPainterPath GaugeArc::path(const QRectF &rect) const
{
    const QPointF c = Gauge::centre(rect);
    const double r = radius(rect);
    const double end = Gauge::progressAngle(progress);
    QPainterPath path;
    path.moveTo(Gauge::pointAt(c, Gauge::sweepStart, r));
    // QPainterPath measures angles counter-clockwise: negate the clockwise screen angles.
    path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -Gauge::sweepStart, -(end - Gauge::sweepStart));
    return path;
}

double GaugeTicks::outerRadius(const QRectF &rect)
{
    return std::min(0.46 * rect.width(), 0.98 * rect.height());
}

QPainterPath GaugeTicks::path(const QRectF &rect) const
{
    // At least two ticks, so the division by n - 1 below is never by zero; two ticks mark just the
    // sweep's ends.
    const int n = tickCount > 2 ? tickCount : 2;
    const QPointF c = Gauge::centre(rect);
    const double outer = outerRadius(rect);
    QPainterPath path;
    for (int i = 0; i < n; ++i) {
        // The last tick, i = n - 1, lands exactly on 335; with 19 ticks they are 130 / 18 ≈ 7.2°
        // apart.
        const double a = Gauge::sweepStart + Gauge::sweepLength * i / (n - 1);
        path.moveTo(Gauge::pointAt(c, a, outer - 5));
        path.lineTo(Gauge::pointAt(c, a, outer));
    }
    return path;
}

double GaugeNeedle::length(const QRectF &rect)
{
    return std::min(0.38 * rect.width(), 0.78 * rect.height());
}

QPainterPath GaugeNeedle::path(const QRectF &rect) const
{
    const QPointF c = Gauge::centre(rect);
    const double a = Gauge::progressAngle(progress);
    QPainterPath path;
    path.moveTo(Gauge::pointAt(c, a, length(rect)));
    // The base corners lie 3 points to either side of the centre, at right angles to the needle.
    path.lineTo(Gauge::pointAt(c, a + 90, 3));
    path.lineTo(Gauge::pointAt(c, a - 90, 3));
    path.closeSubpath();
    return path;
}

namespace SportSummaryGauge {

QString shortTitle(const QString &title)
{
    // split returns the whole title as its only element when there is no " / ", so first() always
    // has an element; an empty title gives an empty string.
    return title.split(QStringLiteral(" / ")).first();
}

} // namespace SportSummaryGauge
