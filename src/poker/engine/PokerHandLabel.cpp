/*
 * Produces the strength label and hint line for a seat's cards by joining hole cards to the board:
 * with five or more cards the best hand's category is named, before that a starting-hand class or
 * the hole card ids. The hint also counts cards that would raise the current score while the board
 * is incomplete.
 */
#include "poker/engine/PokerHandLabel.h"

#include "poker/engine/PokerHandEvaluator.h"

#include <QStringList>

#include <algorithm>

namespace {

std::vector<PokerCard> allCards(const std::vector<PokerCard> &hole, const std::vector<PokerCard> &board)
{
    std::vector<PokerCard> cards = hole;
    cards.insert(cards.end(), board.begin(), board.end());
    return cards;
}

} // namespace

QString pokerHandLabel(const std::vector<PokerCard> &hole, bool folded, const std::vector<PokerCard> &board)
{
    if (hole.empty())
        return QStringLiteral("尚未发牌 / No cards");
    if (folded)
        return QStringLiteral("已弃牌 / Folded");
    const auto cards = allCards(hole, board);
    if (cards.size() >= 5)
        return handCategoryNames().at(evaluateHand(cards).category());
    if (hole.size() < 2)
        return QStringLiteral("高牌 / High Card");
    const int a = hole[0].value;
    const int b = hole[1].value;
    // Classes are tried in order, so A-K is Broadway rather than Connectors, and J-10 is
    // Connectors since its higher card is below a queen.
    if (a == b)
        return QStringLiteral("口袋对子 / Pocket Pair");
    // Two high cards: a queen or better together with a ten or better (Q-10, K-J, A-10, ...).
    if (std::max(a, b) >= 12 && std::min(a, b) >= 10)
        return QStringLiteral("两张大牌 / Broadway");
    if (a - b == 1 || b - a == 1)
        return QStringLiteral("连张 / Connectors");
    return QStringLiteral("高牌 / High Card");
}

QString pokerHandHint(const std::vector<PokerCard> &hole, bool folded, const std::vector<PokerCard> &board)
{
    if (hole.size() != 2)
        return QStringLiteral("—");
    if (folded)
        return QStringLiteral("等待下一手 / Waiting");
    auto cards = allCards(hole, board);
    if (cards.size() < 5) {
        QStringList ids;
        for (const PokerCard &c : hole)
            ids << c.id();
        return ids.join(QStringLiteral(" · "));
    }
    if (board.size() < 5) {
        const PokerScore current = evaluateHand(cards);
        int outs = 0;
        // One spare slot is overwritten with each candidate, so the held-card check skips only
        // that slot.
        cards.push_back(PokerCard{});
        for (const PokerCard &candidate : fullDeck()) {
            const bool seen = std::any_of(cards.begin(), cards.end() - 1,
                                          [&](const PokerCard &c) { return c.id() == candidate.id(); });
            if (seen)
                continue;
            cards.back() = candidate;
            // Any higher score counts, a better kicker included; on the flop each of 47 candidates
            // is scored as a six-card hand.
            if (evaluateHand(cards) > current)
                ++outs;
        }
        if (outs == 0)
            return QStringLiteral("当前已成牌 / Made hand");
        const QString n = QString::number(outs);
        return QStringLiteral("约 ") + n + QStringLiteral(" 张提升牌 / ") + n + QStringLiteral(" outs");
    }
    return QStringLiteral("最终牌型 / Final hand");
}
