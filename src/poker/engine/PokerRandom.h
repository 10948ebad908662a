#pragma once

// The poker table's randomness: one 64-bit generator family seeded once, with our
// own Fisher-Yates shuffle. The deal and the opponents (their simulations and their
// draws) use separate streams, so a seeded table deals the same cards whatever the
// opponents computed in between.

#include <cstdint>
#include <utility>
#include <vector>

class PokerRandomGenerator
{
public:
    explicit PokerRandomGenerator(std::uint64_t seed);

    std::uint64_t next();
    // Uniform in [0, bound); bound must be at least 1.
    std::uint64_t below(std::uint64_t bound);
    // Uniform real in [0, 1).
    double unit();

    // Uniform Fisher-Yates shuffle of the whole list.
    template <typename T>
    void shuffle(std::vector<T> &items)
    {
        shuffleTail(items.data(), items.size(), items.size());
    }

    // The first `count` steps of a Fisher-Yates shuffle that runs from the end: the
    // last `count` positions come out exactly as a whole shuffle with the same draws
    // would leave them, and the rest of the list is left partly mixed.
    template <typename T>
    void shuffleTail(T *items, std::size_t size, std::size_t count)
    {
        if (size < 2)
            return;
        for (std::size_t i = size - 1, steps = 0; i > 0 && steps < count; --i, ++steps) {
            const std::size_t j = std::size_t(below(i + 1));
            std::swap(items[i], items[j]);
        }
    }

private:
    std::uint64_t m_state[4];
};

class PokerRandom
{
public:
    explicit PokerRandom(std::uint64_t seed);
    // Seeded once from the system's entropy source.
    static PokerRandom fromSystem();

    PokerRandomGenerator &deal() { return m_deal; }
    PokerRandomGenerator &opponents() { return m_opponents; }

private:
    PokerRandomGenerator m_deal;
    PokerRandomGenerator m_opponents;
};
