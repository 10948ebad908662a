#pragma once

// The felt table of the poker page: the pot, the board and the status line in
// the centre and the four seats around it (the user at the bottom). It draws
// the game's published values and never changes the game.

#include "poker/engine/PokerTypes.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PokerGame;
class QPainter;
class QVariantAnimation;

// The parts of a seat that animate when its turn or winner state changes.
struct PokerSeatLook
{
    double scale = 1;
    double glow = 0; // 0...1 of the gold glow
    double outlineWidth = 1;
    QColor outlineColor;
    double reveal = 0; // 0 face down ... 1 face up (cross-fade between)
    double winner = 0; // 0...1 of the gold name and the star

    // The look from a to b at t in [0, 1].
    static PokerSeatLook blend(const PokerSeatLook &a, const PokerSeatLook &b, double t);
};

// Where the parts of one seat are drawn, before the seat's scale.
struct PokerSeatGeometry
{
    QRectF box; // the cards row above the nameplate
    QRectF plate; // the nameplate's capsule
    std::vector<QRectF> cards;
    QRectF name;
    QRectF stack;
    QRectF bet; // empty when no bet line is shown
    QRectF dealerBadge;
    QRectF winnerBadge;

    // The same parts scaled by `scale` about the box's centre.
    PokerSeatGeometry scaled(double scale) const;
};

// What one seat shows.
struct PokerPlayerSeat
{
    PokerPlayer player;
    bool isDealer = false;
    bool isTurn = false;
    bool revealCards = false;
    std::optional<QString> actionText;
    bool compact = false;
    bool isWinner = false;
    QSet<QString> winningCardIDs;

    QSizeF cardSize() const;
    double opacity() const { return player.folded ? 0.38 : 1.0; }
    double scale() const { return isWinner ? 1.06 : (isTurn ? 1.03 : 1.0); }
    // The nameplate's outline colour and width.
    QColor outlineColor() const;
    double outlineWidth() const;
    // "你 / You" for seat 0, else the player's name.
    QString nameText() const;
    // The bet line, or an empty text when none is shown.
    QString betText() const;
    // The stack line: the chips digit-grouped and " PTS".
    QString stackText() const;

    // The seat's size (cards row above the nameplate) and its drawing centred on `centre`.
    QSizeF size() const;
    // Where its parts lie when the seat is centred on `centre`.
    PokerSeatGeometry geometry(QPointF centre) const;
    // The seat's look at rest.
    PokerSeatLook look() const;
    // The action bubble's frame when the seat is centred on `centre`: over the
    // seat's top edge, moved down to the top of `bounds` when they are given;
    // empty without an action text.
    QRectF bubble(QPointF centre, const QRectF *bounds = nullptr) const;
    // Draws the seat at rest, or in the given look while it animates.
    // `cardScale`, when given, is the drawn scale of a card by its id; the
    // action bubble is drawn in `bubbleFrame` when it is given.
    void paint(QPainter &painter, QPointF centre, const PokerSeatLook *look = nullptr,
               const std::function<double(const QString &)> *cardScale = nullptr,
               const QRectF *bubbleFrame = nullptr) const;
};

// Where the table's parts are drawn at a size: the one geometry the painter,
// the accessible parts and the tests read. Text rectangles are those of the
// text itself (its lines' advance and height), not of the room it is centred in.
// The pot, the board and the status lie where the seats leave room at their
// widest, so their places and the board's size follow from the table's size,
// not from what the seats show: the board keeps one size through a hand.
struct PokerTableLayout
{
    QRectF potTitle; // "底池 / POT"
    QRectF pot; // the pot's figure
    std::array<QRectF, 5> board;
    QRectF status; // the status text's one or two lines
    // The seats in drawing order (players 1, 2, 3, then the user); none
    // without four players.
    std::vector<PokerPlayerSeat> seats;
    std::vector<QPointF> seatCentres;
    std::vector<PokerSeatGeometry> seatGeometry; // at each seat's scale
    std::vector<QRectF> bubbles; // each seat's action bubble, empty without one

    // The layout of `game` at `size`; `scales`, when given, are the seats' drawn
    // scales in drawing order (while they animate), else each seat's own.
    static PokerTableLayout of(const PokerGame &game, QSizeF size, const std::array<double, 4> *scales = nullptr);
    // The same for seats (none or four, in drawing order) and the centre's texts.
    static PokerTableLayout of(std::vector<PokerPlayerSeat> seats, const QString &potText, const QString &statusText,
                               QSizeF size, const std::array<double, 4> *scales = nullptr);
    // The pot's figure as drawn.
    static QString potText(qint64 pot);
};

class PokerTableView final : public QWidget
{
    Q_OBJECT
public:
    explicit PokerTableView(std::shared_ptr<PokerGame> game, QWidget *parent = nullptr);

    const PokerGame &game() const { return *m_game; }

    static PokerPlayerSeat makeSeat(const PokerGame &game, const PokerPlayer &player, bool reveal, bool compact);

    // The seat centres as fractions of the table's size, in drawing order
    // (players 1, 2, 3, then the user).
    static QPointF seatCentre(int order, QSizeF size);
    // Where the seat of `seatSize`, drawn at `scale`, is centred: on its fraction
    // of the size, moved inward just as far as it takes for the whole seat to
    // lie inside the table.
    static QPointF placedSeatCentre(int order, QSizeF size, QSizeF seatSize, double scale);
    // Where the centre column is centred while the seats leave it the room
    // (PokerTableLayout moves it where they do not).
    static QPointF centreColumnCentre(QSizeF size) { return {0.5 * size.width(), 0.48 * size.height()}; }

    // Paints the whole table into `rect` (also used by tests at any size); the
    // looks, when given, are those of the seats in drawing order.
    static void paintTable(QPainter &painter, const QRectF &rect, const PokerGame &game,
                           const std::array<PokerSeatLook, 4> *looks = nullptr,
                           const std::function<double(const QString &)> *cardScale = nullptr);

    // The look of the seat in drawing order as it is drawn now.
    PokerSeatLook currentLook(int order) const;
    // The drawn scale of a card: it springs to 1.05 when it joins the winning cards and back when it leaves.
    double cardScale(const QString &cardId) const;
    bool isAnimating() const;

    QSize sizeHint() const override { return {640, 386}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct SeatMotion
    {
        bool isTurn = false;
        bool isWinner = false;
        PokerSeatLook from;
        PokerSeatLook to;
        double t = 1;
        QVariantAnimation *animation = nullptr;
    };

    void gameChanged();

    std::shared_ptr<PokerGame> m_game;
    std::array<SeatMotion, 4> m_motion;
    QSet<QString> m_highlightFrom;
    QSet<QString> m_highlightTo;
    double m_highlightT = 1;
    QVariantAnimation *m_highlightAnimation = nullptr;
    bool m_primed = false; // the first look is taken without animation
};
