/*
 * Each of the five fixed poker colours is built once as a function-local static and handed out by
 * reference. The PokerPaint helpers derive the rest from them: translucent variants, rounded and
 * capsule paths, the page's focus mark, and a shadow made of layered fills.
 */
#include "poker/views/PokerPalette.h"

#include "ui/FocusRing.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

const QColor &pokerGold()
{
    static const QColor c = QColor::fromRgbF(0.97f, 0.76f, 0.22f);
    return c;
}

const QColor &pokerWood()
{
    static const QColor c = QColor::fromRgbF(0.34f, 0.22f, 0.12f);
    return c;
}

const QColor &pokerDarkWood()
{
    static const QColor c = QColor::fromRgbF(0.12f, 0.075f, 0.04f);
    return c;
}

const QColor &pokerFelt()
{
    static const QColor c = QColor::fromRgbF(0.055f, 0.43f, 0.29f);
    return c;
}

const QColor &pokerDarkFelt()
{
    static const QColor c = QColor::fromRgbF(0.018f, 0.14f, 0.095f);
    return c;
}

namespace PokerPaint {

QColor withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    // The existing alpha is scaled rather than replaced, so an already translucent colour gets
    // fainter still. For example, alpha 0.5 with opacity 0.66 gives 0.33. The clamp keeps an
    // opacity above 1 from pushing alpha past 1.
    c.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

QColor white(double opacity)
{
    return withOpacity(Qt::white, opacity);
}

QColor black(double opacity)
{
    return withOpacity(Qt::black, opacity);
}

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath capsule(const QRectF &rect)
{
    // A radius of half the shorter side rounds those ends fully. For example, a 100×30 rect gets
    // radius 15.
    const double r = std::min(rect.width(), rect.height()) / 2;
    return roundedRect(rect, r);
}

namespace {

FocusRing::Colours focusColours(const QColor &fill = {})
{
    // The page's frame at its top: the ground its controls stand on (the bars,
    // the panel and the cover cards are about as dark).
    static const QColor ground = QColor::fromRgbF(0.055f, 0.065f, 0.075f);
    return FocusRing::colours(pokerGold(), ground, fill);
}

} // namespace

void focusRing(QPainter &painter, const QWidget &widget, double radius, const QColor &fill)
{
    // Nothing is painted unless FocusRing::shows accepts the widget, so callers may call this on
    // every paint.
    if (FocusRing::shows(widget))
        FocusRing::paint(painter, widget.rect(), radius, focusColours(fill));
}

void focusOverlay(QWidget *widget, double radius)
{
    FocusRing::overlay(widget, radius, [] { return focusColours(); });
}

void shadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double blur, QPointF offset)
{
    // There is one layer per two pixels of blur, with at least two layers. For example, blur 28
    // gives 14 layers and blur 3 gives 2.
    const int steps = std::max(2, int(std::ceil(blur / 2)));
    painter.save();
    painter.setPen(Qt::NoPen);
    const QRectF base = rect.translated(offset);
    // Each layer adds a share of the opacity; the inner layers overlap and so
    // come out darkest.
    const double share = 1.0 - std::pow(1.0 - color.alphaF(), 1.0 / steps);
    for (int i = steps; i >= 1; --i) {
        // Layers are drawn from the largest down. With blur 28 and 14 steps, grow runs from +14
        // (i=14) to −12 (i=1), so the inner layers sit inside the shape.
        const double grow = blur * double(i) / steps - blur / 2;
        const QRectF r = base.adjusted(-grow, -grow, grow, grow);
        // A negative grow larger than half the rect's size inverts it, and such layers are
        // dropped.
        if (r.width() <= 0 || r.height() <= 0)
            continue;
        QColor c = color;
        c.setAlphaF(float(share));
        painter.setBrush(c);
        // The corner radius follows the grow so each layer stays concentric with the shape. It is
        // floored at 0 for the shrunken layers.
        painter.drawPath(roundedRect(r, std::max(0.0, radius + grow)));
    }
    painter.restore();
}

} // namespace PokerPaint
