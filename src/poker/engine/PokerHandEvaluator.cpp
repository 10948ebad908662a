/*
 * Ranks poker hands as packed 32-bit scores whose integer order is the hand order: the category
 * sits in bits 20 to 23 and up to five four-bit tie-breakers follow, so comparing keys compares
 * the score vectors element by element. scoreFiveCards classifies exactly five cards by sorting
 * and grouping them. evaluateHand takes the best score over the subsets that fiveCardCombinations
 * lists, unless the cards pass codesFor; then evaluateCardCodes scores five to seven cards
 * directly from rank counts and per-suit bit masks. Both paths build keys with pack.
 */
#include "poker/engine/PokerHandEvaluator.h"

#include <algorithm>
#include <bit>

namespace {

// Unused tie-breakers stay zero, so a straight to the ten packs as category 4 then 10, 0, 0, 0, 0
// and sorts below any straight with a higher top card.
constexpr std::uint32_t pack(int category, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0)
{
    return std::uint32_t(category) << 20 | std::uint32_t(a) << 16 | std::uint32_t(b) << 12 | std::uint32_t(c) << 8
        | std::uint32_t(d) << 4 | std::uint32_t(e);
}

// Number of tie-breakers each category carries.
constexpr int tieBreakerCount[9] = {5, 4, 3, 3, 1, 5, 2, 2, 1};

// Highest straight in a mask of values (bit v - 2 for value v), the ace also playing
// low; 0 when there is none.
int straightHigh(std::uint32_t mask)
{
    // The wheel A-2-3-4-5 thus occupies bits 0 to 4 and is found when high reaches 5.
    const std::uint32_t extended = (mask << 1) | ((mask >> 12) & 1u); // bit v - 1, ace also at bit 0
    // Scanning from the ace-high straight down returns the highest run first; for high h the
    // window covers values h − 4 to h.
    for (int high = 14; high >= 5; --high)
        if (((extended >> (high - 5)) & 0x1Fu) == 0x1Fu)
            return high;
    return 0;
}

// The n highest values of a mask, highest first, written into out.
int topValues(std::uint32_t mask, int n, int *out)
{
    int taken = 0;
    while (mask && taken < n) {
        // The highest set bit is the highest value left; clearing it exposes the next one, and
        // fewer than n values leave the rest of out untouched.
        const int bit = 31 - std::countl_zero(mask);
        out[taken++] = bit + 2;
        mask &= ~(1u << bit);
    }
    return taken;
}

} // namespace

PokerScore PokerScore::fromValues(const std::vector<int> &values)
{
    std::uint32_t key = 0;
    for (int i = 0; i < 6; ++i) {
        // Elements past the vector's end become 0, matching the rule that a missing element counts
        // as 0.
        const int v = i < int(values.size()) ? std::clamp(values[size_t(i)], 0, 15) : 0;
        key |= std::uint32_t(v) << (20 - 4 * i);
    }
    return PokerScore(key);
}

std::vector<int> PokerScore::values() const
{
    std::vector<int> out{category()};
    // The all-zero key gives only the category element; a real high-card hand always has non-zero
    // tie-breakers.
    if (m_key == 0)
        return out;
    // A category above 8 can only come from fromValues, so all five fields are read.
    const int count = category() <= 8 ? tieBreakerCount[category()] : 5;
    for (int i = 0; i < count; ++i)
        out.push_back(int((m_key >> (16 - 4 * i)) & 0xFu));
    return out;
}

const QStringList &handCategoryNames()
{
    static const QStringList names{
        QStringLiteral("高牌 / High Card"),        QStringLiteral("一对 / Pair"),
        QStringLiteral("两对 / Two Pair"),         QStringLiteral("三条 / Three of a Kind"),
        QStringLiteral("顺子 / Straight"),         QStringLiteral("同花 / Flush"),
        QStringLiteral("葫芦 / Full House"),       QStringLiteral("四条 / Four of a Kind"),
        QStringLiteral("同花顺 / Straight Flush"),
    };
    return names;
}

PokerScore scoreFiveCards(const std::vector<PokerCard> &cards)
{
    if (cards.size() != 5)
        return {};

    // 1. The values, descending.
    std::array<int, 5> values;
    for (int i = 0; i < 5; ++i)
        values[size_t(i)] = cards[size_t(i)].value;
    std::sort(values.begin(), values.end(), std::greater<>());

    // 2. Rank groups (value, count), by count descending, ties by value descending.
    struct Group
    {
        int value;
        int count;
    };
    std::array<Group, 5> groups;
    int groupCount = 0;
    for (int v : values) {
        if (groupCount > 0 && groups[size_t(groupCount - 1)].value == v)
            ++groups[size_t(groupCount - 1)].count;
        else
            groups[size_t(groupCount++)] = Group{v, 1};
    }
    // Sorting by count alone keeps equal counts in their value-descending order, e.g. 9-9-K-K-4
    // groups as K×2, 9×2, 4×1.
    std::stable_sort(groups.begin(), groups.begin() + groupCount,
                     [](const Group &a, const Group &b) { return a.count > b.count; });

    // 3. Flush.
    bool flush = true;
    for (const PokerCard &c : cards)
        flush = flush && c.suit == cards.front().suit;

    // 4. Straight: distinct values descending, a leading ace also appended as 1.
    std::array<int, 6> distinct;
    int distinctCount = 0;
    for (int v : values)
        if (distinctCount == 0 || distinct[size_t(distinctCount - 1)] != v)
            distinct[size_t(distinctCount++)] = v;
    // A leading ace appended as 1 lets the wheel match: A-5-4-3-2 gives 14, 5, 4, 3, 2, 1, and the
    // window from 5 spans 5 − 1 = 4.
    if (distinctCount > 0 && distinct[0] == 14)
        distinct[size_t(distinctCount++)] = 1;
    int straight = 0;
    // Five distinct values four apart from first to last are consecutive; the first window found
    // is the highest.
    for (int start = 0; start + 5 <= distinctCount; ++start) {
        if (distinct[size_t(start)] - distinct[size_t(start + 4)] == 4) {
            straight = distinct[size_t(start)];
            break;
        }
    }

    // 5. The first test that holds decides.
    const auto g = [&](int i) { return i < groupCount ? groups[size_t(i)] : Group{0, 0}; };
    if (straight && flush)
        return PokerScore::packed(pack(8, straight));
    if (g(0).count == 4)
        return PokerScore::packed(pack(7, g(0).value, g(1).value));
    if (g(0).count == 3 && g(1).count == 2)
        return PokerScore::packed(pack(6, g(0).value, g(1).value));
    if (flush)
        return PokerScore::packed(pack(5, values[0], values[1], values[2], values[3], values[4]));
    if (straight)
        return PokerScore::packed(pack(4, straight));
    if (g(0).count == 3) {
        // The remaining groups are singles here, already in descending order.
        return PokerScore::packed(pack(3, g(0).value, g(1).value, g(2).value));
    }
    if (g(0).count == 2 && g(1).count == 2)
        return PokerScore::packed(
            pack(2, std::max(g(0).value, g(1).value), std::min(g(0).value, g(1).value), g(2).value));
    if (g(0).count == 2)
        return PokerScore::packed(pack(1, g(0).value, g(1).value, g(2).value, g(3).value));
    return PokerScore::packed(pack(0, values[0], values[1], values[2], values[3], values[4]));
}

// Seven cards give 21 subsets, six give 6, five give 1.
std::vector<std::vector<PokerCard>> fiveCardCombinations(const std::vector<PokerCard> &cards)
{
    std::vector<std::vector<PokerCard>> out;
    const int n = int(cards.size());
    if (n < 5)
        return out;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k)
                for (int l = k + 1; l < n; ++l)
                    for (int m = l + 1; m < n; ++m)
                        out.push_back(
                            {cards[size_t(i)], cards[size_t(j)], cards[size_t(k)], cards[size_t(l)], cards[size_t(m)]});
    return out;
}

namespace {

// True when the cards fit the fast path: five to seven distinct, well-formed cards.
bool codesFor(const std::vector<PokerCard> &cards, std::uint8_t *codes)
{
    if (cards.size() < 5 || cards.size() > 7)
        return false;
    std::uint64_t seen = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        const PokerCard &c = cards[i];
        if (c.value < 2 || c.value > 14 || int(c.suit) > 3)
            return false;
        const int code = c.code();
        // A code seen twice sends evaluateHand to the subset scan instead.
        if (seen & (std::uint64_t(1) << code))
            return false;
        seen |= std::uint64_t(1) << code;
        codes[i] = std::uint8_t(code);
    }
    return true;
}

} // namespace

PokerScore evaluateHand(const std::vector<PokerCard> &cards)
{
    if (cards.size() < 5)
        return {};
    std::uint8_t codes[7];
    if (codesFor(cards, codes))
        return evaluateCardCodes(codes, int(cards.size()));
    // Repeated or unusual cards: the plain running maximum over every subset.
    const auto subsets = fiveCardCombinations(cards);
    PokerScore best = scoreFiveCards(subsets.front());
    for (size_t i = 1; i < subsets.size(); ++i)
        best = std::max(best, scoreFiveCards(subsets[i]));
    return best;
}

std::vector<PokerCard> bestFiveCards(const std::vector<PokerCard> &cards)
{
    if (cards.size() < 5)
        return cards;
    auto subsets = fiveCardCombinations(cards);
    size_t bestIndex = 0;
    PokerScore best = scoreFiveCards(subsets.front());
    for (size_t i = 1; i < subsets.size(); ++i) {
        const PokerScore score = scoreFiveCards(subsets[i]);
        // Strict comparison keeps the earliest of equal-scoring subsets.
        if (score > best) {
            best = score;
            bestIndex = i;
        }
    }
    return std::move(subsets[bestIndex]);
}

PokerScore evaluateCardCodes(const std::uint8_t *codes, int count)
{
    if (count < 5)
        return {};
    std::uint32_t suitMask[4] = {0, 0, 0, 0};
    std::uint8_t counts[13] = {};
    for (int i = 0; i < count; ++i) {
        // A code is read as suit * 13 + rank, rank 0 standing for value 2.
        const int suit = codes[i] / 13;
        const int rank = codes[i] % 13;
        suitMask[suit] |= 1u << rank;
        ++counts[rank];
    }

    int flushSuit = -1;
    // With at most seven cards only one suit can hold five.
    for (int s = 0; s < 4; ++s)
        if (std::popcount(suitMask[s]) >= 5)
            flushSuit = s;
    if (flushSuit >= 0) {
        if (const int high = straightHigh(suitMask[flushSuit]))
            return PokerScore::packed(pack(8, high));
    }

    int quad = 0;
    int trips[2] = {0, 0};
    int tripCount = 0;
    int pairs[3] = {0, 0, 0};
    int pairCount = 0;
    std::uint32_t allMask = 0;
    // Scanning ranks from the ace down stores trips and pairs highest first; allMask records every
    // rank present for kickers and the plain straight.
    for (int rank = 12; rank >= 0; --rank) {
        const int n = counts[rank];
        if (n == 0)
            continue;
        allMask |= 1u << rank;
        if (n == 4 && !quad)
            quad = rank + 2;
        else if (n == 3 && tripCount < 2)
            trips[tripCount++] = rank + 2;
        else if (n == 2 && pairCount < 3)
            pairs[pairCount++] = rank + 2;
    }

    if (quad) {
        int kicker[1] = {0};
        // The kicker is the highest other rank present, whatever its count.
        topValues(allMask & ~(1u << (quad - 2)), 1, kicker);
        return PokerScore::packed(pack(7, quad, kicker[0]));
    }
    // Two sets of trips also make a full house; the pair is the lower set or the top pair if
    // higher, e.g. K-K-K, 9-9-9, Q-Q gives kings full of queens.
    if (tripCount >= 1 && (tripCount >= 2 || pairCount >= 1)) {
        const int pair = std::max(tripCount >= 2 ? trips[1] : 0, pairCount >= 1 ? pairs[0] : 0);
        return PokerScore::packed(pack(6, trips[0], pair));
    }
    if (flushSuit >= 0) {
        int v[5] = {0, 0, 0, 0, 0};
        topValues(suitMask[flushSuit], 5, v);
        return PokerScore::packed(pack(5, v[0], v[1], v[2], v[3], v[4]));
    }
    if (const int high = straightHigh(allMask))
        return PokerScore::packed(pack(4, high));
    if (tripCount == 1) {
        int k[2] = {0, 0};
        // Only one set of trips reaches here, and no pair, so the kickers are the highest singles.
        topValues(allMask & ~(1u << (trips[0] - 2)), 2, k);
        return PokerScore::packed(pack(3, trips[0], k[0], k[1]));
    }
    if (pairCount >= 2) {
        int k[1] = {0};
        // A third pair can supply the kicker, e.g. Q-Q, 8-8, 5-5, 3 plays queens and eights with a
        // five.
        topValues(allMask & ~(1u << (pairs[0] - 2)) & ~(1u << (pairs[1] - 2)), 1, k);
        return PokerScore::packed(pack(2, pairs[0], pairs[1], k[0]));
    }
    if (pairCount == 1) {
        int k[3] = {0, 0, 0};
        topValues(allMask & ~(1u << (pairs[0] - 2)), 3, k);
        return PokerScore::packed(pack(1, pairs[0], k[0], k[1], k[2]));
    }
    int v[5] = {0, 0, 0, 0, 0};
    topValues(allMask, 5, v);
    return PokerScore::packed(pack(0, v[0], v[1], v[2], v[3], v[4]));
}
