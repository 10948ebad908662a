#pragma once

// The computed pictures of the album: the hero figure, the ray background, the
// dot screen and the scan bar that sweeps the stage card during a draw.

#include "cards/ShuihuCardCatalog.h"
#include "cards/ShuihuCardPalette.h"

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// The hero figure, drawn from the card's rank and nickname in its palette.
class RetroHeroPortrait
{
public:
    enum class Headgear { flatBand, crown, band, mountain, tallHat, flame };
    enum class FacialHair { mouth, fullBeard, narrowBeard };

    static Headgear headgearKind(qint64 rank);
    static FacialHair facialHairKind(qint64 rank);
    // Degrees, clockwise positive: -5 for a multiple of 3, +5 otherwise.
    static double eyeTilt(qint64 rank);
    static double badgeFontSize(double width);

    // Fills `rect` with the figure.
    static void paint(QPainter &painter, const QRectF &rect, const ShuihuCardDefinition &card,
                      const ShuihuCardPalette &palette);

    // The pieces, drawn around the portrait's centre (the painter is translated there).
    static void headgear(QPainter &painter, double w, double h, qint64 rank, const ShuihuCardPalette &palette);
    static void facialHair(QPainter &painter, double w, double h, qint64 rank, const ShuihuCardPalette &palette);
    static void eyes(QPainter &painter, double w, const ShuihuCardPalette &palette);

    static QColor skin();
};

// Alternating rays from a point a little above the middle.
class RetroSunburst
{
public:
    static QPointF centre(const QSizeF &size);
    static double rayLength(const QSizeF &size);
    // The ten filled rays.
    static QList<QPolygonF> rays(const QSizeF &size);
    static void drawSunburst(QPainter &painter, const QSizeF &size, const QColor &primary, const QColor &secondary);
};

// A staggered screen of small dots.
class HalftoneDots
{
public:
    static QList<QRectF> dots(const QSizeF &size);
    static void drawHalftone(QPainter &painter, const QSizeF &size, const QColor &color);
};

// The glowing bar that runs down the stage card while a draw is in flight. It
// covers its parent's area and draws its bar `barTop` below the top, moved
// down by `offset`; the sweep restarts from 0 each time it is shown.
class RetroScanline : public QWidget
{
    Q_OBJECT
public:
    explicit RetroScanline(QWidget *parent = nullptr);

    double offset() const { return m_offset; }
    void setBarSize(const QSizeF &size)
    {
        m_barSize = size;
        update();
    }
    void setBarTop(double top)
    {
        m_barTop = top;
        update();
    }
    QRectF barRect() const;

    static QColor glowColor();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_sweep = nullptr;
    double m_offset = 0;
    QSizeF m_barSize{204, 3};
    double m_barTop = 22;
};
