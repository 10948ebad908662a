/*
 * Splits what each seat put in into layers by distinct contribution level and pays each layer to
 * its best eligible hands. buildPokerPots cuts the layers, and payPokerPots picks each layer's
 * winners, with splitPokerPot dividing the amount and the odd chips. pokerShowdown scores the
 * seats still in, runs the payout and fills the result for display. Every vector is indexed by
 * seat. A seat beyond the folded list counts as not folded, and a seat without a score cannot win.
 */
#include "poker/engine/PokerPots.h"

#include <QStringList>

#include <algorithm>

std::vector<PokerPot> buildPokerPots(const std::vector<qint64> &contributions, const std::vector<bool> &folded)
{
    // The distinct positive contributions, in ascending order, are the layer boundaries, so a seat
    // that put in nothing is in no layer.
    std::vector<qint64> levels;
    for (qint64 c : contributions)
        if (c > 0)
            levels.push_back(c);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

    std::vector<PokerPot> pots;
    qint64 previous = 0;
    // Example: contributions {100, 300, 300, 50} give levels 50, 100 and 300. The layers are 50×4
    // = 200 (seats 0 to 3), 50×3 = 150 (seats 0 to 2) and 200×2 = 400 (seats 1 and 2), which add
    // back up to 750.
    for (qint64 level : levels) {
        PokerPot pot;
        for (int seat = 0; seat < int(contributions.size()); ++seat) {
            if (contributions[size_t(seat)] >= level) {
                pot.contributors.push_back(seat);
                if (!(size_t(seat) < folded.size() && folded[size_t(seat)]))
                    pot.eligible.push_back(seat);
            }
        }
        pot.share = level - previous;
        pot.amount = pot.share * qint64(pot.contributors.size());
        if (pot.amount >= 1)
            pots.push_back(std::move(pot));
        previous = level;
    }
    return pots;
}

void splitPokerPot(qint64 amount, const std::vector<int> &winners, std::vector<qint64> &chips)
{
    if (winners.empty())
        return;
    const qint64 n = qint64(winners.size());
    // Example: 101 split among seats {1, 3} gives a share of 50 and a remainder of 1, so seat 1,
    // listed first, gets 51 and seat 3 gets 50. chips must have an entry for every winner.
    const qint64 share = amount / n;
    qint64 remainder = amount % n;
    for (int seat : winners) {
        chips[size_t(seat)] += share + (remainder > 0 ? 1 : 0);
        remainder = std::max<qint64>(remainder - 1, 0);
    }
}

PokerPotOutcome payPokerPots(const std::vector<qint64> &contributions, const std::vector<bool> &folded,
                             const std::vector<std::optional<PokerScore>> &scores)
{
    PokerPotOutcome outcome;
    outcome.payouts.assign(contributions.size(), 0);
    std::vector<bool> won(contributions.size(), false);

    for (const PokerPot &pot : buildPokerPots(contributions, folded)) {
        std::vector<int> contenders;
        // Only eligible seats that have a score contend, so a seat that has not folded but has no
        // score is passed over.
        for (int seat : pot.eligible)
            if (size_t(seat) < scores.size() && scores[size_t(seat)])
                contenders.push_back(seat);

        if (pot.contributors.size() == 1 || contenders.empty()) {
            // Nobody else's chips are in this layer, or nobody may win it: it goes
            // back to the seats that put it in.
            for (int seat : pot.contributors)
                outcome.payouts[size_t(seat)] += pot.share;
            continue;
        }

        // Finds the highest contender score first, then collects every contender equal to it, so
        // tied hands split the layer.
        PokerScore best = *scores[size_t(contenders.front())];
        for (int seat : contenders)
            best = std::max(best, *scores[size_t(seat)]);
        std::vector<int> potWinners;
        for (int seat : contenders)
            if (*scores[size_t(seat)] == best)
                potWinners.push_back(seat);
        splitPokerPot(pot.amount, potWinners, outcome.payouts);
        // Only a contested layer won here marks a seat as a winner; the refunds above never do.
        for (int seat : potWinners)
            won[size_t(seat)] = true;
    }

    // Walking the seats in order keeps the winners ascending.
    for (int seat = 0; seat < int(won.size()); ++seat)
        if (won[size_t(seat)])
            outcome.winners.push_back(seat);
    return outcome;
}

PokerShowdown pokerShowdown(const std::vector<PokerPlayer> &players, const std::vector<PokerCard> &board,
                            const std::vector<qint64> &contributions, qint64 potAmount)
{
    const size_t seats = players.size();
    // Folded seats keep an empty score, so payPokerPots cannot award them any layer.
    std::vector<std::optional<PokerScore>> scores(seats);
    std::vector<bool> folded(seats);
    for (size_t i = 0; i < seats; ++i) {
        folded[i] = players[i].folded;
        if (players[i].folded)
            continue;
        std::vector<PokerCard> cards = players[i].cards;
        cards.insert(cards.end(), board.begin(), board.end());
        scores[i] = evaluateHand(cards);
    }

    const PokerPotOutcome outcome = payPokerPots(contributions, folded, scores);
    // Seat 0 gets the fixed bilingual label; every other seat uses its player's name.
    const auto name = [&](int seat) { return seat == 0 ? QStringLiteral("你 / You") : players[size_t(seat)].name; };

    PokerShowdown showdown;
    showdown.payouts = outcome.payouts;
    QStringList names;
    for (int seat : outcome.winners)
        names << name(seat);
    showdown.names = names.join(QStringLiteral("、"));

    // The shown hand type comes from the first winner. Without a winner it comes from the first
    // unfolded player's id, and it falls back to category 0 when that index has no score.
    int lead = 0;
    if (!outcome.winners.empty()) {
        lead = outcome.winners.front();
    } else {
        for (const PokerPlayer &p : players) {
            if (!p.folded) {
                lead = p.id;
                break;
            }
        }
    }
    const int category = size_t(lead) < seats && scores[size_t(lead)] ? scores[size_t(lead)]->category() : 0;
    showdown.handType = handCategoryNames().at(category);

    PokerHandResult &result = showdown.result;
    result.winnerName = showdown.names;
    result.isYou = std::find(outcome.winners.begin(), outcome.winners.end(), 0) != outcome.winners.end();
    result.handType = showdown.handType;
    result.potAmount = potAmount;
    result.reason = QStringLiteral("摊牌 / Showdown");
    // Each winner's best five cards, taken from its hole cards plus the board, are marked by id,
    // along with its seat.
    for (int seat : outcome.winners) {
        std::vector<PokerCard> cards = players[size_t(seat)].cards;
        cards.insert(cards.end(), board.begin(), board.end());
        for (const PokerCard &c : bestFiveCards(cards))
            result.winningCardIds.insert(c.id());
        result.winningPlayerIds.insert(seat);
    }
    return showdown;
}
