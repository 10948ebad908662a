#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

// The dial shapes of the Sport theme's summary tiles. Angles are in degrees,
// clockwise on screen from the positive x axis (y grows downward): 205° is left
// and a little up, 270° straight up, 335° right and a little up.
namespace Gauge {

inline constexpr double sweepStart = 205.0;
inline constexpr double sweepLength = 130.0;

// The centre the three shapes share: horizontally centred, 3 points above the bottom.
QPointF centre(const QRectF &rect);
// 205 + 130 × min(p, 1) for p > 0, else 205.
double progressAngle(double progress);
// The point at `angleDegrees` and `distance` from `c`.
QPointF pointAt(const QPointF &c, double angleDegrees, double distance);

} // namespace Gauge

// An arc over the top of the centre, as long as the progress.
struct GaugeArc
{
    double progress = 0;
    static double radius(const QRectF &rect);
    QPainterPath path(const QRectF &rect) const;
};

// Evenly spaced radial ticks, 5 points long, over the whole sweep.
struct GaugeTicks
{
    int tickCount = 0;
    static double outerRadius(const QRectF &rect);
    QPainterPath path(const QRectF &rect) const;
};

// A triangular needle from a 6-point base on the centre to its tip.
struct GaugeNeedle
{
    double progress = 0;
    static double length(const QRectF &rect);
    QPainterPath path(const QRectF &rect) const;
};

namespace SportSummaryGauge {
// The part of a bilingual title before the first " / "; the whole title without one.
QString shortTitle(const QString &title);
} // namespace SportSummaryGauge
