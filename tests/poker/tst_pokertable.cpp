// The table's pure parts: pots and showdown, the opponents' decision, hand label and hint.

#include "poker/engine/PokerHandLabel.h"
#include "poker/engine/PokerOpponents.h"
#include "poker/engine/PokerPots.h"

#include "PokerTestCards.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

// Registers PokerBotMove so botDecision_data can use it as a column type.
Q_DECLARE_METATYPE(PokerBotMove)

namespace {

// Builds a seat from a card string. The id indexes the four fixed names, so it must be 0 to 3.
// Seat 0 appears as "你 / You" in showdown results rather than by this name.
PokerPlayer seat(int id, const QString &cards, bool folded = false)
{
    static const QString names[4] = {QStringLiteral("Codex 用户 / Codex User"), QStringLiteral("Vesk"),
                                     QStringLiteral("Taka"), QStringLiteral("Jo")};
    return PokerPlayer{id, names[id], 0, parseCards(cards), folded, 0};
}

// Turns a card string into a set of card ids, so winningCardIds can be compared without regard to
// order.
QSet<QString> ids(const QString &cards)
{
    QSet<QString> out;
    for (const PokerCard &c : parseCards(cards))
        out.insert(c.id());
    return out;
}

} // namespace

class TestPokerTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void potsByContribution()
    {
        // Contributions 100, 300, 300, 0: a 100 × 3 = 300 layer for seats 0 to 2, then 200 × 2 =
        // 400 for seats 1 and 2. Seat 3 put in nothing and appears in no pot.
        auto pots = buildPokerPots({100, 300, 300, 0}, {false, false, false, true});
        QCOMPARE(pots.size(), size_t(2));
        QCOMPARE(pots[0].amount, 300);
        QCOMPARE(pots[0].eligible, (std::vector<int>{0, 1, 2}));
        QCOMPARE(pots[1].amount, 400);
        QCOMPARE(pots[1].eligible, (std::vector<int>{1, 2}));

        // A folded seat's chips count in its layers, but it is eligible for nothing.
        pots = buildPokerPots({50, 100, 300, 300}, {true, false, false, false});
        QCOMPARE(pots.size(), size_t(3));
        QCOMPARE(pots[0].amount, 200);
        QCOMPARE(pots[0].eligible, (std::vector<int>{1, 2, 3}));
        QCOMPARE(pots[0].contributors, (std::vector<int>{0, 1, 2, 3}));
        QCOMPARE(pots[1].amount, 150);
        QCOMPARE(pots[1].eligible, (std::vector<int>{1, 2, 3}));
        QCOMPARE(pots[2].amount, 400);
        QCOMPARE(pots[2].eligible, (std::vector<int>{2, 3}));
    }

    void oddChipsToTheLowestSeats()
    {
        std::vector<qint64> chips(4, 0);
        // 101 between seats 1 and 3 gives 50 each plus the odd chip to seat 1, the lower seat.
        splitPokerPot(101, {1, 3}, chips);
        QCOMPARE(chips, (std::vector<qint64>{0, 51, 0, 50}));
        chips.assign(4, 0);
        // 100 three ways is 33 each; the one chip left over goes to seat 0, the lowest.
        splitPokerPot(100, {0, 2, 3}, chips);
        QCOMPARE(chips, (std::vector<qint64>{34, 0, 33, 33}));
        // With no eligible seat the split changes nothing: the vector keeps its previous values.
        splitPokerPot(100, {}, chips);
        QCOMPARE(chips, (std::vector<qint64>{34, 0, 33, 33}));
    }

    void threeAllInsWithAnOddChip()
    {
        // Seats 1, 2 and 3 are all-in for 101, 251 and 500; the user covers them with 700.
        // Seat 3's full house beats the two equal straights of seats 1 and 2 and the user's pair.
        const auto board = parseCards("9c 8d 7h 2s 2d");
        const std::vector<PokerPlayer> players{
            seat(0, "Ks Qh"), // pair of twos, K Q 9
            seat(1, "6s 5d"), // straight to 9
            seat(2, "6h 5c"), // straight to 9
            seat(3, "9s 9h"), // full house 9s over 2s
        };
        const std::vector<qint64> contributions{700, 101, 251, 500};
        // 1552 is the sum of the four contributions, 700 + 101 + 251 + 500.
        const auto showdown = pokerShowdown(players, board, contributions, 1552);
        // Layers: 101 × 4 = 404 (all), 150 × 3 = 450 (0, 2, 3), 249 × 2 = 498 (0, 3), 200 × 1 (0 only).
        // Seat 3's full house wins the first three layers; the last 200 go back to the user.
        QCOMPARE(showdown.payouts, (std::vector<qint64>{200, 0, 0, 404 + 450 + 498}));
        QCOMPARE(showdown.result.winningPlayerIds, QSet<int>{3});
        QVERIFY(!showdown.result.isYou);
        QCOMPARE(showdown.result.winnerName, QStringLiteral("Jo"));
        QCOMPARE(showdown.result.handType, QStringLiteral("葫芦 / Full House"));
        QCOMPARE(showdown.result.potAmount, 1552);

        // Now the two straights are best: they split the layers they are in; the odd chip
        // of the main layer goes to seat 1, the lower seat.
        const std::vector<PokerPlayer> straights{
            seat(0, "Ks Qh"),
            seat(1, "6s 5d"),
            seat(2, "6h 5c"),
            seat(3, "Ah 3c"),
        };
        const std::vector<qint64> odd{700, 101, 251, 500};
        const auto split = pokerShowdown(straights, parseCards("9c 8d 7h 2s Jd"), odd, 1552);
        // 404 split 202 / 202; 450 to seat 2 alone; 498 between 0 (K high) and 3 (A high): seat 3; 200 back to 0.
        QCOMPARE(split.payouts, (std::vector<qint64>{200, 202, 202 + 450, 498}));
        QCOMPARE(split.result.winningPlayerIds, (QSet<int>{1, 2, 3}));
        QCOMPARE(split.result.winnerName, QStringLiteral("Vesk、Taka、Jo"));
        QCOMPARE(split.result.handType, QStringLiteral("顺子 / Straight"));

        // Layers 100 × 2 = 200 split 100 / 100, then 1 × 1 for seat 1 alone. Seat 1's last chip is
        // returned, not split, giving 101 and 100.
        const auto oddChip = pokerShowdown(straights, parseCards("9c 8d 7h 2s Jd"), {0, 101, 100, 0}, 201);
        QCOMPARE(oddChip.payouts, (std::vector<qint64>{0, 101, 100, 0}));
        // Seat 3 folded its kings. The board's A-K-Q-J-10 straight ties seats 0 to 2, and seat 3's
        // 2 chips enter the first layer only.
        const auto threeWay =
            pokerShowdown({seat(0, "2c 3d"), seat(1, "4c 5h"), seat(2, "4d 3h"), seat(3, "Kd Kh", true)},
                          parseCards("As Ks Qd Jc 10h"), {33, 33, 33, 2}, 101);
        // The board plays for all three: 8 split 3, 3, 2 and 93 split evenly, so 34, 34, 33.
        QCOMPARE(threeWay.payouts, (std::vector<qint64>{34, 34, 33, 0}));
    }

    // Layers 25 × 4 = 100, 25 × 3 = 75 and 250 × 2 = 500 all go to seat 1's aces, giving 675. The
    // user's unmatched 700 is returned.
    void refundIsNotAWin()
    {
        // The user bet 1000, the only caller was all-in for 300 and holds the better hand:
        // the 700 nobody matched come back to the user, who won nothing.
        const auto board = parseCards("2c 7d 9h Js 4s");
        const auto showdown =
            pokerShowdown({seat(0, "3c 5d"), seat(1, "Ah Ad"), seat(2, "Kc Qc", true), seat(3, "8c 8d", true)}, board,
                          {1000, 300, 25, 50}, 1375);
        QCOMPARE(showdown.payouts, (std::vector<qint64>{700, 675, 0, 0}));
        // Seat 0 receives 700 but is not listed as a winner: a refund does not count as a win.
        QCOMPARE(showdown.result.winningPlayerIds, QSet<int>{1});
        QVERIFY(!showdown.result.isYou);
        QCOMPARE(showdown.result.winnerName, QStringLiteral("Vesk"));
        // The winning cards are the five cards of seat 1's best hand.
        QCOMPARE(showdown.result.winningCardIds, ids("Ah Ad Js 9h 7d"));
    }

    void layerWithoutEligibleSeatGoesBack()
    {
        // The user put in 600 and folded; seats 1 and 2 are all-in for 200 and 400, seat 3 folded early.
        const auto showdown =
            pokerShowdown({seat(0, "Ac Ad", true), seat(1, "Kh Kd"), seat(2, "Qh Qd"), seat(3, "2c 3d", true)},
                          parseCards("2s 7d 9h Js 4c"), {600, 200, 400, 50}, 1250);
        // 50 × 4 (1, 2) and 150 × 3 (1, 2) to seat 1; 200 × 2 (2) to seat 2; the user's last 200 go back.
        QCOMPARE(showdown.payouts, (std::vector<qint64>{200, 200 + 450, 400, 0}));
        // The payouts must add up to everything put in: chips are neither lost nor created.
        qint64 total = 0;
        for (qint64 p : showdown.payouts)
            total += p;
        QCOMPARE(total, 1250);
        QCOMPARE(showdown.result.winningPlayerIds, (QSet<int>{1, 2}));
        QVERIFY(!showdown.result.isYou);
    }

    // Both live seats make the same 9-high straight with a six. Layers 50 × 4 = 200 and 150 × 2 =
    // 300 split evenly, giving 250 each.
    void sharedStraightNamesBoth()
    {
        const auto showdown =
            pokerShowdown({seat(0, "6s 2d"), seat(1, "6h 3c"), seat(2, "Kd Qd", true), seat(3, "4c 4d", true)},
                          parseCards("9c 8d 7h 5s Kd"), {200, 200, 50, 50}, 500);
        QCOMPARE(showdown.payouts, (std::vector<qint64>{250, 250, 0, 0}));
        // Winner names are joined with "、", and seat 0 is named "你 / You".
        QCOMPARE(showdown.result.winnerName, QStringLiteral("你 / You、Vesk"));
        QVERIFY(showdown.result.isYou);
        QCOMPARE(showdown.result.winningCardIds, ids("9c 8d 7h 6s 6h 5s")); // 9-8-7-6-5 for both
        // Six ids, because the winning set is the union of both winners' five-card hands and each
        // uses its own six.
        QCOMPARE(showdown.result.winningCardIds.size(), 6);
    }

    // Layers 50 × 4 = 200 and 50 × 3 = 150 go to seat 2's aces, giving 350. The 300 × 2 = 600
    // layer between seats 1 and 3 goes to seat 1's kings.
    void shortAllInWinsOnlyItsPot()
    {
        // Seat 2 is all-in for 100 with the best hand; seats 1 and 3 play on for 400.
        const auto showdown =
            pokerShowdown({seat(0, "2c 3d", true), seat(1, "Kh Kd"), seat(2, "Ah As"), seat(3, "Qh Qd")},
                          parseCards("5s 7d 9h Jc 4c"), {50, 400, 100, 400}, 950);
        QCOMPARE(showdown.payouts, (std::vector<qint64>{0, 600, 350, 0}));
        QCOMPARE(showdown.result.winnerName, QStringLiteral("Vesk、Taka"));
        QCOMPARE(showdown.result.handType, QStringLiteral("一对 / Pair")); // seat 1's kings
    }

    void botDecision_data()
    {
        QTest::addColumn<qint64>("chips");
        QTest::addColumn<qint64>("toCall");
        QTest::addColumn<qint64>("pot");
        QTest::addColumn<double>("strength");
        QTest::addColumn<double>("draw");
        QTest::addColumn<PokerBotMove>("expected");
        // Counts how many times the decision must call the random source. A branch that draws more
        // or fewer times than listed fails.
        QTest::addColumn<int>("draws");
        QTest::newRow("free, strong bets")
            << qint64(2500) << qint64(0) << qint64(75) << 0.8 << 0.9 << PokerBotMove::bet << 0;
        QTest::newRow("free, bluff") << qint64(2500) << qint64(0) << qint64(75) << 0.5 << 0.05 << PokerBotMove::bet
                                     << 1;
        QTest::newRow("free, no bluff at 0.1")
            << qint64(2500) << qint64(0) << qint64(75) << 0.5 << 0.1 << PokerBotMove::check << 1;
        // Facing 40 into 160, 0.31 calls without drawing and 0.16 folds without drawing. 0.25 sits
        // in a band that draws once: 0.4 calls, 0.5 folds.
        QTest::newRow("above odds + margin calls")
            << qint64(2500) << qint64(40) << qint64(160) << 0.31 << 0.9 << PokerBotMove::call << 0;
        QTest::newRow("defend band, low draw")
            << qint64(2500) << qint64(40) << qint64(160) << 0.25 << 0.4 << PokerBotMove::call << 1;
        QTest::newRow("defend band, high draw")
            << qint64(2500) << qint64(40) << qint64(160) << 0.25 << 0.5 << PokerBotMove::fold << 1;
        QTest::newRow("below the band folds")
            << qint64(2500) << qint64(40) << qint64(160) << 0.16 << 0.0 << PokerBotMove::fold << 0;
        // Against 60 into 200 the same 0.25 folds without drawing. Against 60 into 400, 0.2 draws
        // and calls on 0.3.
        QTest::newRow("band, price too high")
            << qint64(2500) << qint64(60) << qint64(200) << 0.25 << 0.0 << PokerBotMove::fold << 0;
        QTest::newRow("band, fifth of a big pot")
            << qint64(2500) << qint64(60) << qint64(400) << 0.2 << 0.3 << PokerBotMove::call << 1;
        QTest::newRow("strong raises") << qint64(2500) << qint64(50) << qint64(150) << 0.9 << 0.0 << PokerBotMove::raise
                                       << 0;
        // At 0.9 strength a seat that can cover raises. With 100 chips against 150 to call it only
        // calls.
        QTest::newRow("strong but short calls")
            << qint64(100) << qint64(150) << qint64(300) << 0.9 << 0.0 << PokerBotMove::call << 0;
    }
    void botDecision()
    {
        QFETCH(qint64, chips);
        QFETCH(qint64, toCall);
        QFETCH(qint64, pot);
        QFETCH(double, strength);
        QFETCH(double, draw);
        QFETCH(PokerBotMove, expected);
        QFETCH(int, draws);
        int asked = 0;
        // toCall fills both the third and the fifth field of the situation.
        PokerBotSituation s{chips, 0, toCall, pot, toCall};
        QCOMPARE(decidePokerBotMove(s, strength,
                                    [&] {
                                        ++asked;
                                        return draw;
                                    }),
                 expected);
        QCOMPARE(asked, draws);
    }

    void botTargets()
    {
        // The bet target depends on the pot: 50 into 75, 150 into 300.
        QCOMPARE(pokerBotBetTarget({2500, 0, 0, 75, 0}), 50);
        QCOMPARE(pokerBotBetTarget({2500, 0, 0, 300, 0}), 150);
        // The target never exceeds the chips: 60 chips give a 60 all-in even into 400.
        QCOMPARE(pokerBotBetTarget({60, 0, 0, 400, 0}), 60); // short stack: all-in
        QCOMPARE(pokerBotBetTarget({2450, 50, 0, 100, 50}), 50); // the big blind's bet of 50 moves nothing
        // 4000 in the pot would suggest more, but the target stops at the street ceiling of 1000.
        QCOMPARE(pokerBotBetTarget({5000, 0, 0, 4000, 0}), 1000); // the street ceiling
        QCOMPARE(pokerBotRaiseTarget({2500, 0, 50, 75, 50}), 100);
        QCOMPARE(pokerBotRaiseTarget({2500, 0, 200, 600, 200}), 500);
        QCOMPARE(pokerBotRaiseTarget({2500, 0, 1000, 2000, 1000}), 1000);
        // With 120 chips, the raise target is 150.
        QCOMPARE(pokerBotRaiseTarget({120, 30, 50, 600, 80}), 150);
    }

    void strengthEstimate()
    {
        // One seeded generator is shared by every call below. Later results depend on the draws
        // taken by earlier calls.
        PokerRandomGenerator random(5);
        // A single hole card is not a hand: the estimate falls back to 0.5.
        QCOMPARE(estimatePokerStrength(parseCards("As"), {}, 3, random), 0.5);
        QCOMPARE(estimatePokerStrength(parseCards("As Ad"), {}, 0, random), 1.0);
        const double aces = estimatePokerStrength(parseCards("As Ad"), {}, 1, random);
        QVERIFY2(aces > 0.7 && aces <= 1.0, qPrintable(QString::number(aces)));
        // A royal flush cannot be beaten, so the estimate is exactly 1.0.
        const double nuts = estimatePokerStrength(parseCards("As Ks"), parseCards("Qs Js 10s"), 3, random);
        QCOMPARE(nuts, 1.0);
        const double weak = estimatePokerStrength(parseCards("7c 2d"), parseCards("As Ks Qh"), 3, random);
        QVERIFY2(weak < 0.3, qPrintable(QString::number(weak)));
    }

    // Preflop hints list both hole cards in the given order with suit symbols.
    void labelAndHint_data()
    {
        QTest::addColumn<QString>("hole");
        QTest::addColumn<QString>("board");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no cards") << ""
                                  << "" << false << "尚未发牌 / No cards"
                                  << "—";
        QTest::newRow("pocket pair") << "7s 7d"
                                     << "" << false << "口袋对子 / Pocket Pair"
                                     << "7♠ · 7♦";
        QTest::newRow("connectors") << "9s 8d"
                                    << "" << false << "连张 / Connectors"
                                    << "9♠ · 8♦";
        QTest::newRow("connectors reversed") << "8s 9d"
                                             << "" << false << "连张 / Connectors"
                                             << "8♠ · 9♦";
        // Ace-two is not treated as connectors: it is labelled high card.
        QTest::newRow("ace and two") << "As 2d"
                                     << "" << false << "高牌 / High Card"
                                     << "A♠ · 2♦";
        QTest::newRow("broadway") << "Qs 10d"
                                  << "" << false << "两张大牌 / Broadway"
                                  << "Q♠ · 10♦";
        QTest::newRow("broadway reversed") << "10s Kd"
                                           << "" << false << "两张大牌 / Broadway"
                                           << "10♠ · K♦";
        // Jack-ten counts as connectors, not broadway, though queen-ten and king-ten count as
        // broadway.
        QTest::newRow("jack ten") << "Js 10d"
                                  << "" << false << "连张 / Connectors"
                                  << "J♠ · 10♦";
        // On the flop, ace-king of hearts with three hearts out counts 47 outs: all 52 − 5 unseen
        // cards.
        QTest::newRow("every card improves") << "Ah Kh"
                                             << "Qh 7h 2c" << false << "高牌 / High Card"
                                             << "约 47 张提升牌 / 47 outs";
        QTest::newRow("made hand") << "As Ks"
                                   << "Qs Js 10s" << false << "同花顺 / Straight Flush"
                                   << "当前已成牌 / Made hand";
        // With five board cards no outs are counted: the hint reads "final hand".
        QTest::newRow("river") << "As Kd"
                               << "Qs Js 10s 2d 3c" << false << "顺子 / Straight"
                               << "最终牌型 / Final hand";
        QTest::newRow("folded") << "As Kd"
                                << "Qs Js 10s" << true << "已弃牌 / Folded"
                                << "等待下一手 / Waiting";
    }
    // Label and hint are computed from the same inputs, so each row checks both for one situation.
    void labelAndHint()
    {
        QFETCH(QString, hole);
        QFETCH(QString, board);
        QFETCH(bool, folded);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        QCOMPARE(pokerHandLabel(parseCards(hole), folded, parseCards(board)), label);
        QCOMPARE(pokerHandHint(parseCards(hole), folded, parseCards(board)), hint);
    }

    void flushDrawOuts()
    {
        // Nine hearts make the flush; two pair, trips and kicker cards count as well.
        const QString hint = pokerHandHint(parseCards("Ah 5h"), false, parseCards("Kh 9h 2c"));
        QCOMPARE(hint, QStringLiteral("约 47 张提升牌 / 47 outs"));
        QCOMPARE(pokerHandHint(parseCards("2h 3h"), false, parseCards("Ah Kh Qh Jh")),
                 QStringLiteral("约 7 张提升牌 / 7 outs")); // the ten of hearts, and the hearts 4 to 9 lift the kicker
    }
};

// QCoreApplication is enough here: only pure functions are tested and no widget is created.
TAMBREL_TEST_MAIN(TestPokerTable, QCoreApplication)
#include "tst_pokertable.moc"
