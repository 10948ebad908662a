/*
 * Paints the poker table and lays it out. PokerTableLayout::of turns a game and a size into places
 * for four seats, their bubbles, the pot and its title, five board cards and the status, reserving
 * room for what each seat can grow to so the board keeps one size through a hand. PokerPlayerSeat
 * measures and paints a single seat (cards, nameplate, badges, bubble) from its flags. The view
 * widget owns the motion: four per-seat animations blend a seat's look when its turn or winner
 * flag changes, and a spring animation scales the winning cards. gameChanged retargets both on
 * each PokerGame::changed signal, repaints and tells the accessibility layer. paintTable takes the
 * game and the optional animated values, so it can paint the table without the widget.
 */
#include "poker/views/PokerTableView.h"

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerCardView.h"
#include "poker/views/PokerPalette.h"
#include "poker/views/PokerTableAccessibility.h"

#include "ui/Fonts.h"

#include <QLocale>
#include <QPainter>
#include <QRadialGradient>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace PokerPaint;

namespace {

// Plain inner padding of a nameplate; nameplateMetrics widens the horizontal padding where the
// round ends demand it.
constexpr double nameplatePadX = 8;
constexpr double nameplatePadY = 4;
// Diameter of the dealer and winner discs.
constexpr double badgeSize = 17;

QFont nameFont()
{
    return Fonts::font(11, QFont::DemiBold);
}
QFont stackFont()
{
    return Fonts::font(10, QFont::Bold, FontDesign::Rounded);
}
QFont betFont()
{
    return Fonts::font(8, QFont::Medium);
}

QString stackLine(const PokerPlayer &p)
{
    // Uses the default locale's digit grouping; in an English locale, 12500 chips read "12,500
    // PTS".
    return QLocale().toString(p.chips) + QStringLiteral(" PTS");
}

// The height of one line of `text`: the fallback fonts that draw some of its
// characters (the Chinese ones) may stand taller than the font itself.
double lineHeight(const QString &text, const QFont &font)
{
    const double own = QFontMetricsF(font).height();
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // The font's own height is used when no line is produced.
    return line.isValid() ? std::max(own, line.height()) : own;
}

// The text column's size and its line heights, the padding at each end after the capsule's curve
// is allowed for, and the whole plate's size.
struct NameplateMetrics
{
    double infoWidth = 0;
    double infoHeight = 0;
    double nameHeight = 0;
    double stackHeight = 0;
    double betHeight = 0;
    double padLeft = nameplatePadX;
    double padRight = nameplatePadX;
    QSizeF size;
};

// The text column stacks name, stack and an optional bet line with 1 pixel between lines, and the
// plate is the taller of that column and a badge, plus 4 above and below. For example, a name 14
// high and a stack 13 high give a column of 28 and a plate of 36.
NameplateMetrics nameplateMetrics(const PokerPlayerSeat &seat)
{
    const QFontMetricsF nm(nameFont()), sm(stackFont()), bm(betFont());
    NameplateMetrics m;
    m.nameHeight = lineHeight(seat.nameText(), nameFont());
    m.stackHeight = lineHeight(stackLine(seat.player), stackFont());
    m.infoWidth = std::max(nm.horizontalAdvance(seat.nameText()), sm.horizontalAdvance(stackLine(seat.player)));
    m.infoHeight = m.nameHeight + 1 + m.stackHeight;
    const QString bet = seat.betText();
    if (!bet.isEmpty()) {
        m.betHeight = lineHeight(bet, betFont());
        m.infoWidth = std::max(m.infoWidth, bm.horizontalAdvance(bet));
        m.infoHeight += 1 + m.betHeight;
    }
    const double height = std::max(m.infoHeight, badgeSize) + 2 * nameplatePadY;
    const double leading = seat.isDealer ? badgeSize + 6 : 0;
    const double trailing = seat.isWinner ? badgeSize + 6 : 0;
    // The capsule's ends are round: the first and last lines of the column
    // reach nearer its top and bottom than the padding alone allows for, so the
    // column keeps clear of the curve, of the widest outline inside it (2.5) and
    // a pixel more.
    const double radius = height / 2;
    const double inner = radius - (2.5 / 2 + 1);
    const double rise = m.infoHeight / 2;
    // For a plate 36 high, radius 18, inner 15.75 and rise 14 give a curve of about 10.78, so each
    // end pads 10.78 instead of 8. With a dealer badge at the left (leading 23) the left end falls
    // back to 8, because the badge already keeps the text off the curve. The max with 0 keeps the
    // square root defined when the column is taller than the inner radius, and the curve is then
    // the whole radius.
    const double curve = radius - std::sqrt(std::max(0.0, inner * inner - rise * rise));
    m.padLeft = std::max(nameplatePadX, curve - leading);
    m.padRight = std::max(nameplatePadX, curve - trailing);
    m.size = QSizeF(m.infoWidth + leading + trailing + m.padLeft + m.padRight, height);
    return m;
}

// Leaves the painter's pen, brush and font changed; the callers set their own before drawing
// again.
void paintBadge(QPainter &p, QPointF topLeft, const QString &glyph)
{
    const QRectF r(topLeft, QSizeF(badgeSize, badgeSize));
    p.setPen(Qt::NoPen);
    p.setBrush(pokerGold());
    p.drawEllipse(r);
    p.setPen(Qt::black);
    p.setFont(Fonts::font(9, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, glyph);
}

// Draws text into the width when `p` is given, at most `maxLines` lines, each
// centred; returns the size used (the widest line's advance and the lines' height).
QSizeF drawWrapped(QPainter *p, const QString &text, const QFont &font, QPointF topCentre, double width, int maxLines)
{
    // Wrapping at word boundaries or anywhere lets a long unbroken run still break inside the
    // width.
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    // Lines past maxLines are never created, so excess text is dropped without an ellipsis, and y
    // sums only the lines kept.
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    double widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        widest = std::max(widest, line.naturalTextWidth());
        if (p) {
            const double x = topCentre.x() - line.naturalTextWidth() / 2 - line.naturalTextRect().left();
            line.draw(p, QPointF(x, topCentre.y()));
        }
    }
    // With no painter, only measures, which is how the layout sizes the status.
    return {widest, y};
}

} // namespace

namespace {

// Linear interpolation: t of 0 gives a, t of 1 gives b, and mixing 2 and 4 at 0.25 gives 2.5.
double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Every channel, alpha included, is mixed the same way.
QColor mixColor(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(mix(a.redF(), b.redF(), t)), float(mix(a.greenF(), b.greenF(), t)),
                            float(mix(a.blueF(), b.blueF(), t)), float(mix(a.alphaF(), b.alphaF(), t)));
}

// Maps drawing order to player index: the opponents (players 1 to 3) come first and the user
// (player 0) last, so the user's seat is drawn on top.
const std::array<int, 4> seatOrder = {1, 2, 3, 0};

} // namespace

// Every field is interpolated, so a fractional reveal or winner value turns into the crossfades in
// paint.
PokerSeatLook PokerSeatLook::blend(const PokerSeatLook &a, const PokerSeatLook &b, double t)
{
    PokerSeatLook l;
    l.scale = mix(a.scale, b.scale, t);
    l.glow = mix(a.glow, b.glow, t);
    l.outlineWidth = mix(a.outlineWidth, b.outlineWidth, t);
    l.outlineColor = mixColor(a.outlineColor, b.outlineColor, t);
    l.reveal = mix(a.reveal, b.reveal, t);
    l.winner = mix(a.winner, b.winner, t);
    return l;
}

// The resting look a seat's flags call for; the animations blend between two of these.
PokerSeatLook PokerPlayerSeat::look() const
{
    PokerSeatLook l;
    l.scale = scale();
    l.glow = (isWinner || isTurn) ? 1 : 0;
    l.outlineWidth = outlineWidth();
    l.outlineColor = outlineColor();
    l.reveal = revealCards ? 1 : 0;
    l.winner = isWinner ? 1 : 0;
    return l;
}

QSizeF PokerPlayerSeat::cardSize() const
{
    // Opponents' compact cards are two thirds of the user's size.
    return compact ? QSizeF(36, 51) : QSizeF(54, 76);
}

QColor PokerPlayerSeat::outlineColor() const
{
    return (isWinner || isTurn) ? pokerGold() : white(0.14);
}

// A winner's 2.5 outline wins over the turn's 2. The 2.5 is the widest outline that
// nameplateMetrics keeps the text clear of.
double PokerPlayerSeat::outlineWidth() const
{
    if (isWinner)
        return 2.5;
    return isTurn ? 2 : 1;
}

QString PokerPlayerSeat::nameText() const
{
    // Player id 0 is the user.
    return player.id == 0 ? QStringLiteral("你 / You") : player.name;
}

QString PokerPlayerSeat::betText() const
{
    // No bet line for a bet under 1 or for a folded player.
    if (player.bet < 1 || player.folded)
        return {};
    return QStringLiteral("本轮 ") + QLocale().toString(player.bet) + QStringLiteral(" / Bet");
}

QString PokerPlayerSeat::stackText() const
{
    return stackLine(player);
}

// The width is the wider of two cards with a 4-pixel gap and the plate. The height is the cards
// plus 5 plus the plate, so full-size cards with a 36-high plate give 112 by 117.
QSizeF PokerPlayerSeat::size() const
{
    const QSizeF card = cardSize();
    const QSizeF plate = nameplateMetrics(*this).size;
    return {std::max(2 * card.width() + 4, plate.width()), card.height() + 5 + plate.height()};
}

// Geometry before scaling: the cards sit at the top of a box centred on centre, and the plate sits
// 5 pixels below them.
PokerSeatGeometry PokerPlayerSeat::geometry(QPointF centre) const
{
    const QSizeF total = size();
    const QSizeF card = cardSize();
    const NameplateMetrics m = nameplateMetrics(*this);
    const double top = centre.y() - total.height() / 2;
    PokerSeatGeometry g;
    g.box = QRectF(centre.x() - total.width() / 2, top, total.width(), total.height());
    g.plate = QRectF(centre.x() - m.size.width() / 2, top + card.height() + 5, m.size.width(), m.size.height());
    // Without dealt cards the row still holds two places, which paint draws as empty cards.
    const int count = player.cards.empty() ? 2 : int(player.cards.size());
    const double cardsWidth = count * card.width() + (count - 1) * 4;
    const double cardsLeft = centre.x() - cardsWidth / 2;
    for (int i = 0; i < count; ++i)
        g.cards.emplace_back(cardsLeft + i * (card.width() + 4), top, card.width(), card.height());

    // Inside the plate, from left to right: the dealer badge, the text column and the star, each
    // vertically centred on the plate's middle.
    double x = g.plate.left() + m.padLeft;
    const double midY = g.plate.center().y();
    if (isDealer) {
        g.dealerBadge = QRectF(x, midY - badgeSize / 2, badgeSize, badgeSize);
        x += badgeSize + 6;
    }
    double y = midY - m.infoHeight / 2;
    g.name = QRectF(x, y, m.infoWidth, m.nameHeight);
    y += m.nameHeight + 1;
    g.stack = QRectF(x, y, m.infoWidth, m.stackHeight);
    y += m.stackHeight + 1;
    if (m.betHeight > 0)
        g.bet = QRectF(x, y, m.infoWidth, m.betHeight);
    // The 6-pixel gap before the star matches the trailing room that nameplateMetrics reserved for
    // it.
    x += m.infoWidth + 6;
    if (isWinner)
        g.winnerBadge = QRectF(x, midY - badgeSize / 2, badgeSize, badgeSize);
    return g;
}

// Scales each rectangle about the box's centre, the same transform paint applies to the painter.
// For example, at 1.1 with the centre at (100, 100), a corner at (80, 90) moves to (78, 89). Null
// rectangles, such as a missing bet line or badge, stay null so callers can still test them.
PokerSeatGeometry PokerSeatGeometry::scaled(double scale) const
{
    const QPointF c = box.center();
    const auto map = [&](const QRectF &r) {
        if (r.isNull())
            return r;
        return QRectF(c + (r.topLeft() - c) * scale, r.size() * scale);
    };
    PokerSeatGeometry g;
    g.box = map(box);
    g.plate = map(plate);
    for (const QRectF &r : cards)
        g.cards.push_back(map(r));
    g.name = map(name);
    g.stack = map(stack);
    g.bet = map(bet);
    g.dealerBadge = map(dealerBadge);
    g.winnerBadge = map(winnerBadge);
    return g;
}

namespace {

QFont bubbleFont()
{
    return Fonts::font(10, QFont::DemiBold);
}

} // namespace

// No bubble without action text. Otherwise the bubble is the text's width plus 18 by the font's
// height plus 8, its top 24 above the seat's unscaled top, and bounds can only move it down to its
// top edge.
QRectF PokerPlayerSeat::bubble(QPointF centre, const QRectF *bounds) const
{
    if (!actionText)
        return {};
    const QFontMetricsF fm(bubbleFont());
    const QSizeF bubble(fm.horizontalAdvance(*actionText) + 18, fm.height() + 8);
    // Over the seat's top edge (before its scale, which does not grow the
    // bubble).
    double top = centre.y() - size().height() / 2 - 24;
    if (bounds)
        top = std::max(top, bounds->top());
    return {centre.x() - bubble.width() / 2, top, bubble.width(), bubble.height()};
}

void PokerPlayerSeat::paint(QPainter &p, QPointF centre, const PokerSeatLook *given,
                            const std::function<double(const QString &)> *cardScale, const QRectF *bubbleFrame) const
{
    // The animated look when one is given, otherwise the resting look from the seat's flags.
    const PokerSeatLook look = given ? *given : this->look();
    const PokerSeatGeometry g = geometry(centre);
    const QRectF &plate = g.plate;

    p.save();
    // Scaling about the centre lets paint use the unscaled geometry, which grows here exactly as
    // PokerSeatGeometry::scaled predicts.
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.translate(-centre);
    p.setOpacity(opacity());

    // The gold glow around both the plate and the card row strengthens with look.glow.
    if (look.glow > 0) {
        const QColor glow = withOpacity(pokerGold(), 0.48 * look.glow);
        shadow(p, plate, plate.height() / 2, glow, 13, QPointF());
        shadow(p, g.cards.front().united(g.cards.back()), 6, glow, 13, QPointF());
    }

    // Cards row.
    for (size_t i = 0; i < g.cards.size(); ++i) {
        const QRectF &frame = g.cards[i];
        if (player.cards.empty()) {
            PokerCardView::paint(p, frame, std::nullopt, false, false);
        } else {
            const PokerCard &c = player.cards[i];
            const bool highlight = winningCardIDs.contains(c.id());
            const double scale = cardScale ? (*cardScale)(c.id()) : -1;
            const double base = p.opacity();
            // The face-down and face-up copies crossfade with reveal. At 0.3, for example, the
            // back draws at 70 percent and the face at 30 percent of the base opacity.
            if (look.reveal < 1) {
                p.setOpacity(base * (1 - look.reveal));
                PokerCardView::paint(p, frame, c, true, highlight, scale);
            }
            if (look.reveal > 0) {
                p.setOpacity(base * look.reveal);
                PokerCardView::paint(p, frame, c, false, highlight, scale);
            }
            p.setOpacity(base);
        }
    }

    // Nameplate.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(black(0.5));
    p.drawPath(capsule(plate));
    p.setPen(QPen(look.outlineColor, look.outlineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(capsule(plate));

    if (isDealer)
        paintBadge(p, g.dealerBadge.topLeft(), QStringLiteral("D"));
    p.setFont(nameFont());
    // The name's colour moves from white to gold as the win animates.
    p.setPen(mixColor(Qt::white, pokerGold(), look.winner));
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter, nameText());
    p.setFont(stackFont());
    p.setPen(pokerGold());
    p.drawText(g.stack, Qt::AlignLeft | Qt::AlignVCenter, stackLine(player));
    if (!g.bet.isNull()) {
        p.setFont(betFont());
        p.setPen(withOpacity(pokerGold(), 0.72));
        p.drawText(g.bet, Qt::AlignLeft | Qt::AlignVCenter, betText());
    }
    // Drawn only while the seat is a winner, the star's opacity follows look.winner, so it fades
    // in with the win.
    if (isWinner) {
        const double base = p.opacity();
        p.setOpacity(base * look.winner);
        paintBadge(p, g.winnerBadge.topLeft(), QString(QChar(0x2605)));
        p.setOpacity(base);
    }
    p.restore();

    // The action bubble floats above the seat, undimmed and unscaled.
    if (actionText) {
        // The layout's bounded bubble when one is given, otherwise the bubble placed freely above
        // the seat.
        const QRectF r = bubbleFrame ? *bubbleFrame : bubble(centre);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0.08f, 0.42f, 0.31f));
        p.drawPath(capsule(r));
        p.setPen(Qt::white);
        p.setFont(bubbleFont());
        p.drawText(r, Qt::AlignCenter, *actionText);
        p.restore();
    }
}

PokerTableView::PokerTableView(std::shared_ptr<PokerGame> game, QWidget *parent)
    : QWidget(parent), m_game(std::move(game))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The factory must be installed before any interface is requested for this widget.
    PokerTableAccessibility::install();
    // One animation per seat in drawing order. Each runs t from 0 to 1 over 220 ms and repaints on
    // every step, while currentLook blends that seat's from and to looks by t.
    for (int order = 0; order < 4; ++order) {
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(220);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this, order](const QVariant &v) {
            m_motion[size_t(order)].t = v.toDouble();
            update();
        });
        m_motion[size_t(order)].animation = animation;
    }
    m_highlightAnimation = new QVariantAnimation(this);
    m_highlightAnimation->setDuration(PokerCardView::springDuration);
    m_highlightAnimation->setEasingCurve(PokerCardView::springCurve());
    m_highlightAnimation->setStartValue(0.0);
    m_highlightAnimation->setEndValue(1.0);
    connect(m_highlightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_highlightT = v.toDouble();
        update();
    });
    // A result already shown when the view opens starts settled, so its cards do not spring.
    if (m_game->lastResult())
        m_highlightFrom = m_highlightTo = m_game->lastResult()->winningCardIds;
    connect(m_game.get(), &PokerGame::changed, this, &PokerTableView::gameChanged);
    // The first call sets every seat's look straight to its target, because m_primed is still
    // false.
    gameChanged();
}

double PokerTableView::cardScale(const QString &cardId) const
{
    // A highlighted card draws at 1.05. For example, halfway into its spring a card that is
    // entering the highlight draws at 1.025.
    const double from = m_highlightFrom.contains(cardId) ? 1.05 : 1.0;
    const double to = m_highlightTo.contains(cardId) ? 1.05 : 1.0;
    return from + (to - from) * m_highlightT;
}

PokerSeatLook PokerTableView::currentLook(int order) const
{
    const SeatMotion &m = m_motion[size_t(order)];
    return PokerSeatLook::blend(m.from, m.to, m.t);
}

bool PokerTableView::isAnimating() const
{
    if (m_highlightAnimation->state() == QAbstractAnimation::Running)
        return true;
    for (const SeatMotion &m : m_motion)
        if (m.animation->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

void PokerTableView::gameChanged()
{
    // The spring restarts only when the set of winning cards changes.
    const QSet<QString> highlighted = m_game->lastResult() ? m_game->lastResult()->winningCardIds : QSet<QString>();
    if (highlighted != m_highlightTo) {
        // Each card springs from where it is drawn now.
        QSet<QString> drawnLarge;
        // The union covers every card that may currently be enlarged. Each card counts as large if
        // it is drawn nearer 1.05 than 1.0, so a card caught mid-spring springs on from the end it
        // is closer to.
        for (const QString &id : m_highlightFrom + m_highlightTo)
            if (cardScale(id) > 1.025)
                drawnLarge.insert(id);
        m_highlightFrom = drawnLarge;
        m_highlightTo = highlighted;
        m_highlightT = 0;
        m_highlightAnimation->stop();
        m_highlightAnimation->start();
    }
    const auto &players = m_game->players();
    // Seat motion is tracked only with exactly four players; with any other count the motions are
    // left as they were.
    if (players.size() == 4) {
        for (int order = 0; order < 4; ++order) {
            const int index = seatOrder[size_t(order)];
            const bool isUser = index == 0;
            const PokerPlayerSeat seat = makeSeat(*m_game, players[size_t(index)], isUser, !isUser);
            SeatMotion &m = m_motion[size_t(order)];
            const PokerSeatLook target = seat.look();
            if (m_primed && (seat.isTurn != m.isTurn || seat.isWinner != m.isWinner)) {
                // A change of turn or winner animates everything that changes with it.
                m.from = currentLook(order);
                m.to = target;
                m.t = 0;
                m.isTurn = seat.isTurn;
                m.isWinner = seat.isWinner;
                m.animation->stop();
                m.animation->start();
            } else if (m.animation->state() == QAbstractAnimation::Running) {
                m.to = target;
            } else {
                // An idle seat jumps to its target, with t at 1 so currentLook returns the target.
                m.from = m.to = target;
                m.t = 1;
                m.isTurn = seat.isTurn;
                m.isWinner = seat.isWinner;
            }
        }
        m_primed = true;
    }
    update();
    PokerTableAccessibility::tableChanged(this);
}

PokerPlayerSeat PokerTableView::makeSeat(const PokerGame &game, const PokerPlayer &player, bool reveal, bool compact)
{
    PokerPlayerSeat seat;
    seat.player = player;
    // Each flag compares this player's id with the game's dealer, actor and winners.
    seat.isDealer = player.id == game.dealer();
    seat.isTurn = player.id == game.actor();
    const auto &result = game.lastResult();
    seat.isWinner = result && result->winningPlayerIds.contains(player.id);
    // A folded player's cards are never revealed, not even the user's; otherwise the user's cards
    // and a winner's cards are shown.
    seat.revealCards = !player.folded && (reveal || seat.isWinner);
    const auto it = game.seatActions().constFind(player.id);
    if (it != game.seatActions().constEnd())
        seat.actionText = *it;
    seat.compact = compact;
    if (result)
        seat.winningCardIDs = result->winningCardIds;
    return seat;
}

// Seat centres as fractions of the table: order 0 upper left, 1 top middle, 2 upper right, 3
// bottom middle. On an 800 by 500 table, order 1 sits at (400, 60). The clamp keeps an
// out-of-range order from reading past the array.
QPointF PokerTableView::seatCentre(int order, QSizeF size)
{
    static const QPointF fractions[] = {{0.15, 0.22}, {0.5, 0.12}, {0.85, 0.22}, {0.5, 0.84}};
    const QPointF f = fractions[std::clamp(order, 0, 3)];
    return {f.x() * size.width(), f.y() * size.height()};
}

QPointF PokerTableView::placedSeatCentre(int order, QSizeF size, QSizeF seatSize, double scale)
{
    // The fractions put the top opponent's centre 0.12 of the height down,
    // less than half a seat's height at the page's size: drawn there, the
    // seat would reach over the table's edge.
    QPointF centre = seatCentre(order, size);
    // Each axis is clamped only when the scaled seat fits across it, since a clamp with a lower
    // bound above its upper bound is undefined. For example, with a seat 130 high at scale 1 on a
    // table 500 high, the top seat's centre moves from 60 to 65.
    const double halfWidth = seatSize.width() * scale / 2;
    const double halfHeight = seatSize.height() * scale / 2;
    if (size.width() >= 2 * halfWidth)
        centre.setX(std::clamp(centre.x(), halfWidth, size.width() - halfWidth));
    if (size.height() >= 2 * halfHeight)
        centre.setY(std::clamp(centre.y(), halfHeight, size.height() - halfHeight));
    return centre;
}

namespace {

QFont potTitleFont()
{
    return Fonts::font(10, QFont::Bold);
}
QFont potFont()
{
    return Fonts::font(23, QFont::Bold, FontDesign::Rounded);
}
QFont statusFont()
{
    return Fonts::font(12, QFont::Medium);
}
QString potTitleText()
{
    return QStringLiteral("底池 / POT");
}

// The board's full-size card and gap; placeCentre scales all three together.
constexpr double boardCardWidth = 58;
constexpr double boardCardHeight = 82;
constexpr double boardGap = 7;
constexpr double columnGap = 10; // between the column's rows, where the room allows
constexpr double tightColumnGap = 4; // where it does not
constexpr double seatClearance = 4; // between a seat and the column
constexpr double statusWidth = 390;
constexpr double potBesideBoardGap = 20; // between the pot and the board beside it
constexpr double potRowGap = 4; // between the pot's title and figure beside the board
constexpr double feltLineInset = 21; // the gold line's capsule, which the centre keeps inside

// A rectangle of `size` whose top edge is centred on `topCentre`.
QRectF centredBelow(QPointF topCentre, QSizeF size)
{
    return {topCentre.x() - size.width() / 2, topCentre.y(), size.width(), size.height()};
}

// The seat as tall and as wide as it can grow in a hand: the button, the star,
// a bet line of its whole stake, the winner's scale.
PokerPlayerSeat widestLook(PokerPlayerSeat seat)
{
    // The bet becomes the whole stake (chips plus the current bet), and at least 1 so betText is
    // not empty, which gives the widest bet line this seat could show.
    seat.player.folded = false;
    seat.player.bet = std::max<qint64>(seat.player.chips + seat.player.bet, 1);
    seat.isDealer = true;
    seat.isTurn = true;
    seat.isWinner = true;
    return seat;
}

// Whether `r` lies inside the capsule `felt`.
bool insideCapsule(const QRectF &r, const QRectF &felt)
{
    // A degenerate felt holds nothing.
    if (felt.width() <= 0 || felt.height() <= 0)
        return false;
    const double radius = std::min(felt.width(), felt.height()) / 2;
    const auto inside = [&](QPointF p) {
        // Within the radius of the capsule's spine, the segment its ends are round on.
        const double x = std::clamp(p.x(), felt.left() + radius, felt.right() - radius);
        const double y = std::clamp(p.y(), felt.top() + radius, felt.bottom() - radius);
        return std::hypot(p.x() - x, p.y() - y) <= radius;
    };
    // A capsule is convex, so a rectangle lies inside it when all four of its corners do.
    return inside(r.topLeft()) && inside(r.topRight()) && inside(r.bottomLeft()) && inside(r.bottomRight());
}

// How the centre's parts lie: the pot's title, the pot, the board and the
// status in one column (the room allowing), or the pot beside the board where
// the column would reach the seats.
enum class CentreArrangement { column, potBesideBoard };

// Where placeCentre put the centre's parts, and whether that placement keeps clear of the seats
// and inside the felt.
struct CentrePlaces
{
    CentreArrangement arrangement = CentreArrangement::column;
    bool fits = true; // clear of the seats and inside the felt's line
    QPointF potTitleTop; // the top centre of each text
    QPointF potTop;
    QRectF board; // the five places together
    QRectF status; // the room of two status lines
};

// What the centre's parts are placed around: none of it depends on what the
// seats show, only on the table's size and what each seat can grow to.
struct CentreRoom
{
    QSizeF size;
    double top = 0; // below the top seat
    double bottom = 0; // above the user's seat
    double preferredBottom = 0; // above the user's bubble
    std::vector<QRectF> sideSeats; // the side opponents at their widest
    double titleHeight = 0;
    double potHeight = 0;
    double potWidth = 0; // the widest of the title and a six-figure pot
    double statusHeight = 0; // two lines
};

// Places the centre's parts with the board at a given scale and reports whether they fit. The
// column stacks title, pot, board and status with 3 gaps; beside the board only the board and
// status stack, with 1 gap.
CentrePlaces placeCentre(const CentreRoom &room, CentreArrangement arrangement, double scale)
{
    CentrePlaces places;
    places.arrangement = arrangement;
    const bool column = arrangement == CentreArrangement::column;
    const QSizeF boardSize(scale * (5 * boardCardWidth + 4 * boardGap), scale * boardCardHeight);
    const int gaps = column ? 3 : 1;
    const double content = boardSize.height() + room.statusHeight + (column ? room.titleHeight + room.potHeight : 0);
    // The shortest stack uses 4-pixel gaps, and it fits only if it stays within the room between
    // the seats.
    const double shortest = content + gaps * tightColumnGap;
    places.fits = shortest <= room.bottom - room.top;
    // Clear of the user's bubble where the room allows, else only of the seat
    // (the bubble then comes down over the seat's cards).
    const double bottom = std::max(room.bottom, room.top + shortest);
    const double preferred = std::clamp(room.preferredBottom, room.top + shortest, bottom);
    // The gap grows from 4 up to 10 to fill the space down to the preferred bottom. For example,
    // with top 100, bottom 400, preferred bottom 370 and content 250 in the column, the gap is
    // (370 - 100 - 250) / 3, about 6.67, and the height is 270.
    const double gap = std::clamp((preferred - room.top - content) / gaps, tightColumnGap, columnGap);
    const double height = content + gaps * gap;
    // The lowest edge the stack may reach: the preferred bottom when the stack fits above it,
    // otherwise as far down as the stack needs, up to the hard bottom. In the example this is 370.
    const double lowest = std::clamp(room.preferredBottom, room.top + height, std::max(bottom, room.top + height));
    const QPointF centre = PokerTableView::centreColumnCentre(room.size);
    // The stack is centred on the column's centre, then kept from starting above the room's top or
    // ending below lowest. In the example it starts at 100 whatever the centre.
    double y = std::clamp(centre.y() - height / 2, room.top, lowest - height);

    if (column) {
        places.potTitleTop = {centre.x(), y};
        y += room.titleHeight + gap;
        places.potTop = {centre.x(), y};
        y += room.potHeight + gap;
    }
    places.board = centredBelow({centre.x(), y}, boardSize);
    y += boardSize.height() + gap;
    places.status = centredBelow({centre.x(), y}, {statusWidth, room.statusHeight});

    std::vector<QRectF> parts;
    if (column) {
        parts.push_back(centredBelow(places.potTitleTop, {room.potWidth, room.titleHeight}));
        parts.push_back(centredBelow(places.potTop, {room.potWidth, room.potHeight}));
    } else {
        // The pot's title over its figure, left of the board, level with its
        // middle or lower: below the side opponent, and never below the board,
        // which comes down with it as far as the room allows.
        const double blockHeight = room.titleHeight + potRowGap + room.potHeight;
        const double right = places.board.left() - potBesideBoardGap;
        QRectF block(right - room.potWidth, places.board.center().y() - blockHeight / 2, room.potWidth, blockHeight);
        // The block drops below any side seat that overlaps it horizontally, keeping 4 pixels
        // clear.
        for (const QRectF &seat : room.sideSeats)
            if (seat.left() < block.right() && seat.right() > block.left())
                block.moveTop(std::max(block.top(), seat.bottom() + seatClearance));
        // When the dropped block now hangs below the board, the board and status move down by that
        // overhang, but only as far as the space left under the status allows, and never up.
        if (block.bottom() > places.board.bottom()) {
            const double down = std::min(block.bottom() - places.board.bottom(), room.bottom - places.status.bottom());
            places.board.translate(0, std::max(0.0, down));
            places.status.translate(0, std::max(0.0, down));
        }
        // The 0.001 allows for rounding in the comparison.
        places.fits = places.fits && block.bottom() <= places.board.bottom() + 0.001;
        places.potTitleTop = {block.center().x(), block.top()};
        places.potTop = {block.center().x(), block.top() + room.titleHeight + potRowGap};
        parts.push_back(block);
    }
    parts.push_back(places.board);
    parts.push_back(places.status);
    const QRectF felt =
        QRectF(QPointF(0, 0), room.size).adjusted(feltLineInset, feltLineInset, -feltLineInset, -feltLineInset);
    // Every part must lie inside the line's capsule and keep 4 pixels clear of both side seats.
    for (const QRectF &part : parts) {
        places.fits = places.fits && insideCapsule(part, felt);
        for (const QRectF &seat : room.sideSeats)
            places.fits = places.fits
                && !part.intersects(seat.adjusted(-seatClearance, -seatClearance, seatClearance, seatClearance));
    }
    return places;
}

} // namespace

QString PokerTableLayout::potText(qint64 pot)
{
    return formatPoints(pot) + QStringLiteral(" PTS");
}

PokerTableLayout PokerTableLayout::of(const PokerGame &game, QSizeF size, const std::array<double, 4> *scales)
{
    std::vector<PokerPlayerSeat> seats;
    const auto &players = game.players();
    // Seats are built in drawing order, as in gameChanged, and only with exactly four players;
    // otherwise the layout has no seats.
    if (players.size() == 4) {
        for (int order = 0; order < 4; ++order) {
            const int index = seatOrder[size_t(order)];
            const bool isUser = index == 0;
            seats.push_back(PokerTableView::makeSeat(game, players[size_t(index)], isUser, !isUser));
        }
    }
    return of(std::move(seats), potText(game.pot()), game.statusText(), size, scales);
}

PokerTableLayout PokerTableLayout::of(std::vector<PokerPlayerSeat> seats, const QString &potText,
                                      const QString &statusText, QSizeF size, const std::array<double, 4> *scales)
{
    PokerTableLayout l;
    const QRectF table(QPointF(0, 0), size);
    CentreRoom room;
    room.size = size;
    // Without seats the centre may use the whole height.
    room.bottom = room.preferredBottom = size.height();
    if (seats.size() == 4) {
        std::array<QRectF, 4> widest;
        QRectF userBubble;
        for (size_t order = 0; order < 4; ++order) {
            const PokerPlayerSeat &seat = seats[order];
            // The animated scales when given, otherwise each seat's resting scale.
            const double scale = scales ? (*scales)[order] : seat.scale();
            const QPointF centre = PokerTableView::placedSeatCentre(int(order), size, seat.size(), scale);
            l.seatGeometry.push_back(seat.geometry(centre).scaled(scale));
            l.seatCentres.push_back(centre);
            // The room is set by each seat at its largest, placed at its own size and joined with
            // its current box, so what a seat shows during a hand never moves the board.
            PokerPlayerSeat grown = widestLook(seat);
            const QPointF grownCentre = PokerTableView::placedSeatCentre(int(order), size, grown.size(), grown.scale());
            widest[order] = grown.geometry(grownCentre).scaled(grown.scale()).box.united(l.seatGeometry[order].box);
            if (order == 3) {
                // Any non-empty text gives a bubble whose top is the same, and only that top is
                // used.
                grown.actionText = QStringLiteral("-");
                userBubble = grown.bubble(grownCentre);
            }
        }
        // The centre lies between the top seat and the user's seat, 4 pixels clear of each.
        room.top = widest[1].bottom() + seatClearance;
        room.bottom = widest[3].top() - seatClearance;
        room.preferredBottom = std::min(room.bottom, userBubble.top() - seatClearance);
        room.sideSeats = {widest[0], widest[2]};
    }

    // The centre's parts keep their room whatever the seats show: the top
    // seat, the user's and the side opponents at their widest, two status
    // lines, a six-figure pot. So the board takes one size and place at a
    // table's size for a whole hand. It stands in one column with the pot
    // where the room allows, else with the pot beside it, and grows smaller
    // only where neither fits a full-sized board.
    const QFont statusFontValue = statusFont();
    room.titleHeight = QFontMetricsF(potTitleFont()).height();
    room.potHeight = QFontMetricsF(potFont()).height();
    // The pot's reserved width is that of a six-figure pot or its title, whichever is wider.
    room.potWidth = std::max(QFontMetricsF(potTitleFont()).horizontalAdvance(potTitleText()),
                             QFontMetricsF(potFont()).horizontalAdvance(PokerTableLayout::potText(999999)));
    const QSizeF status = drawWrapped(nullptr, statusText, statusFontValue, {}, statusWidth, 2);
    // The status keeps room for two lines of a sample containing Chinese, so a taller fallback
    // font is counted, or for the wrapped status when that is taller.
    room.statusHeight = std::max(2 * lineHeight(QStringLiteral("底池 / Pot"), statusFontValue), status.height());

    CentrePlaces places;
    bool placed = false;
    // A full-size board is tried in the column first, then beside the pot; the first that fits is
    // kept.
    for (const CentreArrangement arrangement : {CentreArrangement::column, CentreArrangement::potBesideBoard}) {
        if (!placed) {
            places = placeCentre(room, arrangement, 1);
            placed = places.fits;
        }
    }
    // Else the largest board either arrangement fits, the column's on a tie,
    // and where none does, the smallest in one column.
    double best = 0;
    for (const CentreArrangement arrangement : {CentreArrangement::column, CentreArrangement::potBesideBoard}) {
        // Only when neither fits at full size: each arrangement that fits at a quarter size gets a
        // 16-step halving search between 0.25 and 1 for its largest fitting scale. The strict
        // greater-than keeps the column on a tie, because the column is tried first.
        if (placed || !placeCentre(room, arrangement, 0.25).fits)
            continue;
        double low = 0.25, high = 1;
        for (int step = 0; step < 16; ++step) {
            const double mid = (low + high) / 2;
            (placeCentre(room, arrangement, mid).fits ? low : high) = mid;
        }
        if (low > best) {
            best = low;
            places = placeCentre(room, arrangement, low);
        }
    }
    // Nothing fits even at a quarter size, so the column is used at 0.25 regardless.
    if (!placed && best == 0)
        places = placeCentre(room, CentreArrangement::column, 0.25);

    l.potTitle = centredBelow(places.potTitleTop,
                              {QFontMetricsF(potTitleFont()).horizontalAdvance(potTitleText()), room.titleHeight});
    const double potWidth = QFontMetricsF(potFont()).horizontalAdvance(potText);
    QPointF potTop = places.potTop;
    // A pot wider than its room beside the board grows away from the board.
    if (places.arrangement == CentreArrangement::potBesideBoard)
        potTop.rx() = std::min(potTop.x(), places.board.left() - potBesideBoardGap - potWidth / 2);
    l.pot = centredBelow(potTop, {potWidth, room.potHeight});
    // The board's scale is recovered from its height, and the five places run left to right with
    // the gap scaled to match.
    const double scale = places.board.height() / boardCardHeight;
    const double cardWidth = scale * boardCardWidth, cardGap = scale * boardGap;
    for (int i = 0; i < 5; ++i)
        l.board[size_t(i)] = QRectF(places.board.left() + i * (cardWidth + cardGap), places.board.top(), cardWidth,
                                    places.board.height());
    // The status rectangle takes the measured size of the wrapped text, centred at the top of the
    // status room.
    l.status = centredBelow({places.status.center().x(), places.status.top()}, status);

    // The bubbles stay on the table; the user's comes down over its own cards
    // rather than over the status.
    if (seats.size() == 4) {
        for (size_t order = 0; order < 4; ++order) {
            QRectF bounds = table;
            // The user's bubble may not rise above 4 pixels below the status room.
            if (order == 3)
                bounds.setTop(places.status.bottom() + seatClearance);
            l.bubbles.push_back(seats[order].bubble(l.seatCentres[order], &bounds));
        }
        // The seats move into the layout only with four players, so paintTable draws seats only
        // then, and every seat has a bubble entry at the same index.
        l.seats = std::move(seats);
    }
    return l;
}

void PokerTableView::paintTable(QPainter &p, const QRectF &rect, const PokerGame &game,
                                const std::array<PokerSeatLook, 4> *looks,
                                const std::function<double(const QString &)> *cardScale)
{
    // Everything is drawn relative to the rectangle's top-left, and the layout is worked out again
    // for each paint.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(rect.topLeft());
    const QSizeF size = rect.size();
    const double w = size.width(), h = size.height();

    // Felt: wood rim, felt, gold line.
    const QRectF wood = QRectF(QPointF(0, 0), size).adjusted(2, 2, -2, -2);
    // The shadow under the wood falls 12 pixels down.
    shadow(p, wood, std::min(wood.width(), wood.height()) / 2, black(0.55), 22, QPointF(0, 12));
    QLinearGradient woodGradient(wood.topLeft(), wood.bottomLeft());
    woodGradient.setColorAt(0, pokerWood());
    woodGradient.setColorAt(1, pokerDarkWood());
    p.setPen(Qt::NoPen);
    p.setBrush(woodGradient);
    p.drawPath(capsule(wood));
    const QRectF felt = wood.adjusted(12, 12, -12, -12);
    QRadialGradient feltGradient(felt.center(), 0.68 * std::max(w, h), felt.center(), 12);
    feltGradient.setColorAt(0, pokerFelt());
    feltGradient.setColorAt(1, pokerDarkFelt());
    p.setBrush(feltGradient);
    p.drawPath(capsule(felt));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(pokerGold(), 0.48), 1.5));
    // The gold line lies 21 pixels inside the table, the same inset that feltLineInset holds the
    // centre to.
    p.drawPath(capsule(wood.adjusted(19, 19, -19, -19)));

    // Centre column.
    std::array<double, 4> scales{};
    // With animated looks the layout uses their scales, so the seats and bubbles are placed for
    // the size they are drawn at.
    if (looks)
        for (size_t order = 0; order < 4; ++order)
            scales[order] = (*looks)[order].scale;
    const PokerTableLayout layout = PokerTableLayout::of(game, size, looks ? &scales : nullptr);
    {
        p.setFont(potTitleFont());
        p.setPen(white(0.52));
        // The layout gives only the text's centre; a rectangle twice the table's width around it
        // keeps the text from being clipped or wrapped.
        p.drawText(QRectF(layout.potTitle.center().x() - w, layout.potTitle.top(), 2 * w, layout.potTitle.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, potTitleText());
        p.setFont(potFont());
        p.setPen(pokerGold());
        p.drawText(QRectF(layout.pot.center().x() - w, layout.pot.top(), 2 * w, layout.pot.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, PokerTableLayout::potText(game.pot()));
        const auto &result = game.lastResult();
        // Dealt community cards are drawn face up, and highlighted if they are among the winning
        // cards; the remaining places are drawn as empty cards.
        for (int i = 0; i < 5; ++i) {
            const QRectF &frame = layout.board[size_t(i)];
            if (size_t(i) < game.community().size()) {
                const PokerCard &card = game.community()[size_t(i)];
                PokerCardView::paint(p, frame, card, false, result && result->winningCardIds.contains(card.id()),
                                     cardScale ? (*cardScale)(card.id()) : -1);
            } else {
                PokerCardView::paint(p, frame, std::nullopt, false, false);
            }
        }
        p.setPen(white(0.86));
        drawWrapped(&p, game.statusText(), statusFont(), QPointF(layout.status.center().x(), layout.status.top()),
                    statusWidth, 2);
    }

    // Seats: the three opponents, then the user on top.
    for (size_t order = 0; order < layout.seats.size(); ++order) {
        const PokerSeatLook *look = looks ? &(*looks)[order] : nullptr;
        layout.seats[order].paint(p, layout.seatCentres[order], look, cardScale, &layout.bubbles[order]);
    }
    p.restore();
}

void PokerTableView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Each seat's current blend of its from and to looks, together with the highlight spring's
    // card scales, passed on so that painting shows the animations.
    std::array<PokerSeatLook, 4> looks;
    for (int order = 0; order < 4; ++order)
        looks[size_t(order)] = currentLook(order);
    const std::function<double(const QString &)> scale = [this](const QString &id) { return cardScale(id); };
    paintTable(p, QRectF(rect()), *m_game, &looks, &scale);
}
