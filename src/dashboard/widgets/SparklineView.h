#pragma once

#include "ui/CockpitTheme.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

// The trend line: a pure drawing, hidden from accessibility.
namespace SparklineView {
// Values clamped to 0...1; none gives [0.5, 0.5], one value v gives [v, v].
QList<double> normalizedSparklinePoints(const QList<double> &points);
// Where the normalized points lie in a w × h view (1 is the top edge).
QList<QPointF> placedPoints(const QList<double> &points, const QSizeF &size);
void paint(QPainter &painter, const QRectF &rect, const QList<double> &points, const QColor &tint,
           const CockpitTheme &theme);
} // namespace SparklineView
