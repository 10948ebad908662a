/*
 * Implements the table's generator: a four-word state filled from one seed by a mixing step and
 * advanced by xoshiro256**, with unbiased bounded integers and 53-bit reals drawn from it.
 * PokerRandom builds two generators from a single seed, the second seeded with the seed XORed with
 * a fixed mask, so the deal and the opponents draw from separate streams.
 */
#include "poker/engine/PokerRandom.h"

#include <random>

namespace {

std::uint64_t splitMix(std::uint64_t &x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::uint64_t rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

} // namespace

PokerRandomGenerator::PokerRandomGenerator(std::uint64_t seed)
{
    // Each word takes the next output of the mixing step, which advances the local copy of the
    // seed, so a single seed fills all four words.
    for (auto &word : m_state)
        word = splitMix(seed);
}

// xoshiro256**
std::uint64_t PokerRandomGenerator::next()
{
    const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const std::uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

std::uint64_t PokerRandomGenerator::below(std::uint64_t bound)
{
    // Lemire's multiply-and-reject: unbiased for every bound.
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(m);
    if (low < bound) {
        // Unsigned negation makes this 2^64 mod bound. Only a low half below it is redrawn, which
        // removes the results that would otherwise come up once more often than the rest.
        const std::uint64_t threshold = -bound % bound;
        while (low < threshold) {
            m = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

double PokerRandomGenerator::unit()
{
    // The top 53 bits, scaled by 2^-53, give a multiple of 2^-53 in [0, 1) that never reaches 1.
    return double(next() >> 11) * 0x1.0p-53;
}

PokerRandom::PokerRandom(std::uint64_t seed) : m_deal(seed), m_opponents(seed ^ 0xA5A5A5A55A5A5A5Aull)
{}

PokerRandom PokerRandom::fromSystem()
{
    std::random_device device;
    // Two draws of the device are combined, the first shifted into the high half of the seed.
    const std::uint64_t seed = (std::uint64_t(device()) << 32) ^ std::uint64_t(device());
    return PokerRandom(seed);
}
