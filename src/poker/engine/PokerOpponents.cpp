/*
 * Drives the computer seats: estimatePokerStrength measures a hand by simulation against random
 * opponents, decidePokerBotMove weighs that 0-to-1 strength against the pot odds it faces, and the
 * two target functions size a bet or raise.
 */
#include "poker/engine/PokerOpponents.h"

#include "poker/engine/PokerHandEvaluator.h"

#include <algorithm>
#include <cstdint>

double estimatePokerStrength(const std::vector<PokerCard> &hole, const std::vector<PokerCard> &board, int opponents,
                             PokerRandomGenerator &random)
{
    // Fewer than two known cards give a neutral estimate; with nobody to beat the seat wins
    // outright.
    if (hole.size() + board.size() < 2)
        return 0.5;
    if (opponents < 1)
        return 1.0;

    // The cards the seat cannot see, in deck order.
    std::uint64_t known = 0;
    for (const PokerCard &c : hole)
        known |= std::uint64_t(1) << c.code();
    for (const PokerCard &c : board)
        known |= std::uint64_t(1) << c.code();
    std::uint8_t unseen[52];
    int unseenCount = 0;
    for (int code = 0; code < 52; ++code)
        if (!(known & (std::uint64_t(1) << code)))
            unseen[unseenCount++] = std::uint8_t(code);

    const int boardSize = std::min<int>(int(board.size()), 5);
    const int missingBoard = 5 - boardSize;
    const int holeSize = std::min<int>(int(hole.size()), 2);
    // Missing board cards plus two per opponent, e.g. 2 + 6 = 8 on the flop against three
    // opponents.
    const int needed = std::min(unseenCount, missingBoard + 2 * opponents);

    // mine: hole + board; theirs: two cards + board. The board part is shared.
    std::uint8_t mine[7];
    std::uint8_t theirs[7];
    for (int i = 0; i < holeSize; ++i)
        mine[i] = std::uint8_t(hole[size_t(i)].code());
    for (int i = 0; i < boardSize; ++i) {
        mine[holeSize + i] = std::uint8_t(board[size_t(i)].code());
        theirs[2 + i] = std::uint8_t(board[size_t(i)].code());
    }

    int wins = 0;
    int ties = 0;
    std::uint8_t deck[52];
    for (int trial = 0; trial < pokerSimulationTrials; ++trial) {
        std::copy(unseen, unseen + unseenCount, deck);
        random.shuffleTail(deck, size_t(unseenCount), size_t(needed));
        int top = unseenCount; // cards are taken from the end
        for (int i = boardSize; i < 5 && top > 0; ++i) {
            const std::uint8_t card = deck[--top];
            mine[holeSize + i] = card;
            theirs[2 + i] = card;
        }
        const PokerScore my = evaluateCardCodes(mine, holeSize + 5);
        bool lost = false;
        bool tied = false;
        // Any opponent beating the seat makes the trial a loss; a tie with one no one beats counts
        // as a tie.
        for (int o = 0; o < opponents && top >= 2; ++o) {
            theirs[0] = deck[--top];
            theirs[1] = deck[--top];
            const PokerScore their = evaluateCardCodes(theirs, 7);
            if (their > my) {
                lost = true;
                break;
            }
            if (their == my)
                tied = true;
        }
        if (!lost) {
            if (tied)
                ++ties;
            else
                ++wins;
        }
    }
    // A tie scores half, so 60% wins and 10% ties give 0.65.
    return (wins + 0.5 * ties) / double(pokerSimulationTrials);
}

PokerBotMove decidePokerBotMove(const PokerBotSituation &s, double strength, const std::function<double()> &draw)
{
    if (s.toCall > 0) {
        // Calling 50 into 200 gives odds 50 / 250 = 0.2: above 0.3 it calls, above 0.72 it raises
        // if chips remain after calling.
        const double odds = double(s.toCall) / double(std::max<qint64>(s.pot + s.toCall, 1));
        if (strength > odds + 0.1)
            return strength > 0.72 && s.toCall < s.chips ? PokerBotMove::raise : PokerBotMove::call;
        if (strength > odds - 0.03) {
            // Near the odds it calls half the time, and only at a small price.
            const bool acceptable = (s.pot < 250 && s.toCall <= 50) || (s.pot >= 250 && s.toCall <= s.pot / 5);
            if (acceptable && draw() < 0.5)
                return PokerBotMove::call;
            return PokerBotMove::fold;
        }
        return PokerBotMove::fold;
    }
    if (strength > 0.66)
        return PokerBotMove::bet;
    const double r = draw();
    return r >= 0.1 || s.chips < 1 ? PokerBotMove::check : PokerBotMove::bet;
}

qint64 pokerBotBetTarget(const PokerBotSituation &s)
{
    const qint64 stack = s.chips + s.bet;
    // The stack includes chips already bet; a pot of 300 gives 150, a small pot 50, never over
    // 1000.
    const qint64 target = s.pot < 100 ? std::min<qint64>(stack, 50) : std::min(s.pot / 2, stack);
    return std::min<qint64>(target, 1000);
}

qint64 pokerBotRaiseTarget(const PokerBotSituation &s)
{
    const qint64 stack = s.chips + s.bet;
    const qint64 increment = s.pot < 100 ? 50 : s.pot / 2;
    // E.g. a current bet of 100 and pot of 400 give 100 + 200 = 300, within the stack and 1000.
    return std::min({s.currentBet + increment, stack, qint64(1000)});
}
