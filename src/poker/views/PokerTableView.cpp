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

constexpr double nameplatePadX = 8;
constexpr double nameplatePadY = 4;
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
    return line.isValid() ? std::max(own, line.height()) : own;
}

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
    const double curve = radius - std::sqrt(std::max(0.0, inner * inner - rise * rise));
    m.padLeft = std::max(nameplatePadX, curve - leading);
    m.padRight = std::max(nameplatePadX, curve - trailing);
    m.size = QSizeF(m.infoWidth + leading + trailing + m.padLeft + m.padRight, height);
    return m;
}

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
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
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
    return {widest, y};
}

} // namespace

namespace {

double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}

QColor mixColor(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(mix(a.redF(), b.redF(), t)), float(mix(a.greenF(), b.greenF(), t)),
                            float(mix(a.blueF(), b.blueF(), t)), float(mix(a.alphaF(), b.alphaF(), t)));
}

const std::array<int, 4> seatOrder = {1, 2, 3, 0};

} // namespace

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
    return compact ? QSizeF(36, 51) : QSizeF(54, 76);
}

QColor PokerPlayerSeat::outlineColor() const
{
    return (isWinner || isTurn) ? pokerGold() : white(0.14);
}

double PokerPlayerSeat::outlineWidth() const
{
    if (isWinner)
        return 2.5;
    return isTurn ? 2 : 1;
}

QString PokerPlayerSeat::nameText() const
{
    return player.id == 0 ? QStringLiteral("你 / You") : player.name;
}

QString PokerPlayerSeat::betText() const
{
    if (player.bet < 1 || player.folded)
        return {};
    return QStringLiteral("本轮 ") + QLocale().toString(player.bet) + QStringLiteral(" / Bet");
}

QString PokerPlayerSeat::stackText() const
{
    return stackLine(player);
}

QSizeF PokerPlayerSeat::size() const
{
    const QSizeF card = cardSize();
    const QSizeF plate = nameplateMetrics(*this).size;
    return {std::max(2 * card.width() + 4, plate.width()), card.height() + 5 + plate.height()};
}

PokerSeatGeometry PokerPlayerSeat::geometry(QPointF centre) const
{
    const QSizeF total = size();
    const QSizeF card = cardSize();
    const NameplateMetrics m = nameplateMetrics(*this);
    const double top = centre.y() - total.height() / 2;
    PokerSeatGeometry g;
    g.box = QRectF(centre.x() - total.width() / 2, top, total.width(), total.height());
    g.plate = QRectF(centre.x() - m.size.width() / 2, top + card.height() + 5, m.size.width(), m.size.height());
    const int count = player.cards.empty() ? 2 : int(player.cards.size());
    const double cardsWidth = count * card.width() + (count - 1) * 4;
    const double cardsLeft = centre.x() - cardsWidth / 2;
    for (int i = 0; i < count; ++i)
        g.cards.emplace_back(cardsLeft + i * (card.width() + 4), top, card.width(), card.height());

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
    x += m.infoWidth + 6;
    if (isWinner)
        g.winnerBadge = QRectF(x, midY - badgeSize / 2, badgeSize, badgeSize);
    return g;
}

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

void PokerPlayerSeat::paint(QPainter &p, QPointF centre, const PokerSeatLook *given,
                            const std::function<double(const QString &)> *cardScale, const QRectF *bounds) const
{
    const PokerSeatLook look = given ? *given : this->look();
    const PokerSeatGeometry g = geometry(centre);
    const QRectF &plate = g.plate;
    const double top = g.box.top();

    p.save();
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.translate(-centre);
    p.setOpacity(opacity());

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
    if (isWinner) {
        const double base = p.opacity();
        p.setOpacity(base * look.winner);
        paintBadge(p, g.winnerBadge.topLeft(), QString(QChar(0x2605)));
        p.setOpacity(base);
    }
    p.restore();

    // The action bubble floats above the seat, undimmed and unscaled.
    if (actionText) {
        const QFont f = Fonts::font(10, QFont::DemiBold);
        const QFontMetricsF fm(f);
        const QSizeF bubble(fm.horizontalAdvance(*actionText) + 18, fm.height() + 8);
        // Over the seat's top edge, but never off the table.
        double bubbleTop = top - 24;
        if (bounds)
            bubbleTop = std::max(bubbleTop, bounds->top());
        const QRectF r(centre.x() - bubble.width() / 2, bubbleTop, bubble.width(), bubble.height());
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0.08f, 0.42f, 0.31f));
        p.drawPath(capsule(r));
        p.setPen(Qt::white);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, *actionText);
        p.restore();
    }
}

PokerTableView::PokerTableView(std::shared_ptr<PokerGame> game, QWidget *parent)
    : QWidget(parent), m_game(std::move(game))
{
    setAttribute(Qt::WA_TranslucentBackground);
    PokerTableAccessibility::install();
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
    if (m_game->lastResult())
        m_highlightFrom = m_highlightTo = m_game->lastResult()->winningCardIds;
    connect(m_game.get(), &PokerGame::changed, this, &PokerTableView::gameChanged);
    gameChanged();
}

double PokerTableView::cardScale(const QString &cardId) const
{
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
    const QSet<QString> highlighted = m_game->lastResult() ? m_game->lastResult()->winningCardIds : QSet<QString>();
    if (highlighted != m_highlightTo) {
        // Each card springs from where it is drawn now.
        QSet<QString> drawnLarge;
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
    seat.isDealer = player.id == game.dealer();
    seat.isTurn = player.id == game.actor();
    const auto &result = game.lastResult();
    seat.isWinner = result && result->winningPlayerIds.contains(player.id);
    seat.revealCards = !player.folded && (reveal || seat.isWinner);
    const auto it = game.seatActions().constFind(player.id);
    if (it != game.seatActions().constEnd())
        seat.actionText = *it;
    seat.compact = compact;
    if (result)
        seat.winningCardIDs = result->winningCardIds;
    return seat;
}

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

constexpr double boardCardWidth = 58;
constexpr double boardCardHeight = 82;
constexpr double boardGap = 7;
constexpr double columnGap = 10; // between the column's rows, where the room allows
constexpr double tightColumnGap = 4; // where it does not
constexpr double seatClearance = 4; // between a seat and the column
constexpr double statusWidth = 390;

// A rectangle of `size` whose top edge is centred on `topCentre`.
QRectF centredBelow(QPointF topCentre, QSizeF size)
{
    return {topCentre.x() - size.width() / 2, topCentre.y(), size.width(), size.height()};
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
    if (seats.size() == 4) {
        for (size_t order = 0; order < 4; ++order) {
            const PokerPlayerSeat &seat = seats[order];
            const double scale = scales ? (*scales)[order] : seat.scale();
            const QPointF centre = PokerTableView::placedSeatCentre(int(order), size, seat.size(), scale);
            l.seatGeometry.push_back(seat.geometry(centre).scaled(scale));
            l.seatCentres.push_back(centre);
        }
        l.seats = std::move(seats);
    }

    const double titleHeight = QFontMetricsF(potTitleFont()).height();
    const double potHeight = QFontMetricsF(potFont()).height();
    const QSizeF status = drawWrapped(nullptr, statusText, statusFont(), {}, statusWidth, 2);
    // The column lies between the top seat and the user's, at their scales as
    // drawn now and each with room for a bet line (so that the column stays put
    // as bets come and go), centred on its place where the room allows. Where
    // the room is short its rows close up, and then the board grows smaller: no
    // part of the column ever lies under a seat while the board can give way.
    double roomTop = 0, roomBottom = size.height();
    if (l.seatGeometry.size() == 4) {
        const auto withBetLine = [&](size_t order) {
            PokerPlayerSeat seat = l.seats[order];
            seat.player.folded = false;
            seat.player.bet = std::max<qint64>(seat.player.bet, 1);
            const double scale = scales ? (*scales)[order] : l.seats[order].scale();
            return seat.geometry(PokerTableView::placedSeatCentre(int(order), size, seat.size(), scale))
                .scaled(scale)
                .box.united(l.seatGeometry[order].box);
        };
        roomTop = withBetLine(1).bottom() + seatClearance;
        roomBottom = withBetLine(3).top() - seatClearance;
    }
    const double room = roomBottom - roomTop;
    const double texts = titleHeight + potHeight + status.height();
    double gap = columnGap;
    double boardScale = 1;
    if (texts + 3 * gap + boardCardHeight > room)
        gap = std::max(tightColumnGap, (room - texts - boardCardHeight) / 3);
    if (texts + 3 * gap + boardCardHeight > room)
        boardScale = std::clamp((room - texts - 3 * gap) / boardCardHeight, 0.25, 1.0);
    const double total = texts + 3 * gap + boardScale * boardCardHeight;
    const double x = PokerTableView::centreColumnCentre(size).x();
    double y = PokerTableView::centreColumnCentre(size).y() - total / 2;
    y = std::max(roomTop, std::min(y, roomBottom - total));
    l.potTitle = centredBelow({x, y}, {QFontMetricsF(potTitleFont()).horizontalAdvance(potTitleText()), titleHeight});
    y += titleHeight + gap;
    l.pot = centredBelow({x, y}, {QFontMetricsF(potFont()).horizontalAdvance(potText), potHeight});
    y += potHeight + gap;
    const double cardWidth = boardScale * boardCardWidth, cardGap = boardScale * boardGap;
    const double boardWidth = 5 * cardWidth + 4 * cardGap;
    for (int i = 0; i < 5; ++i)
        l.board[size_t(i)] =
            QRectF(x - boardWidth / 2 + i * (cardWidth + cardGap), y, cardWidth, boardScale * boardCardHeight);
    y += boardScale * boardCardHeight + gap;
    l.status = centredBelow({x, y}, status);
    return l;
}

void PokerTableView::paintTable(QPainter &p, const QRectF &rect, const PokerGame &game,
                                const std::array<PokerSeatLook, 4> *looks,
                                const std::function<double(const QString &)> *cardScale)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(rect.topLeft());
    const QSizeF size = rect.size();
    const double w = size.width(), h = size.height();

    // Felt: wood rim, felt, gold line.
    const QRectF wood = QRectF(QPointF(0, 0), size).adjusted(2, 2, -2, -2);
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
    p.drawPath(capsule(wood.adjusted(19, 19, -19, -19)));

    // Centre column.
    std::array<double, 4> scales{};
    if (looks)
        for (size_t order = 0; order < 4; ++order)
            scales[order] = (*looks)[order].scale;
    const PokerTableLayout layout = PokerTableLayout::of(game, size, looks ? &scales : nullptr);
    {
        p.setFont(potTitleFont());
        p.setPen(white(0.52));
        p.drawText(QRectF(0, layout.potTitle.top(), w, layout.potTitle.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   potTitleText());
        p.setFont(potFont());
        p.setPen(pokerGold());
        p.drawText(QRectF(0, layout.pot.top(), w, layout.pot.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   PokerTableLayout::potText(game.pot()));
        const auto &result = game.lastResult();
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
    const QRectF bounds(QPointF(0, 0), size);
    for (size_t order = 0; order < layout.seats.size(); ++order) {
        const PokerSeatLook *look = looks ? &(*looks)[order] : nullptr;
        layout.seats[order].paint(p, layout.seatCentres[order], look, cardScale, &bounds);
    }
    p.restore();
}

void PokerTableView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    std::array<PokerSeatLook, 4> looks;
    for (int order = 0; order < 4; ++order)
        looks[size_t(order)] = currentLook(order);
    const std::function<double(const QString &)> scale = [this](const QString &id) { return cardScale(id); };
    paintTable(p, QRectF(rect()), *m_game, &looks, &scale);
}
