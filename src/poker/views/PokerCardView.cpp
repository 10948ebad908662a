/*
 * Draws one poker card: its face, its back, or a dashed empty place. The static paint does all the
 * drawing, so other code can draw a card without creating this widget. The widget keeps the card,
 * the face-down flag, the size, the highlight and the scale it draws at. setValues runs that scale
 * between 1.0 and 1.05 through a QVariantAnimation eased by springCurve, and paintEvent hands the
 * current scale to paint.
 */
#include "poker/views/PokerCardView.h"

#include "poker/views/PokerPalette.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace PokerPaint;

namespace {

// Draws the rank with the suit below it, both centred in one column as wide as the wider of the
// two. The fonts are 0.25 and 0.18 of the card width, and the suit line starts 2 px above the rank
// line's bottom.
void paintCornerIndex(QPainter &p, QPointF topLeft, double w, const PokerCard &card, const QColor &color)
{
    const QFont rankFont = Fonts::font(0.25 * w, QFont::Bold, FontDesign::Rounded);
    const QFont suitFont = Fonts::font(0.18 * w, QFont::Normal);
    const QFontMetricsF rm(rankFont);
    const QFontMetricsF sm(suitFont);
    const QString suit = pokerSuitRawValue(card.suit);
    const double colW = std::max(rm.horizontalAdvance(card.rank), sm.horizontalAdvance(suit));
    const double rankH = rm.height();
    p.setPen(color);
    p.setFont(rankFont);
    p.drawText(QRectF(topLeft.x(), topLeft.y(), colW, rankH), Qt::AlignCenter, card.rank);
    p.setFont(suitFont);
    p.drawText(QRectF(topLeft.x(), topLeft.y() + rankH - 2, colW, sm.height()), Qt::AlignCenter, suit);
}

// Uses the same fonts and the same 2 px overlap as paintCornerIndex, so the rotated bottom index
// in paint lines up with what is drawn; change the two together.
QSizeF cornerIndexSize(double w, const PokerCard &card)
{
    const QFontMetricsF rm(Fonts::font(0.25 * w, QFont::Bold, FontDesign::Rounded));
    const QFontMetricsF sm(Fonts::font(0.18 * w, QFont::Normal));
    return {std::max(rm.horizontalAdvance(card.rank), sm.horizontalAdvance(pokerSuitRawValue(card.suit))),
            rm.height() - 2 + sm.height()};
}

} // namespace

// The scale starts at its resting value for the highlight, so a card created highlighted draws at
// 1.05 with no animation.
PokerCardView::PokerCardView(std::optional<PokerCard> card, bool faceDown, QSizeF size, bool highlighted,
                             QWidget *parent)
    : QWidget(parent), m_card(std::move(card)), m_faceDown(faceDown), m_size(size), m_highlighted(highlighted),
      m_scale(highlighted ? 1.05 : 1.0), m_animation(new QVariantAnimation(this))
{
    setFixedSize(size.toSize());
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation->setDuration(springDuration);
    m_animation->setEasingCurve(springCurve());
    // Each animation step stores the new scale and repaints. The animation is a child of this
    // widget, so it is deleted with it.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toDouble();
        update();
    });
}

void PokerCardView::setValues(std::optional<PokerCard> card, bool faceDown, bool highlighted)
{
    m_card = std::move(card);
    m_faceDown = faceDown;
    // Only a change of highlight restarts the motion. It starts from the scale drawn now, so a
    // highlight reversed halfway carries on from where it is instead of jumping.
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        m_animation->stop();
        m_animation->setStartValue(m_scale);
        m_animation->setEndValue(highlighted ? 1.05 : 1.0);
        m_animation->start();
    }
    // A new card or face-down flag repaints at once, with no animation.
    update();
}

namespace {

// Turns easing progress into seconds (progress × 0.7) and returns the step response of an
// underdamped spring with ω = 2π / 0.28 and damping 0.72. That response overshoots by about
// exp(−π·0.72/√(1−0.72²)) ≈ 3.8 % of the step, so 1.0 → 1.05 peaks near 1.052. At progress 1 it
// returns exactly 1, so the motion ends precisely on the target.
double springProgress(double progress)
{
    const double t = progress * PokerCardView::springDuration / 1000.0;
    const double omega = 2 * M_PI / 0.28;
    const double zeta = 0.72;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    if (progress >= 1)
        return 1;
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

} // namespace

QEasingCurve PokerCardView::springCurve()
{
    QEasingCurve curve;
    // setCustomType takes a plain function pointer, which is why the spring is a free function
    // with its constants inside it.
    curve.setCustomType(&springProgress);
    return curve;
}

// Face down shows the back even when there is no card. No card and face up gives the empty slot.
PokerCardView::Look PokerCardView::look(const std::optional<PokerCard> &card, bool faceDown)
{
    if (card && !faceDown)
        return Look::face;
    if (faceDown)
        return Look::back;
    return Look::emptySlot;
}

// 12 % of the width, capped at 8: a card 50 wide gets 6, one 80 wide gets 8.
double PokerCardView::cornerRadius(double width)
{
    return std::min(0.12 * width, 8.0);
}

QColor PokerCardView::suitColor(PokerSuit suit)
{
    if (suit == PokerSuit::heart || suit == PokerSuit::diamond)
        return QColor::fromRgbF(0.82f, 0.12f, 0.18f);
    return QColor::fromRgbF(0.08f, 0.09f, 0.11f);
}

void PokerCardView::paint(QPainter &p, const QRectF &frame, const std::optional<PokerCard> &card, bool faceDown,
                          bool highlighted, double scale)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A negative scale means none was given, so the highlight picks the resting scale. Callers
    // that draw without an animation rely on this.
    if (scale < 0)
        scale = highlighted ? 1.05 : 1.0;
    // Translating to the centre, scaling and translating back grows the card evenly on every side,
    // so a highlighted card draws a little past its frame.
    if (scale != 1.0) {
        const QPointF c = frame.center();
        p.translate(c);
        p.scale(scale, scale);
        p.translate(-c);
    }
    const double w = frame.width();
    const double r = cornerRadius(w);
    switch (look(card, faceDown)) {
    case Look::emptySlot: {
        // The fill covers the whole frame. The dashed 1 px outline is inset by half a pixel so it
        // lies on pixel centres.
        const QRectF rect = frame.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.035));
        p.drawPath(roundedRect(frame, r));
        QPen pen(white(0.16), 1);
        pen.setDashPattern({5, 4});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(rect, r));
        break;
    }
    case Look::back: {
        QLinearGradient g(frame.topLeft(), frame.bottomRight());
        g.setColorAt(0, QColor::fromRgbF(0.12f, 0.22f, 0.38f));
        g.setColorAt(1, QColor::fromRgbF(0.035f, 0.08f, 0.16f));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(roundedRect(frame, r));
        p.setPen(QPen(white(0.32), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(frame.adjusted(4, 4, -4, -4), r));
        QFont f = Fonts::font(0.28 * w, QFont::Bold);
        p.setFont(f);
        p.setPen(withOpacity(pokerGold(), 0.72));
        p.drawText(frame, Qt::AlignCenter, Symbols::glyph(QStringLiteral("command")));
        break;
    }
    case Look::face: {
        // Only the face casts a shadow: 4 px of blur, 2 px down.
        shadow(p, frame, r, black(0.25), 4, QPointF(0, 2));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0.98f, 0.98f, 0.98f));
        p.drawPath(roundedRect(frame, r));
        // A highlighted card gets a 2.5 px gold border in place of the thin dark outline.
        if (highlighted)
            p.setPen(QPen(pokerGold(), 2.5));
        else
            p.setPen(QPen(black(0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), r));

        const QColor color = suitColor(card->suit);
        const double inset = 0.09 * w;
        const QRectF inner = frame.adjusted(inset, inset, -inset, -inset);
        const QSizeF idx = cornerIndexSize(w, *card);
        paintCornerIndex(p, inner.topLeft(), w, *card, color);
        p.save();
        // Moves the origin to the place where the bottom index's centre sits in the inner
        // rectangle's bottom-right corner. After the 180° turn the index is drawn centred on that
        // origin, so it reads upside down, as on a real card.
        const QPointF bottomCentre(inner.right() - idx.width() / 2, inner.bottom() - idx.height() / 2);
        p.translate(bottomCentre);
        p.rotate(180);
        paintCornerIndex(p, QPointF(-idx.width() / 2, -idx.height() / 2), w, *card, color);
        p.restore();

        // The large suit mark in the middle is 0.42 of the card width.
        p.setFont(Fonts::font(0.42 * w, QFont::Normal));
        p.setPen(color);
        p.drawText(frame, Qt::AlignCenter, pokerSuitRawValue(card->suit));
        break;
    }
    }
    p.restore();
}

void PokerCardView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Draws into m_size, which equals the widget's fixed size.
    paint(p, QRectF(QPointF(0, 0), m_size), m_card, m_faceDown, m_highlighted, m_scale);
}
