#pragma once

// The computer opponents: a strength estimate by simulated deals, and the decision
// that weighs it against the price of a call.

#include "poker/engine/PokerRandom.h"
#include "poker/engine/PokerTypes.h"

#include <functional>
#include <vector>

inline constexpr int pokerSimulationTrials = 120;

// The share of simulated showdowns the hole cards win against `opponents` unknown
// hands on the given board (completed at random), a tie counting one half. Fewer
// than two known cards give 0.5, no opponent 1.0.
double estimatePokerStrength(const std::vector<PokerCard> &hole, const std::vector<PokerCard> &board, int opponents,
                             PokerRandomGenerator &random);

enum class PokerBotMove { check, bet, call, raise, fold };

struct PokerBotSituation
{
    qint64 chips = 0; // the seat's stack
    qint64 bet = 0; // the seat's bet this street
    qint64 toCall = 0; // what it owes
    qint64 pot = 0; // the whole pot, this street's bets included
    qint64 currentBet = 0; // the street's level
};

// The move for a strength; draw gives a uniform real in [0, 1) and is asked at most once.
PokerBotMove decidePokerBotMove(const PokerBotSituation &situation, double strength,
                                const std::function<double()> &draw);
// The street level a bet or a raise goes to.
qint64 pokerBotBetTarget(const PokerBotSituation &situation);
qint64 pokerBotRaiseTarget(const PokerBotSituation &situation);
