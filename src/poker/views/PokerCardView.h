#pragma once

// One playing card of the poker table at a given size: the face, the back, or
// an empty place. Every inner measure is a fraction of the card's width.

#include "poker/engine/PokerTypes.h"

#include <QColor>
#include <QEasingCurve>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QPainter;
class QVariantAnimation;

class PokerCardView final : public QWidget
{
    Q_OBJECT
public:
    enum class Look { face, back, emptySlot };

    explicit PokerCardView(std::optional<PokerCard> card, bool faceDown, QSizeF size, bool highlighted,
                           QWidget *parent = nullptr);

    void setValues(std::optional<PokerCard> card, bool faceDown, bool highlighted);
    const std::optional<PokerCard> &card() const { return m_card; }

    static Look look(const std::optional<PokerCard> &card, bool faceDown);
    static double cornerRadius(double width);
    static QColor suitColor(PokerSuit suit);
    // Draws the card into the frame (its exact size), scaled about the frame's
    // centre by 1.05 when highlighted, or by `scale` when one is given.
    static void paint(QPainter &painter, const QRectF &frame, const std::optional<PokerCard> &card, bool faceDown,
                      bool highlighted, double scale = -1);

    // The highlight's motion: a spring of response 0.28 s and damping 0.72,
    // as an easing curve over springDuration milliseconds.
    static constexpr int springDuration = 700;
    static QEasingCurve springCurve();
    // The drawn scale (it follows the highlight with the spring).
    double currentScale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<PokerCard> m_card;
    bool m_faceDown;
    QSizeF m_size;
    bool m_highlighted;
    double m_scale;
    QVariantAnimation *m_animation;
};
