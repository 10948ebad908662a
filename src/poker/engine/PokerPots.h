#pragma once

// Main pot and side pots from what each seat put in, and paying them out.

#include "poker/engine/PokerHandEvaluator.h"

#include <optional>
#include <vector>

struct PokerPot
{
    qint64 amount = 0;
    std::vector<int> eligible; // contributors to this layer that have not folded, ascending
    std::vector<int> contributors; // every seat that put chips into this layer, ascending
    qint64 share = 0; // what each contributor put into this layer

    bool operator==(const PokerPot &) const = default;
};

// The layers of the pot, lowest contribution level first; their amounts add up to
// the sum of the contributions.
std::vector<PokerPot> buildPokerPots(const std::vector<qint64> &contributions, const std::vector<bool> &folded);

// Adds amount / n to each winner's chips, the odd chips one each to the lowest seats
// (winners in ascending order). No winners: nothing is paid.
void splitPokerPot(qint64 amount, const std::vector<int> &winners, std::vector<qint64> &chips);

struct PokerPotOutcome
{
    std::vector<qint64> payouts; // per seat: chips it receives
    std::vector<int> winners; // seats that won chips another seat put in, ascending
};

// Pays every layer to the best scores among its eligible seats (a seat without a
// score cannot win). Chips only their own contributor put in go back to it, and a
// layer nobody is eligible for goes back to the seats that put it in: neither makes
// the seat a winner.
PokerPotOutcome payPokerPots(const std::vector<qint64> &contributions, const std::vector<bool> &folded,
                             const std::vector<std::optional<PokerScore>> &scores);

struct PokerShowdown
{
    std::vector<qint64> payouts; // per seat
    PokerHandResult result;
    QString names; // the winners' display names joined by "、"
    QString handType; // the lead winner's category name
};

// Scores every seat still in the hand on the board, pays the pots and builds the
// result. Seat 0 is named "你 / You", the others by their name.
PokerShowdown pokerShowdown(const std::vector<PokerPlayer> &players, const std::vector<PokerCard> &board,
                            const std::vector<qint64> &contributions, qint64 potAmount);
