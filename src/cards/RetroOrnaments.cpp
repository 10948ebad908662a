/*
 * Paints the retro card ornaments. A hero portrait is assembled from simple shapes whose variants
 * are chosen by the card's rank. A sunburst of alternating rays and a staggered halftone dot grid
 * are drawn inside a given size. A scanline widget sweeps a glowing bar downward on a looping
 * animation while it is shown. The portrait works in coordinates centred on its rectangle and
 * scaled by that rectangle's width and height. The canvas helpers clip to the size they are given.
 */
#include "cards/RetroOrnaments.h"

#include "cards/CardPainting.h"
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

using namespace CardPainting;

namespace {
constexpr double outlineWidth = 3;

QPen outlinePen(const QColor &color)
{
    return QPen(color, outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

void fillAndOutline(QPainter &painter, const QPainterPath &path, const QColor &fill, const QColor &ink)
{
    painter.fillPath(path, fill);
    painter.strokePath(path, outlinePen(ink));
}
// A crown of three points whose box is `size` wide, centred on `centre`.
QPainterPath crownPath(const QPointF &centre, double size)
{
    const double w = size, h = size * 0.78;
    // l, t and b are the box's left, top and bottom. The outline runs from the bottom-left, up
    // through the three points, and back to the bottom-right.
    const double l = centre.x() - w / 2, t = centre.y() - h / 2, b = centre.y() + h / 2;
    QPainterPath path;
    path.moveTo(l + 0.08 * w, b);
    path.lineTo(l, t + 0.18 * h);
    path.lineTo(l + 0.3 * w, t + 0.52 * h);
    path.lineTo(l + 0.5 * w, t);
    path.lineTo(l + 0.7 * w, t + 0.52 * h);
    path.lineTo(l + w, t + 0.18 * h);
    path.lineTo(l + 0.92 * w, b);
    path.closeSubpath();
    return path;
}

} // namespace

// ---- RetroHeroPortrait

RetroHeroPortrait::Headgear RetroHeroPortrait::headgearKind(qint64 rank)
{
    // Adding 6 before the second modulo keeps negative ranks in 0..5: rank -1 gives -1, then 5, so
    // it maps to flame.
    switch (((rank % 6) + 6) % 6) {
    case 0: return Headgear::flatBand;
    case 1: return Headgear::crown;
    case 2: return Headgear::band;
    case 3: return Headgear::mountain;
    case 4: return Headgear::tallHat;
    default: return Headgear::flame;
    }
}

RetroHeroPortrait::FacialHair RetroHeroPortrait::facialHairKind(qint64 rank)
{
    // Remainders 2 and 3 both fall to the default, so half of the ranks get the narrow beard.
    switch (((rank % 4) + 4) % 4) {
    case 0: return FacialHair::mouth;
    case 1: return FacialHair::fullBeard;
    default: return FacialHair::narrowBeard;
    }
}

double RetroHeroPortrait::eyeTilt(qint64 rank)
{
    // Ranks divisible by 3, including negative ones such as -3, tilt by -5 degrees; all others
    // tilt by 5.
    return rank % 3 == 0 ? -5.0 : 5.0;
}

double RetroHeroPortrait::badgeFontSize(double width)
{
    // The badge font never goes below 11, which is the value for any width under about 122.
    return std::max(0.09 * width, 11.0);
}

QColor RetroHeroPortrait::skin()
{
    return rgb(0.93, 0.69, 0.47);
}

void RetroHeroPortrait::headgear(QPainter &painter, double w, double h, qint64 rank, const ShuihuCardPalette &palette)
{
    switch (headgearKind(rank)) {
    case Headgear::flatBand:
        painter.fillPath(roundedRect(centredRect({0, -0.22 * h}, {0.31 * w, 0.1 * h}), 2), palette.ink);
        break;
    case Headgear::crown:
        // The icon font has no crown: a drawn one of the symbol's size, filled
        // (crown.fill) with its outline (crown) laid over it.
        painter.fillPath(crownPath({0, -0.24 * h}, 0.2 * w), palette.accent);
        // The same path is built again for the stroke, so the outline lies exactly on the filled
        // crown.
        painter.strokePath(crownPath({0, -0.24 * h}, 0.2 * w),
                           QPen(palette.ink, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        break;
    case Headgear::band:
        fillAndOutline(painter, capsule(centredRect({0, -0.21 * h}, {0.37 * w, 0.09 * h})), palette.accent,
                       palette.ink);
        break;
    case Headgear::mountain:
        drawSymbol(painter, {0, -0.23 * h}, QStringLiteral("mountain.2.fill"), 0.23 * w, palette.ink);
        break;
    case Headgear::tallHat:
        fillAndOutline(painter, roundedRect(centredRect({0, -0.23 * h}, {0.25 * w, 0.16 * h}), 5), palette.secondary,
                       palette.ink);
        break;
    case Headgear::flame:
        drawSymbol(painter, {0, -0.25 * h}, QStringLiteral("flame.fill"), 0.2 * w, palette.accent);
        drawSymbolOutline(painter, {0, -0.25 * h}, QStringLiteral("flame"), 0.2 * w, palette.ink, 1.2);
        break;
    }
}

void RetroHeroPortrait::facialHair(QPainter &painter, double w, double h, qint64 rank, const ShuihuCardPalette &palette)
{
    switch (facialHairKind(rank)) {
    case FacialHair::mouth:
        painter.strokePath(capsule(centredRect({0, 0.035 * h}, {0.12 * w, 0.055 * h})), outlinePen(palette.ink));
        break;
    case FacialHair::fullBeard:
        painter.fillPath(capsule(centredRect({0, 0.09 * h}, {0.2 * w, 0.14 * h})), palette.ink);
        break;
    case FacialHair::narrowBeard:
        painter.fillPath(capsule(centredRect({0, 0.09 * h}, {0.13 * w, 0.14 * h})), palette.ink);
        break;
    }
}

void RetroHeroPortrait::eyes(QPainter &painter, double w, const ShuihuCardPalette &palette)
{
    const QSizeF eye(0.055 * w, 4);
    const double gap = 0.08 * w;
    // half is half the width of the pair: the left eye starts at -half and the right eye ends at
    // +half. The y of -2 with height 4 centres both on the rotated line.
    const double half = (eye.width() * 2 + gap) / 2;
    painter.fillPath(capsule(QRectF(-half, -2, eye.width(), eye.height())), palette.ink);
    painter.fillPath(capsule(QRectF(half - eye.width(), -2, eye.width(), eye.height())), palette.ink);
}

void RetroHeroPortrait::paint(QPainter &painter, const QRectF &rect, const ShuihuCardDefinition &card,
                              const ShuihuCardPalette &palette)
{
    const double w = rect.width();
    const double h = rect.height();
    if (w <= 0 || h <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is placed relative to the rectangle's centre. Layers are painted in order,
    // so each part covers the ones before it.
    painter.translate(rect.center());

    // 1 torso, 2 head.
    fillAndOutline(painter, capsule(centredRect({0, 0.32 * h}, {0.62 * w, 0.58 * h})), palette.primary, palette.ink);
    // The head takes 34% of the width but never more than the height, so it stays inside very flat
    // rectangles.
    const double head = std::min(0.34 * w, h);
    QPainterPath headPath;
    headPath.addEllipse(centredRect({0, -0.07 * h}, {head, head}));
    fillAndOutline(painter, headPath, skin(), palette.ink);

    // 3 headgear.
    headgear(painter, w, h, card.rank, palette);

    // 4 eyes, the pair turned about its centre.
    painter.save();
    painter.translate(0, -0.08 * h);
    painter.rotate(eyeTilt(card.rank));
    eyes(painter, w, palette);
    painter.restore();

    // 5 mouth or beard.
    facialHair(painter, w, h, card.rank, palette);

    // 6 nickname badge.
    const QString initial = card.nickname.isEmpty() ? QString() : card.nickname.left(1).toString();
    if (!initial.isEmpty()) {
        const QFont font = Fonts::font(badgeFontSize(w), QFont::Black, FontDesign::Rounded);
        const QSizeF text = textSize(font, initial);
        // The badge is a circle 10 px wider than the larger side of the initial's text box.
        const double diameter = std::max(text.width(), text.height()) + 10;
        const QRectF circle = centredRect({0.25 * w, -0.26 * h}, {diameter, diameter});
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.ink);
        painter.drawEllipse(circle);
        painter.setFont(font);
        painter.setPen(palette.paper);
        painter.drawText(circle, Qt::AlignCenter, initial);
    }
    painter.restore();
}

// ---- RetroSunburst

QPointF RetroSunburst::centre(const QSizeF &size)
{
    // The burst's centre sits at half the width and 36% of the height.
    return {0.5 * size.width(), 0.36 * size.height()};
}

double RetroSunburst::rayLength(const QSizeF &size)
{
    // Rays are 1.25 times the longer side. The farthest corner from the centre is at most about
    // 0.81 of that side, so every ray runs past the edge and the clip trims it.
    return 1.25 * std::max(size.width(), size.height());
}

QList<QPolygonF> RetroSunburst::rays(const QSizeF &size)
{
    const QPointF c = centre(size);
    const double r = rayLength(size);
    QList<QPolygonF> result;
    // The full turn is cut into 20 slices of 18 degrees, and only the even ones are filled: 0–18,
    // 36–54 and so on, giving 10 rays.
    for (int i = 0; i < 20; i += 2) {
        const double a0 = i * std::numbers::pi / 10;
        const double a1 = (i + 1) * std::numbers::pi / 10;
        result.append(
            QPolygonF({c, c + r * QPointF(std::cos(a0), std::sin(a0)), c + r * QPointF(std::cos(a1), std::sin(a1))}));
    }
    return result;
}

void RetroSunburst::drawSunburst(QPainter &painter, const QSizeF &size, const QColor &primary, const QColor &secondary)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A canvas draws only inside its own rectangle.
    painter.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    painter.fillRect(QRectF(QPointF(0, 0), size), withOpacity(primary, 0.1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(secondary, 0.22));
    for (const QPolygonF &ray : rays(size))
        painter.drawPolygon(ray);
    painter.restore();
}

// ---- HalftoneDots

QList<QRectF> HalftoneDots::dots(const QSizeF &size)
{
    QList<QRectF> result;
    for (double y = 5; y < size.height(); y += 11) {
        // Rows fall at y = 5, 16, 27 and so on, so dividing by the 11 px pitch gives row numbers
        // 0, 1, 2.
        const auto row = static_cast<long long>(y / 11);
        // Odd rows start at 10.5, half a pitch to the right, which staggers the grid.
        for (double x = row % 2 == 0 ? 5 : 10.5; x < size.width(); x += 11)
            result.append(QRectF(x, y, 2.4, 2.4));
    }
    return result;
}

void HalftoneDots::drawHalftone(QPainter &painter, const QSizeF &size, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QRectF &dot : dots(size))
        painter.drawEllipse(dot);
    painter.restore();
}

// ---- RetroScanline

RetroScanline::RetroScanline(QWidget *parent) : QWidget(parent), m_sweep(new QVariantAnimation(this))
{
    // The overlay lets clicks pass to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(320.0);
    m_sweep->setDuration(850);
    m_sweep->setEasingCurve(QEasingCurve::Linear);
    // A loop count of -1 repeats the 0 to 320 px sweep without end, every 850 ms.
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_offset = value.toDouble();
        update();
    });
}

QColor RetroScanline::glowColor()
{
    return rgb(0.93, 0.58, 0.08);
}

QRectF RetroScanline::barRect() const
{
    // The bar is centred horizontally and moves down from m_barTop by the animated offset.
    return QRectF((width() - m_barSize.width()) / 2, m_barTop + m_offset, m_barSize.width(), m_barSize.height());
}

void RetroScanline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    // The glow: a soft halo of radius 8 around the bar.
    for (int i = 8; i >= 1; --i) {
        const double spread = i;
        QColor glow = glowColor();
        // The outermost ring is painted first at alpha 0.0125, and each ring further in adds more,
        // up to 0.10 at spread 1. The overlapping layers build up so the halo is densest near the
        // bar.
        glow.setAlphaF(float(0.10 * (1.0 - (i - 1) / 8.0)));
        painter.fillPath(roundedRect(bar.adjusted(-spread, -spread, spread, spread), spread), glow);
    }
    painter.fillRect(bar, white(0.84));
}

void RetroScanline::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each showing restarts the sweep from the top instead of resuming where it stopped.
    m_sweep->stop();
    m_offset = 0;
    m_sweep->start();
}

void RetroScanline::hideEvent(QHideEvent *event)
{
    // Stopping on hide keeps the animation from repainting a widget nobody sees.
    m_sweep->stop();
    m_offset = 0;
    QWidget::hideEvent(event);
}
