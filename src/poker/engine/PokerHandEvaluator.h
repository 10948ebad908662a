#pragma once

// Ranking poker hands. A score vector is the hand category (0 high card ... 8
// straight flush) followed by tie-breaking card values; two scores compare element
// by element from the front, a missing element counting as 0.

#include "poker/engine/PokerTypes.h"

#include <QStringList>

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

class PokerScore
{
public:
    PokerScore() = default; // [0]

    // Builds a score from its vector. Elements past the sixth, or outside 0...15,
    // are not representable and are clamped (no hand produces them).
    static PokerScore fromValues(const std::vector<int> &values);
    static constexpr PokerScore packed(std::uint32_t key) { return PokerScore(key); }

    int category() const { return int(m_key >> 20); }
    // The vector as the evaluator defines it for the category ([0] for the empty score).
    std::vector<int> values() const;
    std::uint32_t key() const { return m_key; }

    auto operator<=>(const PokerScore &) const = default;

private:
    constexpr explicit PokerScore(std::uint32_t key) : m_key(key) {}
    // Category in bits 20-23, then up to five tie-breakers of four bits each.
    std::uint32_t m_key = 0;
};

// The nine bilingual category names, indexed by category.
const QStringList &handCategoryNames();

// Score of exactly five cards; any other count gives [0].
PokerScore scoreFiveCards(const std::vector<PokerCard> &cards);
// Every five-card subset, each in the list's order, in lexicographic order of the index quintuples.
std::vector<std::vector<PokerCard>> fiveCardCombinations(const std::vector<PokerCard> &cards);
// The best score over every five-card subset; fewer than five cards give [0].
PokerScore evaluateHand(const std::vector<PokerCard> &cards);
// The first five-card subset (in enumeration order) with the top score; fewer than five cards come back unchanged.
std::vector<PokerCard> bestFiveCards(const std::vector<PokerCard> &cards);

// Fast path for the simulation: five to seven distinct card codes (PokerCard::code).
// Gives exactly evaluateHand's score for those cards.
PokerScore evaluateCardCodes(const std::uint8_t *codes, int count);
