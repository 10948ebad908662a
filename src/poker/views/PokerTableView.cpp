#include "poker/views/PokerTableView.h"

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerCardView.h"
#include "poker/views/PokerPalette.h"

#include "ui/Fonts.h"

#include <QLocale>
#include <QPainter>
#include <QRadialGradient>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace PokerPaint;

namespace {

constexpr double nameplatePadX = 8;
constexpr double nameplatePadY = 4;
constexpr double badgeSize = 17;

QFont nameFont() { return Fonts::font(11, QFont::DemiBold); }
QFont stackFont() { return Fonts::font(10, QFont::Bold, FontDesign::Rounded); }
QFont betFont() { return Fonts::font(8, QFont::Medium); }

QString stackLine(const PokerPlayer &p)
{
    return QLocale().toString(p.chips) + QStringLiteral(" PTS");
}

struct NameplateMetrics
{
    double infoWidth = 0;
    double infoHeight = 0;
    QSizeF size;
};

NameplateMetrics nameplateMetrics(const PokerPlayerSeat &seat)
{
    const QFontMetricsF nm(nameFont()), sm(stackFont()), bm(betFont());
    NameplateMetrics m;
    m.infoWidth = std::max(nm.horizontalAdvance(seat.nameText()), sm.horizontalAdvance(stackLine(seat.player)));
    m.infoHeight = nm.height() + 1 + sm.height();
    const QString bet = seat.betText();
    if (!bet.isEmpty()) {
        m.infoWidth = std::max(m.infoWidth, bm.horizontalAdvance(bet));
        m.infoHeight += 1 + bm.height();
    }
    double w = m.infoWidth;
    if (seat.isDealer)
        w += badgeSize + 6;
    if (seat.isWinner)
        w += badgeSize + 6;
    m.size = QSizeF(w + 2 * nameplatePadX, std::max(m.infoHeight, badgeSize) + 2 * nameplatePadY);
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

// Draws text into the width, at most `maxLines` lines, each centred; returns the height used.
double drawWrapped(QPainter &p, const QString &text, const QFont &font, QPointF topCentre, double width, int maxLines,
                   bool paint)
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
    if (paint) {
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const double x = topCentre.x() - line.naturalTextWidth() / 2 - line.naturalTextRect().left();
            line.draw(&p, QPointF(x, topCentre.y()));
        }
    }
    return y;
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

void PokerPlayerSeat::paint(QPainter &p, QPointF centre, const PokerSeatLook *given,
                            const std::function<double(const QString &)> *cardScale) const
{
    const PokerSeatLook look = given ? *given : this->look();
    const QSizeF total = size();
    const QSizeF card = cardSize();
    const NameplateMetrics m = nameplateMetrics(*this);
    const double top = centre.y() - total.height() / 2;

    p.save();
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.translate(-centre);
    p.setOpacity(opacity());

    const QRectF plate(centre.x() - m.size.width() / 2, top + card.height() + 5, m.size.width(), m.size.height());
    const double rowWidth = 2 * card.width() + 4;
    const int count = player.cards.empty() ? 2 : int(player.cards.size());
    const double cardsWidth = count * card.width() + (count - 1) * 4;
    const double cardsLeft = centre.x() - cardsWidth / 2;
    Q_UNUSED(rowWidth);

    if (look.glow > 0) {
        const QColor glow = withOpacity(pokerGold(), 0.48 * look.glow);
        shadow(p, plate, plate.height() / 2, glow, 13, QPointF());
        shadow(p, QRectF(cardsLeft, top, cardsWidth, card.height()), 6, glow, 13, QPointF());
    }

    // Cards row.
    for (int i = 0; i < count; ++i) {
        const QRectF frame(cardsLeft + i * (card.width() + 4), top, card.width(), card.height());
        if (player.cards.empty()) {
            PokerCardView::paint(p, frame, std::nullopt, false, false);
        } else {
            const PokerCard &c = player.cards[size_t(i)];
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

    double x = plate.left() + nameplatePadX;
    const double midY = plate.center().y();
    if (isDealer) {
        paintBadge(p, QPointF(x, midY - badgeSize / 2), QStringLiteral("D"));
        x += badgeSize + 6;
    }
    const QFontMetricsF nm(nameFont()), sm(stackFont()), bm(betFont());
    double y = midY - m.infoHeight / 2;
    p.setFont(nameFont());
    p.setPen(mixColor(Qt::white, pokerGold(), look.winner));
    p.drawText(QRectF(x, y, m.infoWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, nameText());
    y += nm.height() + 1;
    p.setFont(stackFont());
    p.setPen(pokerGold());
    p.drawText(QRectF(x, y, m.infoWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, stackLine(player));
    y += sm.height() + 1;
    const QString bet = betText();
    if (!bet.isEmpty()) {
        p.setFont(betFont());
        p.setPen(withOpacity(pokerGold(), 0.72));
        p.drawText(QRectF(x, y, m.infoWidth, bm.height()), Qt::AlignLeft | Qt::AlignVCenter, bet);
    }
    x += m.infoWidth + 6;
    if (isWinner) {
        const double base = p.opacity();
        p.setOpacity(base * look.winner);
        paintBadge(p, QPointF(x, midY - badgeSize / 2), QString(QChar(0x2605)));
        p.setOpacity(base);
    }
    p.restore();

    // The action bubble floats above the seat, undimmed and unscaled.
    if (actionText) {
        const QFont f = Fonts::font(10, QFont::DemiBold);
        const QFontMetricsF fm(f);
        const QSizeF bubble(fm.horizontalAdvance(*actionText) + 18, fm.height() + 8);
        const QRectF r(centre.x() - bubble.width() / 2, top - 24, bubble.width(), bubble.height());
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
    {
        const QFont potTitleFont = Fonts::font(10, QFont::Bold);
        const QFont potFont = Fonts::font(23, QFont::Bold, FontDesign::Rounded);
        const QFont statusFont = Fonts::font(12, QFont::Medium);
        const QFontMetricsF tm(potTitleFont), pm(potFont);
        const double statusH = drawWrapped(p, game.statusText(), statusFont, {}, 390, 2, false);
        const double totalH = tm.height() + 10 + pm.height() + 10 + 82 + 10 + statusH;
        const QPointF c = centreColumnCentre(size);
        double y = c.y() - totalH / 2;
        p.setFont(potTitleFont);
        p.setPen(white(0.52));
        p.drawText(QRectF(0, y, w, tm.height()), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("底池 / POT"));
        y += tm.height() + 10;
        p.setFont(potFont);
        p.setPen(pokerGold());
        p.drawText(QRectF(0, y, w, pm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   formatPoints(game.pot()) + QStringLiteral(" PTS"));
        y += pm.height() + 10;
        const double boardW = 5 * 58 + 4 * 7;
        const auto &result = game.lastResult();
        for (int i = 0; i < 5; ++i) {
            const QRectF frame(c.x() - boardW / 2 + i * (58 + 7), y, 58, 82);
            if (size_t(i) < game.community().size()) {
                const PokerCard &card = game.community()[size_t(i)];
                PokerCardView::paint(p, frame, card, false, result && result->winningCardIds.contains(card.id()),
                                     cardScale ? (*cardScale)(card.id()) : -1);
            } else {
                PokerCardView::paint(p, frame, std::nullopt, false, false);
            }
        }
        y += 82 + 10;
        p.setPen(white(0.86));
        drawWrapped(p, game.statusText(), statusFont, QPointF(c.x(), y), 390, 2, true);
    }

    // Seats: the three opponents, then the user on top.
    const auto &players = game.players();
    if (players.size() == 4) {
        for (int order = 0; order < 4; ++order) {
            const int index = seatOrder[size_t(order)];
            const bool isUser = index == 0;
            const PokerPlayerSeat seat = makeSeat(game, players[size_t(index)], isUser, !isUser);
            seat.paint(p, seatCentre(order, size), looks ? &(*looks)[size_t(order)] : nullptr, cardScale);
        }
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
