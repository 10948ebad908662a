#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class QRectF;
class Decoration;
class ShrinkingLabel;

// A titled value with a percent bar.
class MetricGauge : public ThemedWidget
{
    Q_OBJECT
public:
    explicit MetricGauge(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, std::optional<double> percent, const QString &detail,
                   const QColor &tint);

    // The width of the bar's fill in a bar `barWidth` wide: at least 8 points.
    static double fillWidth(std::optional<double> percent, double barWidth);
    // The percent the bar shows. A change that would move the fill's end by less
    // than an eighth of a pixel waits until the movement adds up to that.
    std::optional<double> shownPercent() const { return m_shownPercent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintBar(QPainter &painter, const QRectF &bar);

    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_bar = nullptr;
    std::optional<double> m_percent; // the latest
    std::optional<double> m_shownPercent; // what the bar is drawn with
    QSize m_barPaintedSize; // a new size draws the bar whole, at the latest
    QColor m_tint;
    QImage m_track; // the bar's track, in device pixels
};
