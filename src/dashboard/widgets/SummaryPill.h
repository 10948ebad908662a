#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class Decoration;
class ShrinkingLabel;

// One header tile: a sparkline tile in the Normal theme, a dial tile in the Sport
// theme. Screen readers read a dial tile as one element named by its texts
// together (short title, value, detail); a sparkline tile's texts stay apart.
class SummaryPill : public ThemedWidget
{
    Q_OBJECT
public:
    explicit SummaryPill(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, const QString &detail, std::optional<double> progress,
                   const QList<double> &trend, const QColor &tint);

    QString valueText() const;
    QString detailText() const;

    // How far, in device pixels, the farthest point of the needle or the arc moves
    // between two progress values in a dial drawn in `rect`; infinite when the
    // change shows otherwise (no value, or no arc, at one of them).
    static double dialMovement(const QRectF &rect, std::optional<double> from, std::optional<double> to,
                               double devicePixelRatio);
    // The progress the dial shows. A change that would move the needle and the arc
    // by less than an eighth of a pixel waits until the movement adds up to that.
    std::optional<double> shownProgress() const { return m_shownProgress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The dial in `rect` (54 points high in the tile) at the shown progress.
    void paintDial(QPainter &painter, const QRectF &rect);
    // Brings the dial's face and arc picture to the shown progress.
    void updateDialLayer(const QRectF &rect, qreal ratio);

    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_dot = nullptr;
    Decoration *m_graphic = nullptr; // sparkline or dial
    QString m_fullTitle;
    std::optional<double> m_progress; // the latest
    std::optional<double> m_shownProgress; // what the dial is drawn with
    QSize m_dialPaintedSize; // a new size draws the dial whole, at the latest
    // The ticks, the track and the arc, in device pixels, as of m_layerProgress
    // (the clamped progress; negative while the picture is not drawn yet). Only
    // the end of the arc changes with the value: a new value redraws that part.
    QImage m_dialLayer;
    QImage m_dialFace; // the ticks and the track alone
    QImage m_hub; // the needle's hub, at m_hubPlace in device pixels
    QRect m_hubPlace;
    QRgb m_hubTint = 0;
    double m_layerProgress = -1;
    QRgb m_layerTint = 0;
    QList<double> m_trend;
    QColor m_tint;
};
