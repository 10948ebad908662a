// Seven-card evaluations per second and one computer-opponent decision
// (120 simulated deals against three hands), single thread. The decision should
// stay well under 1 ms so the opponents never hold up the GUI thread.

#include "poker/engine/PokerHandEvaluator.h"
#include "poker/engine/PokerOpponents.h"
#include "poker/engine/PokerRandom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

std::vector<std::array<std::uint8_t, 7>> randomHands(int count)
{
    PokerRandomGenerator random(12345);
    std::vector<std::uint8_t> deck(52);
    for (int i = 0; i < 52; ++i)
        deck[size_t(i)] = std::uint8_t(i);
    std::vector<std::array<std::uint8_t, 7>> hands(static_cast<size_t>(count));
    for (auto &hand : hands) {
        random.shuffleTail(deck.data(), deck.size(), 7);
        std::copy(deck.end() - 7, deck.end(), hand.begin());
    }
    return hands;
}

void sevenCardEvaluations(benchmark::State &state)
{
    const auto hands = randomHands(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluateCardCodes(hands[i & 4095].data(), 7));
        ++i;
    }
    state.counters["evaluations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(sevenCardEvaluations);

void sevenCardEvaluationsFromCards(benchmark::State &state)
{
    const auto codes = randomHands(1024);
    std::vector<std::vector<PokerCard>> hands;
    for (const auto &h : codes) {
        std::vector<PokerCard> cards;
        for (std::uint8_t c : h)
            cards.push_back(PokerCard::fromCode(c));
        hands.push_back(std::move(cards));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluateHand(hands[i & 1023]));
        ++i;
    }
    state.counters["evaluations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(sevenCardEvaluationsFromCards);

// Pre-flop against three opponents: the most work a decision can take
// (five board cards and three hands dealt in each of the 120 trials).
void opponentDecision(benchmark::State &state)
{
    PokerRandomGenerator random(99);
    const std::vector<PokerCard> hole{PokerCard::make(PokerSuit::heart, 12), PokerCard::make(PokerSuit::spade, 11)};
    const std::vector<PokerCard> board;
    for (auto _ : state) {
        const double strength = estimatePokerStrength(hole, board, 3, random);
        const PokerBotSituation situation{2450, 50, 0, 100, 50};
        benchmark::DoNotOptimize(decidePokerBotMove(situation, strength, [&] { return random.unit(); }));
    }
    state.SetLabel("120 simulated deals, 3 opponents, pre-flop");
}
BENCHMARK(opponentDecision)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
