/*
 * Tests the poker engine's card types, points formatting, five-card scoring, best-hand evaluation,
 * score ordering, subset enumeration and category names. Two independent checks anchor the
 * evaluator. referenceScore rescores every five-card hand from its rank-count pattern. bySubsets
 * takes the best scoreFiveCards result over all five-card subsets, so evaluateHand can be compared
 * with brute force. referenceScore decodes deck indices, so it depends on the fullDeck order
 * asserted in valueTypes.
 */
#include "poker/engine/PokerHandEvaluator.h"
#include "poker/engine/PokerRandom.h"
#include "poker/engine/PokerTypes.h"

#include "PokerTestCards.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <array>
#include <set>

// Registers std::vector<int> so it can be used as a QTest data column for expected score values.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// An independent reference for five distinct cards, written from the usual rules:
// group the ranks by how often they occur, read the category off the pattern.
std::vector<int> referenceScore(const std::array<int, 5> &codes)
{
    // Indexed by rank offset within a suit block of 13 (0 is a two, 12 an ace); the card value is
    // offset + 2.
    int counts[13] = {};
    bool flush = true;
    for (int c : codes) {
        ++counts[c % 13];
        // Stays true only while every card sits in the same 13-card suit block as the first.
        flush = flush && c / 13 == codes[0] / 13;
    }
    // Groups are collected from high rank to low, so the stable sort by count below keeps higher
    // ranks first among equal counts.
    std::vector<std::pair<int, int>> groups; // (count, rank)
    for (int r = 12; r >= 0; --r)
        if (counts[r])
            groups.emplace_back(counts[r], r);
    // Example: 9 9 5 5 K gives (2,7), (2,3), (1,11), so the ranks are 9, 5, 13, which is the "two
    // pair" row's tie-break order.
    std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) { return a.first > b.first; });

    int straightHigh = 0;
    // A straight needs five distinct ranks, and a pair can never form one.
    if (groups.size() == 5) {
        const int top = groups.front().second;
        const int bottom = groups.back().second;
        // Five distinct offsets spanning exactly 4 are consecutive: 6-5-4-3-2 has offsets 4..0, so
        // straightHigh is 4 + 2 = 6. Zero means no straight, since a real high is at least 5.
        if (top - bottom == 4)
            straightHigh = top + 2;
        else if (top == 12 && counts[0] && counts[1] && counts[2] && counts[3])
            straightHigh = 5; // A-2-3-4-5
    }

    std::vector<int> ranks;
    for (auto [count, rank] : groups)
        ranks.push_back(rank + 2);
    // Builds [category, ranks...], with the ranks in group order: larger groups first, then higher
    // ranks.
    const auto with = [&](int category) {
        std::vector<int> v{category};
        v.insert(v.end(), ranks.begin(), ranks.end());
        return v;
    };

    // Categories are tested from strongest down. Straights report only their high card, matching
    // rows like {4, 14}.
    if (straightHigh && flush)
        return {8, straightHigh};
    if (groups[0].first == 4)
        return with(7);
    if (groups[0].first == 3 && groups[1].first == 2)
        return with(6);
    if (flush)
        return with(5);
    if (straightHigh)
        return {4, straightHigh};
    if (groups[0].first == 3)
        return with(3);
    if (groups[0].first == 2 && groups[1].first == 2)
        return with(2);
    if (groups[0].first == 2)
        return with(1);
    return with(0);
}

// Brute-force reference for evaluateHand. With fewer than five cards there are no subsets, so the
// default score is returned, which the tests read as {0}.
PokerScore bySubsets(const std::vector<PokerCard> &cards)
{
    PokerScore best;
    // first makes the first subset's score the starting best rather than comparing against the
    // default.
    bool first = true;
    for (const auto &subset : fiveCardCombinations(cards)) {
        const PokerScore s = scoreFiveCards(subset);
        if (first || s > best)
            best = s;
        first = false;
    }
    return best;
}

} // namespace

class TestPokerEvaluator : public QObject
{
    Q_OBJECT
private slots:
    // Pins the default locale to US English so the locale-dependent output expected below, such as
    // "1,000", does not vary by machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void valueTypes()
    {
        const auto deck = fullDeck();
        QCOMPARE(deck.size(), size_t(52));
        QSet<QString> ids;
        for (const PokerCard &c : deck)
            ids.insert(c.id());
        QCOMPARE(ids.size(), 52);
        // Deck order is one suit per 13 cards (spades, hearts, ..., clubs), each running 2 to A;
        // referenceScore relies on this order.
        QCOMPARE(deck[0].id(), QStringLiteral("2♠"));
        QCOMPARE(deck[8].rank, QStringLiteral("10"));
        QCOMPARE(deck[8].value, 10);
        QCOMPARE(deck[8].suit, PokerSuit::spade);
        QCOMPARE(deck[12].id(), QStringLiteral("A♠"));
        QCOMPARE(deck[13].id(), QStringLiteral("2♥"));
        QCOMPARE(deck[51].id(), QStringLiteral("A♣"));
        QCOMPARE(PokerCard::make(PokerSuit::heart, 10).id(), QStringLiteral("10♥"));

        // Only the suit symbol parses; a letter and an empty string both give nullopt.
        QCOMPARE(pokerSuitFromRawValue(QStringLiteral("♠")), std::optional<PokerSuit>(PokerSuit::spade));
        QCOMPARE(pokerSuitFromRawValue(QStringLiteral("S")), std::nullopt);
        QCOMPARE(pokerSuitFromRawValue(QString()), std::nullopt);

        // Same ids given in a different order must compare equal.
        PokerHandResult a;
        a.winningCardIds = {QStringLiteral("A♠"), QStringLiteral("K♠")};
        PokerHandResult b;
        b.winningCardIds.insert(QStringLiteral("K♠"));
        b.winningCardIds.insert(QStringLiteral("A♠"));
        QCOMPARE(a, b);
    }

    void pointsFormatter()
    {
        QCOMPARE(formatPoints(0), QStringLiteral("0"));
        QCOMPARE(formatPoints(999), QStringLiteral("999"));
        QCOMPARE(formatPoints(1000), QStringLiteral("1,000"));
        QCOMPARE(formatPoints(2500), QStringLiteral("2,500"));
        QCOMPARE(formatPoints(-1500), QStringLiteral("-1,500"));
    }

    void scores_data()
    {
        QTest::addColumn<QString>("cards");
        QTest::addColumn<std::vector<int>>("expected");
        // Each expected vector is the category followed by ranks in tie-break order.
        QTest::newRow("high card") << "Ks 9d 7h 4c 2s" << std::vector<int>{0, 13, 9, 7, 4, 2};
        // A, 2, 3, 4 are present but only four distinct ranks, so no wheel is counted.
        QTest::newRow("pair, no wheel") << "As Ad 4h 3c 2s" << std::vector<int>{1, 14, 4, 3, 2};
        QTest::newRow("two pair") << "9s 9d 5h 5c Ks" << std::vector<int>{2, 9, 5, 13};
        QTest::newRow("two pair, ace kicker") << "9s 9d 5h 5c As" << std::vector<int>{2, 9, 5, 14};
        QTest::newRow("three of a kind") << "7s 7d 7h Kc 2s" << std::vector<int>{3, 7, 13, 2};
        QTest::newRow("broadway straight") << "As Kd Qh Jc 10s" << std::vector<int>{4, 14};
        QTest::newRow("wheel") << "5s 4d 3h 2c As" << std::vector<int>{4, 5};
        QTest::newRow("six high straight") << "6s 5d 4h 3c 2s" << std::vector<int>{4, 6};
        QTest::newRow("flush") << "Ah Jh 8h 4h 2h" << std::vector<int>{5, 14, 11, 8, 4, 2};
        QTest::newRow("full house") << "Ks Kd Kh 2c 2s" << std::vector<int>{6, 13, 2};
        QTest::newRow("full house, low triple") << "2s 2d 2h Kc Ks" << std::vector<int>{6, 2, 13};
        QTest::newRow("four of a kind") << "8s 8d 8h 8c 3s" << std::vector<int>{7, 8, 3};
        QTest::newRow("steel wheel") << "5d 4d 3d 2d Ad" << std::vector<int>{8, 5};
        QTest::newRow("royal flush") << "As Ks Qs Js 10s" << std::vector<int>{8, 14};
        // scoreFiveCards given anything other than five cards yields {0}, the same as a default
        // score.
        QTest::newRow("six cards to scoreFiveCards") << "As Ks Qs Js 10s 9s" << std::vector<int>{0};
        QTest::newRow("no cards") << "" << std::vector<int>{0};
    }
    void scores()
    {
        QFETCH(QString, cards);
        QFETCH(std::vector<int>, expected);
        QCOMPARE(scoreFiveCards(parseCards(cards)).values(), expected);
    }

    void bestOfMore_data()
    {
        QTest::addColumn<QString>("cards");
        QTest::addColumn<std::vector<int>>("expected");
        // A 9-to-5 straight and five hearts both exist, but not in the same five cards, so the
        // flush K 9 8 6 2 wins.
        QTest::newRow("flush and straight, no straight flush")
            << "9h 8h 7c 6h 5d 2h Kh" << std::vector<int>{5, 13, 9, 8, 6, 2};
        QTest::newRow("two straights") << "9s 8d 7h 6c 5s 4d 3h" << std::vector<int>{4, 9};
        QTest::newRow("board plays") << "2s 3d Ah Kh Qh Jh 10h" << std::vector<int>{8, 14};
        // Kings pair from the board; the ace kicker comes from the first two cards.
        QTest::newRow("kicker from the hole") << "Ac 3d Kh Ks 9c 7d 4s" << std::vector<int>{1, 13, 14, 9, 7};
        // Of three pairs, only the top two count, and the leftover 5 beats the 2 as kicker.
        QTest::newRow("two pairs of three, best kicker") << "Qs Qd 8h 8c 5s 5d 2h" << std::vector<int>{2, 12, 8, 5};
        QTest::newRow("two triples make a full house") << "9s 9d 9h 4c 4s 4d Ah" << std::vector<int>{6, 9, 4};
        QTest::newRow("quads with the best kicker") << "7s 7d 7h 7c Ks Kd 2h" << std::vector<int>{7, 7, 13};
        QTest::newRow("wheel among seven") << "As 2d 3h 4c 5s Kd Qh" << std::vector<int>{4, 5};
        QTest::newRow("six cards") << "As Ad Kh Kc 2s 2d" << std::vector<int>{2, 14, 13, 2};
        QTest::newRow("four cards") << "As Ad Kh Kc" << std::vector<int>{0};
    }
    void bestOfMore()
    {
        QFETCH(QString, cards);
        QFETCH(std::vector<int>, expected);
        const auto hand = parseCards(cards);
        QCOMPARE(evaluateHand(hand).values(), expected);
        // Also checks the fast evaluator against the maximum over every subset.
        QCOMPARE(bySubsets(hand).values(), hand.size() >= 5 ? expected : std::vector<int>{0});
    }

    void ties()
    {
        // The board plays for both: equal scores.
        const auto board = parseCards("As Ks Qd Jc 10h");
        // Hole cards are all below the board's broadway straight, so both hands score {4, 14}.
        auto a = parseCards("2c 3d");
        auto b = parseCards("4c 5h");
        a.insert(a.end(), board.begin(), board.end());
        b.insert(b.end(), board.begin(), board.end());
        QCOMPARE(evaluateHand(a), evaluateHand(b));
        // A missing element counts as 0: [0] is below any real hand, equal to the default.
        QVERIFY(PokerScore::fromValues({0}) < scoreFiveCards(parseCards("7s 5d 4h 3c 2s")));
        QCOMPARE(PokerScore::fromValues({4, 6}), scoreFiveCards(parseCards("6s 5d 4h 3c 2s")));
        // The wheel's high card is 5, so it ranks below the six-high straight.
        QVERIFY(scoreFiveCards(parseCards("5s 4d 3h 2c As")) < scoreFiveCards(parseCards("6s 5d 4h 3c 2s")));
        // Full houses compare the triple first: 2-2-2-K-K loses to K-K-K-2-2.
        QVERIFY(scoreFiveCards(parseCards("2s 2d 2h Kc Ks")) < scoreFiveCards(parseCards("Ks Kd Kh 2c 2s")));
    }

    void combinationsAndBestFive()
    {
        const auto seven = parseCards("As Ks Qs Js 10s 9s 8s");
        const auto subsets = fiveCardCombinations(seven);
        // C(7,5) = 21. Enumeration is lexicographic over input positions: subset 0 drops the last
        // two cards, subset 1 drops 10s and 8s, and subset 20 drops the first two.
        QCOMPARE(subsets.size(), size_t(21));
        QCOMPARE(subsets[0], parseCards("As Ks Qs Js 10s"));
        QCOMPARE(subsets[1], parseCards("As Ks Qs Js 9s"));
        QCOMPARE(subsets[20], parseCards("Qs Js 10s 9s 8s"));
        QCOMPARE(fiveCardCombinations(parseCards("As Ks Qs Js 10s 9s")).size(), size_t(6));
        // Fewer than five cards produce no subsets.
        QCOMPARE(fiveCardCombinations(parseCards("As Ks")).size(), size_t(0));

        const auto four = parseCards("As Ks Qs Js");
        // With fewer than five cards, bestFiveCards returns the input unchanged.
        QCOMPARE(bestFiveCards(four), four);
        // Two subsets make the same straight (either ten): the first in enumeration order wins.
        QCOMPARE(bestFiveCards(parseCards("10d Ah Kd Qc Js 10s")), parseCards("10d Ah Kd Qc Js"));
        QCOMPARE(bestFiveCards(parseCards("2c 3d Ah Kh Qh Jh 10h")), parseCards("Ah Kh Qh Jh 10h"));
    }

    void fastPathAgreesWithEverySubset()
    {
        // A fixed seed makes any failing round reproducible. n cycles through 5, 6 and 7 cards.
        PokerRandomGenerator random(20240611);
        auto deck = fullDeck();
        for (int round = 0; round < 30000; ++round) {
            random.shuffle(deck);
            const size_t n = 5 + size_t(round % 3);
            // The first n cards of a shuffled deck are always distinct.
            const std::vector<PokerCard> cards(deck.begin(), deck.begin() + std::ptrdiff_t(n));
            if (evaluateHand(cards) != bySubsets(cards))
                QFAIL(qPrintable(QStringLiteral("disagreement at round %1").arg(round)));
        }
    }

    void everyFiveCardHand()
    {
        const auto deck = fullDeck();
        qint64 counts[9] = {};
        qint64 mismatches = 0;
        std::set<std::uint32_t> distinct;
        std::vector<PokerCard> hand(5);
        std::array<int, 5> codes;
        // Indices with a < b < c < d < e visit each of the C(52,5) = 2,598,960 hands exactly once.
        // The indices double as referenceScore's codes.
        for (int a = 0; a < 52; ++a)
            for (int b = a + 1; b < 52; ++b)
                for (int c = b + 1; c < 52; ++c)
                    for (int d = c + 1; d < 52; ++d)
                        for (int e = d + 1; e < 52; ++e) {
                            codes = {a, b, c, d, e};
                            for (int i = 0; i < 5; ++i)
                                hand[size_t(i)] = deck[size_t(codes[size_t(i)])];
                            const std::vector<int> expected = referenceScore(codes);
                            const PokerScore score = scoreFiveCards(hand);
                            // Counts disagreement with the reference, or evaluateHand differing
                            // from scoreFiveCards on exactly five cards.
                            if (score.values() != expected || evaluateHand(hand) != score)
                                ++mismatches;
                            ++counts[score.category()];
                            // key() must be distinct per hand rank, so the set size counts the
                            // distinct ranks seen.
                            distinct.insert(score.key());
                        }
        QCOMPARE(mismatches, qint64(0));
        // The standard category frequencies, high card through straight flush, summing to
        // 2,598,960.
        const qint64 expected[9] = {1302540, 1098240, 123552, 54912, 10200, 5108, 3744, 624, 40};
        for (int category = 0; category < 9; ++category)
            QCOMPARE(counts[category], expected[category]);
        QCOMPARE(distinct.size(), size_t(7462)); // the number of distinct five-card hand ranks
    }

    void categoryNames()
    {
        // Nine names, indexed by category number 0 to 8.
        QCOMPARE(handCategoryNames().size(), 9);
        QCOMPARE(handCategoryNames().first(), QStringLiteral("高牌 / High Card"));
        QCOMPARE(handCategoryNames().at(8), QStringLiteral("同花顺 / Straight Flush"));
    }
};

// The moc include follows because the Q_OBJECT class is defined in this .cpp file.
TAMBREL_TEST_MAIN(TestPokerEvaluator, QCoreApplication)
#include "tst_pokerevaluator.moc"
