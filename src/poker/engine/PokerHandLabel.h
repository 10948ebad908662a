#pragma once

// The two texts under the user's cards: the strength in words and a hint line.

#include "poker/engine/PokerTypes.h"

#include <vector>

QString pokerHandLabel(const std::vector<PokerCard> &hole, bool folded, const std::vector<PokerCard> &board);
QString pokerHandHint(const std::vector<PokerCard> &hole, bool folded, const std::vector<PokerCard> &board);
