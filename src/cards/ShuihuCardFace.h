#pragma once

// The face of an owned hero card, in the full form (the draw stage) and the
// compact form (the album grid), and the colours of every card.

#include "cards/ShuihuCardCatalog.h"
#include "cards/ShuihuCardPalette.h"

#include <QWidget>

class QPainter;

class ShuihuCardFace : public QWidget
{
    Q_OBJECT
public:
    ShuihuCardFace(const ShuihuCardDefinition &card, qint64 copies, bool compact, QWidget *parent = nullptr);

    const ShuihuCardDefinition &card() const { return m_card; }
    qint64 copies() const { return m_copies; }

    // The five colours of a rank: row (rank - 1) mod 6 of the table, with the
    // shared paper and ink.
    static ShuihuCardPalette palette(qint64 rank);
    // The symbol for a weapon text: the first keyword group contained in it.
    static QString weaponSymbol(QStringView weapon);
    // "star.fill" for the 36 heavenly stars, "sparkle" for the others.
    static QString rankSymbol(qint64 rank);
    // The card number, three digits: 5 gives "005".
    static QString numberText(qint64 rank);
    static QString accessibilityLabel(const ShuihuCardDefinition &card, qint64 copies);
    // Degrees the weapon watermark is turned (clockwise positive), and its sideways
    // shift at scale s (right positive).
    static double watermarkTilt(qint64 rank);
    static double watermarkShift(qint64 rank, double s);

    // Draws the face in the largest 0.7 rectangle that fits `space`.
    static void paint(QPainter &painter, const QRectF &space, const ShuihuCardDefinition &card, qint64 copies,
                      bool compact);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShuihuCardDefinition m_card;
    qint64 m_copies;
    bool m_compact;
};
