// PokerGame: table operations, the hand flow, whole hands against the opponents,
// settlement hooks, the journal across a restart and the game's lifetime.

#include "poker/PokerSettlementJournal.h"
#include "poker/engine/PokerGame.h"

#include "system/Settings.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace {

// Settings key under which the journal keeps all pending settlements as one JSON text. init()
// removes it before every slot, and several slots read or overwrite it directly to check the exact
// stored bytes.
const QString journalKey = QStringLiteral("quenfoldPokerPendingSettlementsV1");

// Resumes on the next event-loop turn, like a real timer of length 0.
class QueuedPacer final : public PokerPacer
{
public:
    // Ignores the pause kind and length and defers the resume to a zero-length single shot. The
    // hand therefore advances only while the event loop runs, which lets the lifetime slots drop
    // the last shared_ptr while a step is still waiting.
    void schedule(PokerPauseKind, int, std::function<void()> resume) override
    {
        // The resume callable is moved into the lambda, so the queued single shot alone owns it
        // until the next loop turn runs it.
        QTimer::singleShot(0, [resume = std::move(resume)] { resume(); });
    }
};

// Pairs a game with a recording immediate pacer. The slots read the pacer's pauses list to see
// each pause's kind and length, and call flushSeatTexts to take seat texts down when they choose.
struct Table
{
    // Declared before game, so it is built first. That order matters because game's initializer
    // passes this pacer to PokerGame::create.
    std::shared_ptr<PokerImmediatePacer> pacer = std::make_shared<PokerImmediatePacer>();
    std::shared_ptr<PokerGame> game;
    // Each Table gets its own journal object, but entries live in Settings. Two tables, or a table
    // created after another was destroyed, therefore see the same pending hands, which is how the
    // restart slots work.
    explicit Table(std::uint64_t seed) : game(PokerGame::create(PokerSettlementJournal(), pacer, PokerRandom(seed))) {}
};

// Echoes the pending hand's id and requested delta and lets the slot choose the applied delta and
// the new balance. remaining defaults to 5000. settlementHooks passes 0 to reach the daily-limit
// status text.
PokerSettlementReceipt receiptFor(const PendingPokerSettlement &p, qint64 applied, qint64 balance,
                                  qint64 remaining = 5000)
{
    PokerSettlementReceipt r;
    r.handId = p.id;
    r.requestedDelta = p.requestedDelta;
    r.appliedDelta = applied;
    r.pointsBalance = balance;
    r.dailyRemaining = remaining;
    return r;
}

// Plays the user's turns by always folding until the hand ends.
void foldOut(PokerGame &game)
{
    // The canAct check makes the loop return, rather than spin, when the hand is still running but
    // the game is not waiting on the user.
    while (!game.finished() && game.canAct())
        game.humanAction(PokerActionType::fold);
}

} // namespace

class TestPokerGame : public QObject
{
    Q_OBJECT
private slots:
    // Fixes number formatting so messages such as the settled balance render as 2,400 with a comma
    // separator; those string comparisons depend on it.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init()
    {
        // Runs before every slot. Removing both keys means no slot inherits pending hands or a
        // switched-off sound from an earlier one, and newGame can expect sound on by default.
        Settings::instance().remove(journalKey);
        Settings::instance().remove(PokerGame::soundSettingKey);
    }

    void newGame()
    {
        // A game with no balance and no account yet: four seats, the user at seat 0 with no chips,
        // and opponents at 2500. Dealer starts at 3, so the first deal moves the button to seat 0,
        // as firstHand checks.
        Table t(1);
        const PokerGame &g = *t.game;
        QCOMPARE(g.players().size(), size_t(4));
        QCOMPARE(g.players()[0].name, QStringLiteral("Codex 用户 / Codex User"));
        QCOMPARE(g.players()[1].name, QStringLiteral("Vesk"));
        QCOMPARE(g.players()[3].chips, 2500);
        QCOMPARE(g.players()[0].chips, 0);
        QCOMPARE(g.street(), PokerStreet::idle);
        QCOMPARE(g.dealer(), 3);
        QVERIFY(g.finished());
        QVERIFY(!g.locked());
        QCOMPARE(g.actor(), -1);
        QCOMPARE(g.statusText(), QStringLiteral("登录后发牌 / Sign in to deal"));
        QCOMPARE(g.raiseAmount(), 100.0);
        QVERIFY(g.soundOn());
        QCOMPARE(g.handLabel(), QStringLiteral("尚未发牌 / No cards"));
        QCOMPARE(g.handHint(), QStringLiteral("—"));
        QCOMPARE(g.callButtonTitle(), QStringLiteral("过牌 / Check"));
    }

    void tableOperations()
    {
        Table t(2);
        PokerGame &g = *t.game;
        // A balance of 120 becomes the user's stack. maxRaiseTarget follows the stack at 120, but
        // at 5000 it stops at 1000, so a ceiling below the stack applies.
        g.syncBalance(120);
        QCOMPARE(g.statusText(), QStringLiteral("准备发牌 / Ready to deal"));
        QCOMPARE(g.maxRaiseTarget(), 120);
        g.syncBalance(5000);
        QCOMPARE(g.maxRaiseTarget(), 1000);
        g.syncBalance(120);

        // Seat 1 raises to 200: the user owes 200 but holds only 120.
        g.raiseTo(1, 200);
        QCOMPARE(g.currentBet(), 200);
        QCOMPARE(g.pot(), 200);
        QCOMPARE(g.callAmount(), 200);
        QCOMPARE(g.callButtonTitle(), QStringLiteral("跟注 120 / Call"));

        // A negative amount moves nothing and returns 0. postChips returns what it really moved,
        // here the whole 120 stack against the 500 asked, and records it in totalContributions.
        QCOMPARE(g.postChips(0, -5), 0);
        QCOMPARE(g.postChips(0, 500), 120); // short: posts what it has
        QCOMPARE(g.players()[0].chips, 0);
        QCOMPARE(g.pot(), 320);
        QCOMPARE(g.totalContributions()[0], 120);

        // A level beyond the stack puts the seat all-in; currentBet rises only to the bet reached.
        g.raiseTo(2, 5000);
        QCOMPARE(g.players()[2].chips, 0);
        QCOMPARE(g.currentBet(), 2500);
        g.raiseTo(3, 100); // at or below the seat's bet after nothing: moves 100, level stays
        QCOMPARE(g.currentBet(), 2500);

        // Seats 0 and 2 have no chips: the next actor after seat 3 is seat 1, then seat 3 itself.
        QCOMPARE(g.nextActor(3), std::optional<int>(1));
        g.postChips(1, 5000);
        QCOMPARE(g.nextActor(3), std::optional<int>(3));
        g.postChips(3, 5000);
        QCOMPARE(g.nextActor(3), std::nullopt);
        QVERIFY(g.isBettingRoundComplete()); // everyone all-in
        // All-in seats still count as active; only a fold removes a seat from activePlayers.
        QCOMPARE(g.activePlayers().size(), size_t(4));

        // The log holds at most 120 entries and drops the oldest first. After entries 0 to 120,
        // the front is 1.
        for (int i = 0; i < 121; ++i)
            g.appendLog(QString::number(i), QString());
        QCOMPARE(g.logs().size(), size_t(120));
        QCOMPARE(g.logs().front().title, QStringLiteral("1"));
    }

    void seatTextOutlivedByANewerOne()
    {
        // Seat texts expire through the pacer's seatText pauses. Replacing a seat's text must not
        // let the earlier expiry take down the newer one; only a full flush clears both seats.
        // Each seat-text pause lasts 1300 ms.
        Table t(3);
        PokerGame &g = *t.game;
        g.setSeatAction(1, QStringLiteral("过牌 / Check"));
        g.setSeatAction(1, QStringLiteral("弃牌 / Fold"));
        t.pacer->flushSeatTexts(1);
        QCOMPARE(g.seatActions().value(1), QStringLiteral("弃牌 / Fold")); // the older expiry removes nothing
        g.setSeatAction(2, QStringLiteral("过牌 / Check"));
        t.pacer->flushSeatTexts();
        QVERIFY(!g.seatActions().contains(1) && !g.seatActions().contains(2));
        QCOMPARE(t.pacer->pauses.last().milliseconds, 1300);
    }

    void raiseRange()
    {
        // clampRaiseAmount with a 300 balance: 1000 lies above the range and is reset to the lower
        // bound 50, not cut to 300. A fractional 250.7 inside the range is kept unrounded.
        Table t(4);
        PokerGame &g = *t.game;
        g.syncBalance(300);
        g.setRaiseAmount(1000); // beyond the user's 300: back to the lower bound
        g.clampRaiseAmount();
        QCOMPARE(g.raiseAmount(), 50.0);
        g.setRaiseAmount(250.7);
        g.clampRaiseAmount();
        QCOMPARE(g.raiseAmount(), 250.7); // inside the range: kept
        g.setRaiseAmount(50);
        // startHand applies the bound of the new hand to the amount set just before.
        g.startHand(5000, QString());
        // After the blinds the lower bound is 50 + 50.
        QVERIFY(g.raiseAmount() >= 100);
    }

    void firstHand()
    {
        // With no pending hand, startHand deals: the button moves from 3 to the user, seat 1 posts
        // 25, seat 2 posts 50, and the pacer's first pause is afterBlinds at 280 ms. The first
        // sound is the deal. Eight distinct card ids show no card was dealt twice among four
        // two-card hands.
        Table t(11);
        PokerGame &g = *t.game;
        QSignalSpy sounds(&g, &PokerGame::soundRequested);

        g.startHand(2000, QStringLiteral("acct-1"));
        QCOMPARE(g.street(), PokerStreet::preflop);
        QVERIFY(!g.lastResult());
        QCOMPARE(g.settlementMessage(), std::nullopt);
        QCOMPARE(g.settlementError(), std::nullopt);
        QCOMPARE(g.dealer(), 0);
        QCOMPARE(g.handNo(), 1);
        QCOMPARE(g.tipText(), QStringLiteral("位置越靠后，掌握的信息越多 / Later position reveals more information."));
        QCOMPARE(g.logs()[0].title, QStringLiteral("第 1 手 / Hand 1"));
        QCOMPARE(g.logs()[0].detail, QStringLiteral("按钮位 / Button: 你 / You"));
        QCOMPARE(g.logs()[1].title, QStringLiteral("Vesk"));
        QCOMPARE(g.logs()[1].detail, QStringLiteral("小盲 25 / Small blind"));
        QCOMPARE(g.logs()[2].title, QStringLiteral("Taka"));
        QCOMPARE(g.logs()[2].detail, QStringLiteral("大盲 50 / Big blind"));
        QCOMPARE(g.logs()[3].title, QStringLiteral("Vesk")); // the small blind acts first
        QCOMPARE(t.pacer->pauses.first().kind, PokerPauseKind::afterBlinds);
        QCOMPARE(t.pacer->pauses.first().milliseconds, 280);
        QCOMPARE(sounds.first().first().value<PokerSoundEffect>(), PokerSoundEffect::deal);
        for (const PokerPlayer &p : g.players())
            QCOMPARE(p.cards.size(), size_t(2));
        QSet<QString> dealt;
        for (const PokerPlayer &p : g.players())
            for (const PokerCard &c : p.cards)
                dealt.insert(c.id());
        QCOMPARE(dealt.size(), 8);

        // The opponents may end the hand before the user's first turn, so the user-turn checks are
        // guarded. When the user does act, actor is seat 0 and the status starts with the turn
        // prompt.
        if (!g.finished()) {
            QVERIFY(g.canAct());
            QCOMPARE(g.actor(), 0);
            QVERIFY(g.statusText().startsWith(QStringLiteral("轮到你")));
            QCOMPARE(g.handLabel().isEmpty(), false);
            // A second deal while the hand runs is refused.
            g.startHand(2000, QStringLiteral("acct-1"));
            QCOMPARE(g.handNo(), 1);
            foldOut(g);
        }
        // A finished hand pays the pot out to 0 and leaves a pending settlement that locks the
        // table. The delta is the user's final stack minus the starting balance; ending with 1950
        // from 2000 gives a requestedDelta of -50 and a tableBalance of 1950.
        QVERIFY(g.finished());
        QVERIFY(g.locked());
        QVERIFY(g.pendingSettlement());
        QCOMPARE(g.pot(), 0);
        QCOMPARE(g.settlementMessage(), std::optional<QString>(QStringLiteral("正在同步积分 / Syncing points")));
        const auto pending = *g.pendingSettlement();
        QCOMPARE(pending.tableBalance, g.players()[0].chips);
        QCOMPARE(pending.requestedDelta, g.players()[0].chips - 2000);
        // The journal already holds the entry under the bound account at this point, so the hand
        // can be recovered before any receipt arrives.
        QCOMPARE(PokerSettlementJournal().load().value(QStringLiteral("acct-1")), pending);

        // Locked until the receipt: no new hand.
        g.startHand(2000, QStringLiteral("acct-1"));
        QCOMPARE(g.handNo(), 1);
    }

    // One step of a hand (what happens between two pauses, or up to the user's
    // turn or the hand's end) is one publication: a deal and a call announce
    // one changed() per step and at most two per entry they add to the log.
    void aStepIsOnePublication()
    {
        // Counts the pacer's pauses recorded from an index on, leaving out seatText pauses.
        // Seat-text expiries are scheduled per action and are not step boundaries. With 3 step
        // pauses the slot expects 4 changed(): one per step closed by a pause, plus the step that
        // reaches the user's turn.
        Table t(11);
        PokerGame &g = *t.game;
        const auto stepPauses = [&](qsizetype from) {
            int n = 0;
            for (qsizetype i = from; i < t.pacer->pauses.size(); ++i)
                n += t.pacer->pauses[i].kind != PokerPauseKind::seatText;
            return n;
        };
        QSignalSpy changes(&g, &PokerGame::changed);
        qsizetype pauses = t.pacer->pauses.size();
        g.startHand(5000, QStringLiteral("acct-1"));
        QVERIFY(g.canAct());
        // Number of log entries after the deal. It sets the cap of two changed() per entry checked
        // just below.
        const qsizetype dealt = qsizetype(g.logs().size());
        QVERIFY2(changes.count() <= 2 * dealt, qPrintable(QStringLiteral("%1 for %2").arg(changes.count()).arg(dealt)));
        QCOMPARE(changes.count(), stepPauses(pauses) + 1);

        changes.clear();
        pauses = t.pacer->pauses.size();
        g.humanAction(PokerActionType::call);
        // Entries the call and the opponents' replies added, used for the same two-per-entry cap.
        const qsizetype added = qsizetype(g.logs().size()) - dealt;
        QVERIFY(added >= 1);
        QVERIFY2(changes.count() <= 2 * added, qPrintable(QStringLiteral("%1 for %2").arg(changes.count()).arg(added)));
        QCOMPARE(changes.count(), stepPauses(pauses) + 1);

        // Each seat's text taken down is a publication of its own.
        const qsizetype shown = g.seatActions().size();
        QVERIFY(shown >= 1);
        changes.clear();
        t.pacer->flushSeatTexts();
        QVERIFY(g.seatActions().isEmpty());
        QCOMPARE(changes.count(), shown);
    }

    // A value stored again as it is held publishes nothing.
    void aHeldValuePublishesNothing()
    {
        // Storing the held raise amount, balance or account again, clamping an in-range amount,
        // posting 0 chips, and raising seat 2 to 0 with nothing bet all move no value. None of
        // them may emit changed().
        Table t(12);
        PokerGame &g = *t.game;
        g.syncBalance(800);
        g.bindAccount(QStringLiteral("acct-held"));
        g.setRaiseAmount(150);
        QSignalSpy changes(&g, &PokerGame::changed);
        g.setRaiseAmount(150);
        g.setRaiseAmount(150);
        g.syncBalance(800);
        g.bindAccount(QStringLiteral("acct-held"));
        g.clampRaiseAmount(); // 150 is inside the range
        g.postChips(1, 0);
        g.raiseTo(2, 0);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(g.raiseAmount(), 150.0);

        // Each change that is one is one changed().
        g.setRaiseAmount(200);
        QCOMPARE(changes.count(), 1);
        // Posting 25 changes both seat 1's stack and the pot, yet counts as one change with one
        // changed().
        g.postChips(1, 25); // the seat's chips and the pot
        QCOMPARE(changes.count(), 2);
    }

    void userFoldsAndTheRestPlaysItself()
    {
        // After the user's fold, the opponents finish the hand by themselves. The immediate pacer
        // records their afterOpponent pauses of 220 ms, and the result names a winner other than
        // the user.
        Table t(12);
        PokerGame &g = *t.game;
        g.startHand(1000, QString());
        if (g.canAct())
            g.humanAction(PokerActionType::fold);
        QVERIFY(g.finished());
        QCOMPARE(g.handLabel(), QStringLiteral("已弃牌 / Folded"));
        QCOMPARE(g.handHint(), QStringLiteral("等待下一手 / Waiting"));
        bool sawOpponentPause = false;
        for (const auto &p : t.pacer->pauses)
            sawOpponentPause = sawOpponentPause || (p.kind == PokerPauseKind::afterOpponent && p.milliseconds == 220);
        QVERIFY(sawOpponentPause);
        QVERIFY(g.lastResult());
        QVERIFY(!g.lastResult()->isYou);
    }

    void wholeHandsConserveChipsAndAlwaysEnd()
    {
        // Plays 10000 hands with the balance drawn from a list that includes 1, below the small
        // blind. A separately seeded generator drives the user, folding for draws under 0.12,
        // calling up to 0.75, and raising otherwise with an amount under 1300.
        Table t(20240611);
        PokerGame &g = *t.game;
        PokerRandomGenerator user(77);
        const qint64 balances[] = {1, 30, 75, 400, 1500, 5000};

        qint64 expected = 0;
        bool checking = false;
        qint64 violations = 0;
        qint64 checks = 0;
        // At every publication of a hand (each of its steps, each seat's text taken
        // down) the stacks and the pot add up to the same total.
        const auto check = [&] {
            if (!checking)
                return;
            ++checks;
            qint64 sum = g.pot();
            for (const PokerPlayer &p : g.players())
                sum += p.chips;
            if (sum != expected)
                ++violations;
        };
        // The handler runs on every changed() of the game, including mid-hand steps and seat-text
        // removals, but counts only while checking is on.
        connect(&g, &PokerGame::changed, &g, check);

        int showdowns = 0;
        int youWon = 0;
        for (int hand = 0; hand < 10000; ++hand) {
            const qint64 balance = balances[user.below(6)];
            expected = balance;
            for (int seat = 1; seat < 4; ++seat)
                expected += g.players()[size_t(seat)].chips < 50 ? 2500 : g.players()[size_t(seat)].chips;
            checking = true; // from the deal's first publication on, every seat has its chips for this hand

            g.startHand(balance, QString());
            int actions = 0;
            while (!g.finished()) {
                // With the immediate pacer, a hand that is not finished must be waiting on the
                // user. The 200-action cap turns a hand that never ends into a failure instead of
                // a hang.
                QVERIFY2(g.canAct(), "the hand stopped without waiting for the user");
                QVERIFY2(++actions < 200, "the hand does not end");
                const double r = user.unit();
                if (r < 0.12) {
                    g.humanAction(PokerActionType::fold);
                } else if (r < 0.75) {
                    g.humanAction(PokerActionType::call);
                } else {
                    g.setRaiseAmount(double(user.below(1300)));
                    g.humanAction(PokerActionType::raise);
                }
            }
            QVERIFY(g.pendingSettlement());
            QCOMPARE(g.pot(), 0);
            qint64 sum = 0;
            for (const PokerPlayer &p : g.players()) {
                QVERIFY(p.chips >= 0);
                sum += p.chips;
            }
            // After the payout, the stacks alone must add up to the starting total, with nothing
            // left in the pot and no stack negative.
            QCOMPARE(sum, expected);
            const auto pending = *g.pendingSettlement();
            QCOMPARE(pending.requestedDelta, g.players()[0].chips - balance);
            if (g.lastResult()->reason == QStringLiteral("摊牌 / Showdown"))
                ++showdowns;
            // A win by the user at showdown must name the winning cards. A win by everyone else
            // folding may name none.
            if (g.lastResult()->isYou) {
                ++youWon;
                QVERIFY(!g.lastResult()->winningCardIds.isEmpty()
                        || g.lastResult()->reason != QStringLiteral("摊牌 / Showdown"));
            }
            // Checking stops before the receipt and the next balance change the user's stack
            // outside any hand. expected is recomputed before the next deal.
            checking = false;
            // Applying the full requested delta with the table's balance releases the lock, so the
            // next startHand deals.
            g.applySettlement(receiptFor(pending, pending.requestedDelta, pending.tableBalance));
            QVERIFY(!g.locked());
            // Seat texts are taken down only here, once every 500 hands, while checking is off.
            if (hand % 500 == 0)
                t.pacer->flushSeatTexts();
        }
        QCOMPARE(violations, 0);
        // More than 100000 checks over 10000 hands means the sum was compared at over ten
        // publications per hand on average, not just at hand ends.
        QVERIFY(checks > 100000);
        QVERIFY(showdowns > 100);
        QVERIFY(youWon > 100);
        QCOMPARE(g.handNo(), 10000);
    }

    void pendingHandIsJournaledBeforeItIsAnnounced()
    {
        // Each changed() that shows a pending settlement reads the journal back from Settings. A
        // match shows the entry is stored before, or by the time, the hand's pending state is
        // published.
        Table t(30);
        PokerGame &g = *t.game;
        std::optional<PendingPokerSettlement> seen;
        std::optional<PendingPokerSettlement> journaled;
        connect(&g, &PokerGame::changed, this, [&] {
            if (!g.pendingSettlement())
                return;
            seen = g.pendingSettlement();
            const auto entries = PokerSettlementJournal().load();
            if (entries.contains(QStringLiteral("acct-9")))
                journaled = entries.value(QStringLiteral("acct-9"));
        });
        g.startHand(2000, QStringLiteral("acct-9"));
        foldOut(g);
        QVERIFY(seen);
        QCOMPARE(journaled, seen);
    }

    void settlementHooks()
    {
        Table t(30);
        PokerGame &g = *t.game;
        g.startHand(2000, QStringLiteral("acct-2"));
        foldOut(g);
        // The hand was settled by folding out, so a pending settlement exists for account acct-2.
        const auto pending = *g.pendingSettlement();

        // A receipt for another hand changes nothing.
        PokerSettlementReceipt other = receiptFor(pending, 400, 2400);
        // Only the hand id differs, and that alone makes applySettlement ignore the receipt: no
        // signal, the lock held, the journal entry kept.
        other.handId = QStringLiteral("another-hand");
        QSignalSpy changes(&g, &PokerGame::changed);
        g.applySettlement(other);
        QCOMPARE(changes.count(), 0);
        QVERIFY(g.pendingSettlement());
        QVERIFY(PokerSettlementJournal().load().contains(QStringLiteral("acct-2")));

        // A balance change while the hand is pending is ignored.
        const qint64 chips = g.players()[0].chips;
        // While a hand is pending, syncBalance does not touch the user's stack, so a late balance
        // from elsewhere cannot overwrite the table's result.
        g.syncBalance(9999);
        QCOMPARE(g.players()[0].chips, chips);

        // A failure unlocks the table and clears the syncing message, but keeps both the pending
        // hand and its journal entry. startHand still refuses to deal until a matching receipt
        // comes.
        g.settlementFailed(QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry."));
        QVERIFY(!g.locked());
        QCOMPARE(g.statusText(), QStringLiteral("结算未完成，请重试 / Settlement needs retry"));
        QCOMPARE(g.settlementMessage(), std::nullopt);
        QVERIFY(g.pendingSettlement());
        QVERIFY(PokerSettlementJournal().load().contains(QStringLiteral("acct-2")));
        g.startHand(2000, QStringLiteral("acct-2")); // still pending: no deal
        QCOMPARE(g.handNo(), 1);

        // The stack becomes the receipt's pointsBalance, 2400. The message uses the applied delta,
        // +400, and the locale-formatted balance. Settling the only entry removes the journal key
        // altogether.
        g.applySettlement(receiptFor(pending, 400, 2400));
        QCOMPARE(g.players()[0].chips, 2400);
        QVERIFY(!g.pendingSettlement());
        QVERIFY(!g.locked());
        QCOMPARE(g.settlementMessage(),
                 std::optional<QString>(QStringLiteral("已结算 +400 分 · 余额 2,400 / Settled")));
        QVERIFY(!Settings::instance().contains(journalKey)); // the last entry removes the key

        g.startHand(2400, QStringLiteral("acct-2"));
        foldOut(g);
        // A zero dailyRemaining in the receipt switches the status to the daily win limit text.
        g.applySettlement(receiptFor(*g.pendingSettlement(), -150, 0, 0));
        QCOMPARE(g.settlementMessage(), std::optional<QString>(QStringLiteral("已结算 -150 分 · 余额 0 / Settled")));
        QCOMPARE(g.statusText(), QStringLiteral("今日赢分已达上限 / Daily win limit reached"));

        // A negative balance leaves the stack at 0 and shows the no-points status. A deal with
        // balance 0 is refused, so handNo stays 2.
        g.syncBalance(-20);
        QCOMPARE(g.players()[0].chips, 0);
        QCOMPARE(g.statusText(), QStringLiteral("积分已用完，暂时不能继续 / No points left to play"));
        g.startHand(0, QStringLiteral("acct-2"));
        QCOMPARE(g.handNo(), 2);
    }

    void journalSurvivesARestart()
    {
        QString handId;
        {
            // The table is destroyed at the end of this scope, like a closed application, leaving
            // only what Settings wrote.
            Table t(40);
            t.game->startHand(1500, QStringLiteral("acct-a"));
            foldOut(*t.game);
            handId = t.game->pendingSettlement()->id;
        }
        // On disk at once: a separate reader of the settings file sees the entry.
        {
            // Opens the application's native user settings only to learn its file path. The same
            // path is then read again as an INI file to show the hand id is already stored on
            // disk.
            QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"),
                           QStringLiteral("Tambrel"));
            QVERIFY(QFile::exists(file.fileName()));
            QSettings raw(file.fileName(), QSettings::IniFormat);
            QVERIFY(raw.value(journalKey).toByteArray().contains(handId.toUtf8()));
        }

        // "Restart": new objects over the same settings file.
        Table other(41);
        // A different account finds no pending hand, because entries are keyed by account.
        other.game->bindAccount(QStringLiteral("acct-b"));
        QVERIFY(!other.game->pendingSettlement());

        Table restarted(42);
        PokerGame &g = *restarted.game;
        // Binding the account restores its pending hand without locking the table, with the
        // restoring message and the retry status. The balance sync is ignored as for any pending
        // hand.
        g.bindAccount(QStringLiteral("acct-a"));
        QVERIFY(g.pendingSettlement());
        QCOMPARE(g.pendingSettlement()->id, handId);
        QVERIFY(!g.locked());
        QCOMPARE(g.settlementMessage(),
                 std::optional<QString>(QStringLiteral("正在恢复上次结算 / Restoring settlement")));
        QCOMPARE(g.statusText(), QStringLiteral("发现待结算牌局，正在重试 / Retrying pending hand"));
        g.syncBalance(100); // pending: ignored
        QCOMPARE(g.players()[0].chips, 0);

        const auto pending = *g.pendingSettlement();
        // The balance in the receipt is the starting 1500 plus the delta. Settling it leaves the
        // journal empty.
        g.applySettlement(receiptFor(pending, pending.requestedDelta, 1500 + pending.requestedDelta));
        QVERIFY(!g.pendingSettlement());
        QVERIFY(PokerSettlementJournal().load().isEmpty());
    }

    void journalEntries()
    {
        PokerSettlementJournal journal;
        // Each userDefaultsChanged counts one write to Settings.
        QSignalSpy writes(&Settings::instance(), &Settings::userDefaultsChanged);
        QVERIFY(journal.record({QStringLiteral("h1"), 600, 2600}, QStringLiteral("a1")));
        QVERIFY(journal.record({QStringLiteral("h2"), -50, 950}, QStringLiteral("a2")));
        // record with an empty account returns true but stores nothing, so only the first two
        // calls write.
        QVERIFY(journal.record({QStringLiteral("h3"), 0, 10}, QString())); // no account: nothing stored
        QCOMPARE(writes.count(), 2);
        QCOMPARE(journal.load().size(), 2);

        // Clearing a hand id the account's entry does not hold returns true and writes nothing.
        // Only a matching account and hand id pair removes an entry.
        QVERIFY(journal.clear(QStringLiteral("a1"), QStringLiteral("other-hand")));
        QCOMPARE(writes.count(), 2); // no match: nothing written
        QVERIFY(journal.clear(QStringLiteral("a1"), QStringLiteral("h1")));
        QCOMPARE(journal.load().keys(), QStringList{QStringLiteral("a2")});
        QVERIFY(journal.clear(QStringLiteral("a2"), QStringLiteral("h2")));
        // Removing the last entry removes the key, rather than storing an empty object.
        QVERIFY(!Settings::instance().contains(journalKey));

        // Not JSON at all: reads as empty, the next write replaces it.
        Settings::instance().setValue(journalKey, QByteArray("{broken"));
        QVERIFY(journal.load().isEmpty());
        QVERIFY(journal.record({QStringLiteral("h4"), 1, 2}, QStringLiteral("a4")));
        QCOMPARE(journal.load().size(), 1);
    }

    // What the stored text must be for the journal to read it: one strict JSON object;
    // any other text reads as empty and the next write replaces it, while inside an
    // object an entry that does not decode is skipped and kept as stored.
    void storedTexts_data()
    {
        // Each row gives the stored text, the account keys expected to load, and whether the keep
        // entry is still in the stored text after one more record.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<bool>("keptOnWrite"); // the "keep" entry survives the next write

        // The keep entry has an id but no numbers, so it never loads. Its presence after a write
        // shows whether undecoded entries of a readable object are carried over.
        const QByteArray keep = R"("keep":{"id":"k"})";
        const auto object = [&](const QByteArray &entry) { return "{" + entry + "," + keep + "}"; };
        const QStringList a{QStringLiteral("a")};
        QTest::newRow("entry, blanks around")
            << " \n\t" + object(R"("a":{"id":"h","requestedDelta":-20,"tableBalance":80})") + "\r\n"
            << a << true;
        // 1.0 and 2E2 are accepted as the whole numbers 1 and 200.
        QTest::newRow("whole numbers written as reals")
            << object(R"("a":{"id":"h","requestedDelta":1.0,"tableBalance":2E2})") << a << true;
        // Both int64 limits load. 9223372036854775807 does not fit a double, which would round it
        // to 2^63, the value the beyond-64-bits row must reject. So whole numbers have to be read
        // exactly.
        QTest::newRow("64-bit limits") << object(
            R"("a":{"id":"h","requestedDelta":-9223372036854775808,"tableBalance":9223372036854775807})")
                                       << a << true;
        // Of two entries under one key, the last is used. Here that is the one with both numbers,
        // so a loads.
        QTest::newRow("duplicate key, last wins")
            << object(R"("a":{"id":"h"},"a":{"id":"h","requestedDelta":0,"tableBalance":0})") << a << true;
        QTest::newRow("escaped id") << object(R"("a":{"id":"h\u00e9\n\/","requestedDelta":0,"tableBalance":0})") << a
                                    << true;
        // 2^63 does not fit a qint64, so the entry is skipped while the rest of the object stays
        // readable and keep survives.
        QTest::newRow("beyond 64 bits") << object(
            R"("a":{"id":"h","requestedDelta":9223372036854775808,"tableBalance":0})")
                                        << QStringList() << true;
        QTest::newRow("fraction") << object(R"("a":{"id":"h","requestedDelta":0.5,"tableBalance":0})") << QStringList()
                                  << true;
        QTest::newRow("number as text") << object(R"("a":{"id":"h","requestedDelta":"5","tableBalance":0})")
                                        << QStringList() << true;
        QTest::newRow("id not a string") << object(R"("a":{"id":7,"requestedDelta":0,"tableBalance":0})")
                                         << QStringList() << true;
        QTest::newRow("entry not an object") << object(R"("a":[1,2])") << QStringList() << true;
        // Valid but empty: nothing loads, and there is no keep entry to survive.
        QTest::newRow("empty object") << QByteArray("{}") << QStringList() << false;

        // In the empty row the test stores nothing, so the key stays absent as init left it.
        QTest::newRow("empty") << QByteArray() << QStringList() << false;
        QTest::newRow("blank") << QByteArray(" \n") << QStringList() << false;
        // From here on the whole text is unreadable or not a single object. It loads as empty, and
        // the next record replaces it, keep included.
        QTest::newRow("array") << "[" + object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})") + "]"
                               << QStringList() << false;
        QTest::newRow("string") << QByteArray(R"("{}")") << QStringList() << false;
        QTest::newRow("null") << QByteArray("null") << QStringList() << false;
        QTest::newRow("text after it") << object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})") + " x"
                                       << QStringList() << false;
        QTest::newRow("two objects") << object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})") + "{}"
                                     << QStringList() << false;
        QTest::newRow("cut short") << object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})").chopped(1)
                                   << QStringList() << false;
        QTest::newRow("trailing comma") << QByteArray(
            R"({"a":{"id":"h","requestedDelta":0,"tableBalance":0},"keep":{"id":"k"},})")
                                        << QStringList() << false;
        QTest::newRow("single quotes") << QByteArray(
            R"({'a':{"id":"h","requestedDelta":0,"tableBalance":0},"keep":{"id":"k"}})")
                                       << QStringList() << false;
        QTest::newRow("unquoted key") << QByteArray(
            R"({a:{"id":"h","requestedDelta":0,"tableBalance":0},"keep":{"id":"k"}})")
                                      << QStringList() << false;
        QTest::newRow("comment") << "/**/" + object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})")
                                 << QStringList() << false;
        QTest::newRow("leading zero") << object(R"("a":{"id":"h","requestedDelta":01,"tableBalance":0})")
                                      << QStringList() << false;
        QTest::newRow("plus sign") << object(R"("a":{"id":"h","requestedDelta":+1,"tableBalance":0})") << QStringList()
                                   << false;
        QTest::newRow("NaN") << object(R"("a":{"id":"h","requestedDelta":NaN,"tableBalance":0})") << QStringList()
                             << false;
        QTest::newRow("invalid UTF-8") << object("\"a\":{\"id\":\"h\xff\",\"requestedDelta\":0,\"tableBalance\":0}")
                                       << QStringList() << false;
        // A number too large for any double fails the whole text, not just its entry, unlike the
        // beyond-64-bits row.
        QTest::newRow("real beyond range")
            << object(R"("a":{"id":"h","requestedDelta":1e400,"tableBalance":0})") << QStringList() << false;
        // Texts that no writer of this journal makes and only a lax reader takes.
        QTest::newRow("control character in a string")
            << object("\"a\":{\"id\":\"h\tb\",\"requestedDelta\":0,\"tableBalance\":0}") << QStringList() << false;
        QTest::newRow("bad escape") << object(R"("a":{"id":"h\x41","requestedDelta":0,"tableBalance":0})")
                                    << QStringList() << false;
        QTest::newRow("lone surrogate") << object(R"("a":{"id":"h\ud800","requestedDelta":0,"tableBalance":0})")
                                        << QStringList() << false;
        QTest::newRow("byte order mark") << "\xef\xbb\xbf"
                + object(R"("a":{"id":"h","requestedDelta":0,"tableBalance":0})")
                                         << QStringList() << false;
    }

    void storedTexts()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, loaded);
        QFETCH(bool, keptOnWrite);
        // Rows with empty bytes leave the key absent instead of storing an empty value.
        if (!stored.isEmpty())
            QVERIFY(Settings::instance().setValue(journalKey, stored));
        PokerSettlementJournal journal;
        QCOMPARE(journal.load().keys(), loaded);
        QVERIFY(journal.record({QStringLiteral("h9"), 5, 105}, QStringLiteral("new")));
        // The new account's key follows the loaded ones. Keys come back in sorted order, so new
        // follows a.
        QCOMPARE(journal.load().keys(), loaded + QStringList{QStringLiteral("new")});
        // dataValue gives the raw stored bytes, so this checks what was actually written, not what
        // loads.
        QCOMPARE(Settings::instance().dataValue(journalKey).contains(R"("keep":{"id":"k"})"), keptOnWrite);
    }

    // The bytes written are compact JSON with the keys in order, whatever the order
    // they came in: the text other builds and older versions read.
    void storedBytes()
    {
        // b is recorded before a, yet a comes first in the bytes. The int64 maximum is written
        // digit for digit, with no spaces anywhere.
        PokerSettlementJournal journal;
        QVERIFY(journal.record({QStringLiteral("h2"), -50, 950}, QStringLiteral("b")));
        QVERIFY(journal.record({QStringLiteral("h1"), 9223372036854775807, -1}, QStringLiteral("a")));
        QCOMPARE(Settings::instance().dataValue(journalKey),
                 QByteArray(R"({"a":{"id":"h1","requestedDelta":9223372036854775807,"tableBalance":-1},)"
                            R"("b":{"id":"h2","requestedDelta":-50,"tableBalance":950}})"));
    }

    void oneBadEntryKeepsTheOthers()
    {
        // Another account's entry does not decode (a fraction, a missing key): the
        // good entry still loads, and writing for a third account keeps both.
        Settings::instance().setValue(
            journalKey,
            QByteArray(R"({"good":{"id":"h1","requestedDelta":-20,"tableBalance":80},)"
                       R"("bad":{"id":"h2","requestedDelta":1.5,"tableBalance":3},"worse":{"id":"h3"}})"));
        PokerSettlementJournal journal;
        const auto loaded = journal.load();
        QCOMPARE(loaded.keys(), QStringList{QStringLiteral("good")});
        QCOMPARE(loaded.value(QStringLiteral("good")), (PendingPokerSettlement{QStringLiteral("h1"), -20, 80}));

        QVERIFY(journal.record({QStringLiteral("h9"), 5, 105}, QStringLiteral("new")));
        QCOMPARE(journal.load().keys(), (QStringList{QStringLiteral("good"), QStringLiteral("new")}));
        const QByteArray stored = Settings::instance().dataValue(journalKey);
        // The write for new carries both undecodable entries along unchanged, so the other
        // accounts lose nothing.
        QVERIFY(stored.contains("\"bad\""));
        QVERIFY(stored.contains("\"worse\""));

        Table t(50);
        // An account whose entry does not decode binds with no pending hand. The good account
        // recovers h1.
        t.game->bindAccount(QStringLiteral("bad"));
        QVERIFY(!t.game->pendingSettlement());
        t.game->bindAccount(QStringLiteral("good"));
        QCOMPARE(t.game->pendingSettlement()->id, QStringLiteral("h1"));
    }

    // Every account that played on this machine keeps its entry: with 20,000 of
    // them the settings file holds some 3 MB, and a restart still finds the
    // account's hand, settles it, and journals the next one.
    void aPendingHandAmongManyIsSettledAfterARestart()
    {
        // 20000 other accounts with random UUID hand ids, deltas cycling from -150 to 149, and
        // balances 1000 upward. Saving them with acct-1's hand makes a settings file over 1.6 MB.
        QMap<QString, PendingPokerSettlement> entries;
        for (int i = 0; i < 20000; ++i)
            entries.insert(QStringLiteral("acct-other-%1").arg(i),
                           {QUuid::createUuid().toString(QUuid::WithoutBraces), -150 + i % 300, 1000 + i});
        const PendingPokerSettlement hand{QUuid::createUuid().toString(QUuid::WithoutBraces), -150, 1850};
        entries.insert(QStringLiteral("acct-1"), hand);
        QVERIFY(PokerSettlementJournal().save(entries));
        QSettings native(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"),
                         QStringLiteral("Tambrel"));
        QVERIFY(QFileInfo(native.fileName()).size() > 1'600'000);

        Table restarted(60);
        PokerGame &g = *restarted.game;
        g.bindAccount(QStringLiteral("acct-1"));
        // After a restart, binding acct-1 finds its own entry among the 20001 stored.
        QCOMPARE(g.pendingSettlement(), std::optional(hand));
        g.applySettlement(receiptFor(hand, hand.requestedDelta, hand.tableBalance));
        QVERIFY(!g.pendingSettlement());
        entries.remove(QStringLiteral("acct-1"));
        // Settling acct-1 removes only its entry; every other account's entry reads back exactly
        // as saved.
        QCOMPARE(PokerSettlementJournal().load(), entries);

        // The next hand is in the file before it is announced, so a kill during the
        // settlement cannot lose it.
        g.startHand(hand.tableBalance, QStringLiteral("acct-1"));
        foldOut(g);
        QVERIFY(g.pendingSettlement());
        QCOMPARE(PokerSettlementJournal().load().value(QStringLiteral("acct-1")), *g.pendingSettlement());
        // No file with the .corrupt suffix appears beside the settings file after these large
        // writes.
        QVERIFY(!QFileInfo::exists(native.fileName() + QStringLiteral(".corrupt")));
    }

    void soundSwitch()
    {
        {
            // Switching sound off plays nothing, and a whole hand then requests no sound.
            Table t(60);
            QSignalSpy sounds(t.game.get(), &PokerGame::soundRequested);
            t.game->toggleSound();
            QVERIFY(!t.game->soundOn());
            QCOMPARE(sounds.count(), 0);
            t.game->startHand(500, QString());
            foldOut(*t.game);
            QCOMPARE(sounds.count(), 0); // no effect while switched off
        }
        // The off state was stored in Settings, so a new game starts silent. Switching it on plays
        // the chip effect once as feedback and stores true.
        Table restarted(61);
        QVERIFY(!restarted.game->soundOn());
        QSignalSpy sounds(restarted.game.get(), &PokerGame::soundRequested);
        restarted.game->toggleSound();
        QVERIFY(restarted.game->soundOn());
        QCOMPARE(sounds.count(), 1);
        QCOMPARE(sounds.first().first().value<PokerSoundEffect>(), PokerSoundEffect::chip);
        QVERIFY(Settings::instance().boolValue(PokerGame::soundSettingKey));
    }

    void handUnderWayOutlivesItsPage()
    {
        // The queued pacer makes each step wait for the event loop, so a pause can still be
        // pending when the owner lets go.
        auto game = PokerGame::create(PokerSettlementJournal(), std::make_shared<QueuedPacer>(), PokerRandom(70));
        QPointer<PokerGame> watch(game.get());
        // Deal until the user has a turn.
        for (int hand = 0; hand < 20; ++hand) {
            // Deals until the user gets a turn, at most 20 hands. A hand that ends first is
            // settled with applied 0 and balance 800, so the next deal starts from the same 800.
            game->startHand(800, QStringLiteral("acct-life"));
            QTRY_VERIFY(game->canAct() || game->finished());
            if (game->canAct())
                break;
            game->applySettlement(receiptFor(*game->pendingSettlement(), 0, 800));
        }
        QVERIFY(game->canAct());
        const QString handId = game->currentHandID();
        // The fold leaves the opponents' steps queued. Dropping the shared_ptr right after must
        // not stop them: the object stays alive until the hand ends, then is destroyed.
        game->humanAction(PokerActionType::fold);
        game.reset(); // the page goes away while a pause is pending
        QVERIFY(watch);
        QTRY_VERIFY(watch.isNull()); // the hand ran to its end, then the game was released
        // The hand that ran on without its owner was still journaled under its id.
        const auto entry = PokerSettlementJournal().load().value(QStringLiteral("acct-life"));
        QCOMPARE(entry.id, handId);
    }

    void gameWaitingForTheUserIsReleased()
    {
        // Same setup as the slot above, but the owner lets go while the game waits on the user,
        // with no step queued.
        auto game = PokerGame::create(PokerSettlementJournal(), std::make_shared<QueuedPacer>(), PokerRandom(71));
        QPointer<PokerGame> watch(game.get());
        for (int hand = 0; hand < 20; ++hand) {
            game->startHand(800, QStringLiteral("acct-wait"));
            QTRY_VERIFY(game->canAct() || game->finished());
            if (game->canAct())
                break;
            game->applySettlement(receiptFor(*game->pendingSettlement(), 0, 800));
        }
        QVERIFY(game->canAct());
        // With no pause pending, nothing keeps the hand going. Once the queued seat-text expiries
        // have run, the game is destroyed.
        game.reset();
        QTRY_VERIFY(watch.isNull()); // only its seat texts held it
        // The hand never finished, so nothing was journaled for the account.
        QVERIFY(!PokerSettlementJournal().load().contains(QStringLiteral("acct-wait")));
    }
};

TAMBREL_TEST_MAIN(TestPokerGame, QCoreApplication)
#include "tst_pokergame.moc"
