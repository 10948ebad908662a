// The poker page with a signed-in community account: dealing, settling each
// finished hand once, failures with their retry, and a hand journaled earlier.
// Runs against a private gnome-keyring (run-with-keyring.sh) and the local
// community test service.

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerGameView.h"
#include "poker/views/PokerScoreMetric.h"
#include "poker/views/PokerWidgets.h"

#include "community/client/CommunityAccountStore.h"
#include "system/Settings.h"
#include "ui/SystemColors.h"

#include "CommunityTestServer.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"
#include "WidgetTests.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;

namespace {

// Writes a PNG of the page into a poker-views folder beside the test binary, to look at
// afterwards. Neither the folder creation nor the save is checked, so a failure there never fails
// a test.
void savePage(QWidget &page, const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/poker-views");
    QDir().mkpath(dir);
    page.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The most frequent strongly coloured opaque pixel of a widget's drawing.
QColor inkOf(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Alpha, saturation and value are on 0–255 scales. Grays, whites, dark pixels and
            // half-transparent edges are therefore skipped, and only strongly coloured ink is
            // counted.
            if (c.alpha() == 255 && c.hsvSaturation() > 100 && c.value() > 100)
                ++counts[c.rgb()];
        }
    // An invalid QColor comes back when no pixel passes. On equal counts, the winner depends on
    // QHash iteration order.
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return most > 0 ? QColor(best) : QColor();
}

// Holds every pause of the hand until the test lets the next one end, which then
// resumes on a later turn of the event loop, as a timer would; the seat texts stay up.
class SteppedPacer final : public PokerPacer
{
public:
    // The delay argument is ignored. Seat-text pauses are never resumed, which is what keeps those
    // texts on screen; every other pause waits in the queue until step() ends it.
    void schedule(PokerPauseKind kind, int, std::function<void()> resume) override
    {
        if (kind != PokerPauseKind::seatText)
            m_pauses.append(std::move(resume));
    }
    bool pausing() const { return !m_pauses.isEmpty(); }
    // Ends the oldest pause and waits until the hand has taken its next step.
    bool step()
    {
        // Returns false at once when no pause is held. Otherwise it returns false only when the
        // hand does not resume within the hang limit.
        if (m_pauses.isEmpty())
            return false;
        bool resumed = false;
        // The oldest resume is moved into a zero-delay timer, so it runs from the event loop and
        // not from inside the caller. Any pause it schedules is appended behind the ones still
        // held.
        QTimer::singleShot(0, [resume = m_pauses.takeFirst(), &resumed] {
            resume();
            resumed = true;
        });
        // qWaitFor keeps the event loop turning until the timer has fired and the resume has
        // returned.
        return QTest::qWaitFor([&] { return resumed; }, WaitLimits::hangMilliseconds);
    }

private:
    // Held resume callbacks, oldest first.
    QList<std::function<void()>> m_pauses;
};

} // namespace

// init() gives every test its own community test server, account u1 and keyring service, and
// clears the settlement journal.
class TestPokerPageSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // Keyring service holding account u1's sign-in token.
    QString m_service;

    // Builds a store pointed at the test server and this test's keyring service. It blocks until
    // restoreSession has finished, so the store it returns has already restored the session from
    // the keyring.
    std::unique_ptr<CommunityAccountStore> signedInStore()
    {
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = m_service;
        auto store = std::make_unique<CommunityAccountStore>(configuration);
        QCoro::waitFor(store->restoreSession());
        return store;
    }

    // Each game starts with an empty settlement journal and an immediate pacer, so no pause waits.
    // The seed fixes the deal, which is why each test names one.
    static std::shared_ptr<PokerGame> newGame(std::uint64_t seed)
    {
        return PokerGame::create(PokerSettlementJournal(), std::make_shared<PokerImmediatePacer>(), PokerRandom(seed));
    }

    // Shows the page and waits for its account task.
    static void showPage(PokerGameView &page)
    {
        // The spy exists before show(), so an emission while the page is being shown is still
        // counted.
        QSignalSpy restored(&page, &PokerGameView::refreshAndRestoreFinished);
        page.resize(1100, 600);
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(restored.count() >= 1, WaitLimits::hangMilliseconds);
    }

    // Deals with Return and folds with f until the hand ends.
    static void playAHandByKeys(PokerGameView &page)
    {
        // The loop stops as soon as the hand is over or the user can no longer act.
        QTest::keyClick(&page, Qt::Key_Return);
        while (!page.game()->finished() && page.game()->canAct())
            QTest::keyClick(&page, Qt::Key_F);
    }

private slots:
    void initTestCase()
    {
        TAMBREL_REQUIRE_PRIVATE_KEYRING();
        // US English makes numbers read with comma grouping, as in "2,500", and sound is switched
        // off before any game is created.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Settings::instance().setValue(PokerGame::soundSettingKey, false);
    }

    void init()
    {
        // Removing the journal key means no hand left by an earlier test is restored.
        Settings::instance().remove(PokerSettlementJournal::key);
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        CommunityTestServer::Account lin;
        lin.id = QStringLiteral("u1");
        lin.nickname = QStringLiteral("Lin");
        lin.pointsBalance = 2500;
        // The server issues a token for u1, who starts with 2500 points. The token goes into a
        // keyring service created anew for each test.
        const QString token = m_server->addAccount(lin);
        m_service = newKeyringService(QStringLiteral("tambrel.test.pokerpage"));
        QVERIFY(storeKeyringSecret(m_service, token.toUtf8()));
    }

    // A full signed-in round: the balance reaches the table, and a header refresh changes it. One
    // hand is then dealt and settled exactly once, and a second hand follows through the result
    // overlay.
    void dealAndSettleOnce()
    {
        auto store = signedInStore();
        QVERIFY(store->isSignedIn());
        auto game = newGame(7);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        QVERIFY(store->pokerStatus());
        QVERIFY(page.canDeal());
        QCOMPARE(page.cover(), PokerGameView::Cover::none);
        QCOMPARE(child<PokerScoreMetric>(page, "pointsMetric")->value(), QStringLiteral("2,500"));
        QCOMPARE(child<PokerScoreMetric>(page, "wonMetric")->value(), QStringLiteral("0 / 7,500"));
        // The user's seat, player 0, starts with the account's balance as chips.
        QCOMPARE(game->players()[0].chips, 2500);
        savePage(page, QStringLiteral("page-ready"));

        // The header's refresh loads the status again and puts the new balance on the table.
        auto *refresh = child<QAbstractButton>(page, "refreshButton");
        QVERIFY(refresh->isEnabled());
        auto account = *m_server->account(QStringLiteral("u1"));
        account.pointsBalance = 3000;
        m_server->updateAccount(account);
        // Status requests are counted before the click, so exactly one more must follow.
        const auto statusRequests = m_server->requests(Endpoint::pokerStatus).size();
        QTest::mouseClick(refresh, Qt::LeftButton);
        // The button turns off as soon as it is clicked and turns on again once the status is
        // back.
        QVERIFY(!refresh->isEnabled()); // syncing
        QTRY_COMPARE_WITH_TIMEOUT(game->players()[0].chips, 3000, WaitLimits::hangMilliseconds);
        QCOMPARE(m_server->requests(Endpoint::pokerStatus).size(), statusRequests + 1);
        QTRY_VERIFY(refresh->isEnabled());
        QCOMPARE(child<PokerScoreMetric>(page, "pointsMetric")->value(), QStringLiteral("3,000"));

        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        playAHandByKeys(page);
        QCOMPARE(game->handNo(), 1);
        QCOMPARE(game->currentAccountID(), QStringLiteral("u1"));
        QCOMPARE(child<PokerScoreMetric>(page, "handMetric")->value(), QStringLiteral("#1"));
        QVERIFY(game->finished());
        QCOMPARE(page.cover(), PokerGameView::Cover::result);
        // Copied now because a successful settlement clears it; its id and delta must match what
        // the service receives.
        const PendingPokerSettlement pending = *game->pendingSettlement();
        QVERIFY(page.settlingHandID());
        // Dealing is refused while the hand waits for the service.
        QVERIFY(!page.canDeal());
        // A retry while the request is in flight sends nothing more.
        page.settlePendingHand();

        // A single settlement and a single recorded request show that the retry made while the
        // request was in flight sent nothing.
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        const auto requests = m_server->requests(Endpoint::pokerSettle);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].json().value(QStringLiteral("handId")).toString(), pending.id);
        QCOMPARE(requests[0].json().value(QStringLiteral("delta")).toInteger(), pending.requestedDelta);
        QVERIFY(!game->pendingSettlement());
        QVERIFY(!page.settlingHandID());
        QVERIFY(game->settlementMessage()->startsWith(QStringLiteral("已结算 ")));
        QCOMPARE(child<QLabel>(page, "resultReceipt")->text(), *game->settlementMessage());
        // The balance of 3000 from the refresh moves by the hand's requested delta.
        QCOMPARE(store->account()->pointsBalance, 3000 + pending.requestedDelta);
        QVERIFY(page.canDeal());
        QVERIFY(child<QAbstractButton>(page, "nextHandButton")->isEnabled());
        savePage(page, QStringLiteral("page-settled"));

        // The next hand through the overlay's button.
        QTest::mouseClick(child<QAbstractButton>(page, "nextHandButton"), Qt::LeftButton);
        QCOMPARE(game->handNo(), 2);
        // Only a sanity check on the second deal: the user's chips plus the bet placed are not
        // below zero.
        QCOMPARE(game->players()[0].chips + game->players()[0].bet >= 0, true);
        while (!game->finished() && game->canAct())
            QTest::keyClick(&page, Qt::Key_F);
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 2, WaitLimits::hangMilliseconds);
        QCOMPARE(m_server->requests(Endpoint::pokerSettle).size(), 2);
    }

    // Signed in, by the keyboard alone: Tab reaches the header's buttons and
    // Deal, every stop with a name; Return deals whichever button has the
    // focus, and f keeps folding while a button holds it.
    void playedByKeyboard()
    {
        auto store = signedInStore();
        auto game = newGame(7);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QVERIFY(page.canDeal());
        QStringList stops;
        child<QWidget>(page, "soundButton")->setFocus();
        // Tabs on from the sound button until a name repeats, which means the focus has gone
        // round. 16 stops bound the walk if it never does.
        for (int i = 0; i < 16 && !stops.contains(QApplication::focusWidget()->objectName()); ++i) {
            QWidget *focus = QApplication::focusWidget();
            QAccessibleInterface *access = QAccessible::queryAccessibleInterface(focus);
            // Each stop needs a non-empty accessible name; a failure names the widget.
            QVERIFY2(access && !access->text(QAccessible::Name).isEmpty(), qPrintable(focus->objectName()));
            stops << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // These four must be on the cycle; other stops may be too.
        for (const char *name : {"soundButton", "refreshButton", "dealButton", "ranksToggle"})
            QVERIFY2(stops.contains(QLatin1String(name)), qPrintable(stops.join(QLatin1Char(' '))));
        QCOMPARE(QAccessible::queryAccessibleInterface(child<QWidget>(page, "refreshButton"))->text(QAccessible::Name),
                 QStringLiteral("同步积分 / Refresh points"));

        auto *sound = child<QWidget>(page, "soundButton");
        sound->setFocus();
        // Return on the focused sound button deals instead of pressing it. The hand number rises,
        // and sound, switched off in initTestCase, stays off.
        QTest::keyClick(sound, Qt::Key_Return);
        QCOMPARE(game->handNo(), 1);
        QVERIFY(!game->soundOn()); // Return dealt; it did not press the focused button
        // f is sent to whichever button holds the focus by now, and it still folds.
        while (!game->finished() && game->canAct())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F);
        QVERIFY(game->finished());
    }

    // After Deal, and after each action the user takes on a focused button, the
    // focus is on the first enabled action (Check or Call) when it is the user's
    // turn; one node of the accessible tree reports the focus at any time.
    void focusFollowsTheActions()
    {
        auto store = signedInStore();
        auto game = newGame(7);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        auto *deal = child<QAbstractButton>(page, "dealButton");
        auto *call = child<QAbstractButton>(page, "callButton");
        auto *fold = child<QAbstractButton>(page, "foldButton");
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&page);

        // Tabs from the focus to the Check/Call button, or -1 when it takes more than one.
        const auto tabsToCall = [&] {
            // Tabs forward once and back once, so the focus ends where it began. The result is 0
            // when Check/Call already has the focus, 1 when one Tab reaches it, and -1 otherwise
            // or when nothing has the focus.
            if (call->hasFocus())
                return 0;
            QWidget *from = QApplication::focusWidget();
            if (!from)
                return -1;
            QTest::keyClick(from, Qt::Key_Tab);
            const bool there = call->hasFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            return there ? 1 : -1;
        };
        const auto focusedNodes = [&] {
            QStringList found;
            // Walks the accessible tree from the page down to at most 12 levels, collecting
            // "objectName:accessible name" for every node that reports focus.
            std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
                if (!node || depth > 12)
                    return;
                if (node->state().focused)
                    found << (node->object() ? node->object()->objectName() : QString()) + u':'
                            + node->text(QAccessible::Name);
                for (int i = 0; i < node->childCount(); ++i)
                    walk(node->child(i), depth + 1);
            };
            walk(root, 0);
            return found;
        };

        // Space on the focused Deal button deals. The focus must then move to Check/Call and be
        // the only focused node.
        deal->setFocus(Qt::TabFocusReason);
        QTest::keyClick(deal, Qt::Key_Space);
        QCOMPARE(game->handNo(), 1);
        QVERIFY(game->canAct());
        QVERIFY2(call->isEnabled() && call->hasFocus(),
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : u"none"_qs));
        QCOMPARE(focusedNodes().size(), 1);
        // The hand log, a scroll area, is one focused node, not two with its viewport.
        auto *log = child<QWidget>(page, "logArea");
        log->setFocus(Qt::TabFocusReason);
        // With the focus on the log, only the log's own node may report it.
        QCOMPARE(focusedNodes(), QStringList{u"logArea:牌局记录 / Hand Log"_qs});
        // Puts the focus back on Check/Call before the loop presses whatever holds it.
        call->setFocus(Qt::BacktabFocusReason);

        // Check or call with the focused button through the streets: each time
        // the user's turn comes back, the focus is on Check/Call again.
        int turns = 0;
        // At most 8 turns, so a hand that keeps the user acting cannot loop forever.
        while (!game->finished() && game->canAct() && turns < 8) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            ++turns;
            const QStringList nodes = focusedNodes();
            // Between turns at most one node may report focus.
            QVERIFY2(nodes.size() <= 1, qPrintable(nodes.join(u" | "_qs)));
            if (!game->finished() && game->canAct())
                QVERIFY2(tabsToCall() == 0, qPrintable(QApplication::focusWidget()->objectName()));
        }
        QVERIFY(turns >= 1);

        // The next hand by Return, with the focus elsewhere on the page; then fold
        // with the focused button.
        while (!page.canDeal())
            QVERIFY(QTest::qWaitFor([&] { return page.canDeal(); }, WaitLimits::hangMilliseconds));
        // The wait above lets the first hand's settlement allow dealing. Return then deals the
        // second hand from wherever the focus is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(game->handNo(), 2);
        if (game->canAct()) {
            // Only requires Check/Call to be at most one Tab away, then folds through the focused
            // Fold button.
            QVERIFY2(tabsToCall() >= 0, qPrintable(QApplication::focusWidget()->objectName()));
            fold->setFocus(Qt::TabFocusReason);
            QTest::keyClick(fold, Qt::Key_Space);
            const QStringList nodes = focusedNodes();
            QVERIFY2(nodes.size() <= 1, qPrintable(nodes.join(u" | "_qs)));
        }
    }

    // Through the opponents' pauses the focus stays on the action the user
    // pressed: the accessible tree shows one focused node at every step, a
    // control that takes the focus (never the bar around the buttons), disabled
    // until the user's turn comes back.
    void oneFocusedControlThroughThePauses()
    {
        auto store = signedInStore();
        auto pacer = std::make_shared<SteppedPacer>();
        // The stepped pacer holds every opponent pause, so the focus can be checked between the
        // hand's steps.
        auto game = PokerGame::create(PokerSettlementJournal(), pacer, PokerRandom(7));
        PokerGameView page(*store, game, [] {});
        showPage(page);
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&page);
        auto *call = child<QAbstractButton>(page, "callButton");

        // What one focused accessible node reports: its "objectName:name" text, whether it can
        // take the focus and whether it is disabled.
        struct Focused
        {
            QString name;
            bool focusable;
            bool disabled;
        };
        const auto focusedNodes = [&] {
            QList<Focused> found;
            std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
                if (!node || depth > 12)
                    return;
                const QAccessible::State state = node->state();
                if (state.focused)
                    found.append({(node->object() ? node->object()->objectName() : QString()) + u':'
                                      + node->text(QAccessible::Name),
                                  bool(state.focusable), bool(state.disabled)});
                for (int i = 0; i < node->childCount(); ++i)
                    walk(node->child(i), depth + 1);
            };
            walk(root, 0);
            return found;
        };
        // Exactly one focused node, a control that takes the focus; its name.
        const auto oneFocusedControl = [&](const char *when) -> std::optional<Focused> {
            const QList<Focused> nodes = focusedNodes();
            QStringList names;
            for (const Focused &n : nodes)
                names << n.name + (n.focusable ? QString() : u" (not focusable)"_qs);
            if (nodes.size() != 1 || !nodes[0].focusable) {
                qWarning("%s: %s", when, qPrintable(names.join(u" | "_qs)));
                return std::nullopt;
            }
            return nodes[0];
        };

        auto *deal = child<QAbstractButton>(page, "dealButton");
        deal->setFocus(Qt::TabFocusReason);
        QTest::keyClick(deal, Qt::Key_Space);
        QVERIFY(oneFocusedControl("after Deal"));
        int turns = 0;
        // Each pass releases the held pauses one at a time and checks the focus after every step,
        // then takes one user turn.
        while (!game->finished()) {
            while (pacer->pausing()) {
                QVERIFY(pacer->step());
                const auto focused = oneFocusedControl("a step");
                QVERIFY(focused);
                // Before the first turn the focus may still be elsewhere, such as on Deal. Once
                // the user has pressed Check/Call the focus stays there, and the button is
                // disabled exactly while the user cannot act.
                if (turns > 0) // still on the Check/Call the user pressed, disabled while it waits
                    QVERIFY2(focused->name.startsWith(u"callButton:"_qs) && focused->disabled == !game->canAct(),
                             qPrintable(focused->name));
            }
            // With no pause left and no turn for the user, the hand is over, so the loop ends.
            if (!game->canAct())
                break;
            QVERIFY(call->hasFocus());
            QVERIFY(!oneFocusedControl("the user's turn")->disabled);
            QTest::keyClick(call, Qt::Key_Space);
            ++turns;
            const auto focused = oneFocusedControl("after Space");
            QVERIFY(focused);
            // Right after Space the pressed button keeps the focus but is disabled while the
            // opponents play.
            QVERIFY2(focused->name.startsWith(u"callButton:"_qs) && focused->disabled, qPrintable(focused->name));
        }
        // Seed 7 gives a hand with at least two user turns.
        QVERIFY(turns >= 2);
        QVERIFY(game->finished());
        QVERIFY(oneFocusedControl("the hand's end"));
    }

    void failureThenRetry()
    {
        auto store = signedInStore();
        auto game = newGame(11);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        // The settle endpoint fails once with a 500, so the first attempt fails and the retry
        // reaches the service.
        m_server->setFault(Endpoint::pokerSettle, Fault::error(500, QStringLiteral("boom")).times(1));
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        playAHandByKeys(page);
        // settlementFinished fires for the failed attempt as well.
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        QVERIFY(game->pendingSettlement());
        QCOMPARE(game->settlementError(),
                 std::optional<QString>(QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry.")));
        QCOMPARE(child<PokerIconLabel>(page, "resultError")->title(), *game->settlementError());
        QVERIFY(!page.canDeal());
        // Nothing retries by itself.
        QTest::qWait(100);
        // After the 100 ms wait there is still only one request; only the user's retry sends
        // another.
        QCOMPARE(m_server->requests(Endpoint::pokerSettle).size(), 1);
        savePage(page, QStringLiteral("page-failed"));

        auto *retry = child<QAbstractButton>(page, "retryButton");
        QVERIFY(retry->isEnabled());
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(!retry->isEnabled()); // in flight
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 2, WaitLimits::hangMilliseconds);
        const auto requests = m_server->requests(Endpoint::pokerSettle);
        QCOMPARE(requests.size(), 2);
        // The retry resends the same hand id rather than a new one.
        QCOMPARE(requests[1].json().value(QStringLiteral("handId")),
                 requests[0].json().value(QStringLiteral("handId")));
        QVERIFY(!game->pendingSettlement());
        QVERIFY(!game->settlementError());
        QVERIFY(page.canDeal());
    }

    void rejectedHand()
    {
        auto store = signedInStore();
        auto game = newGame(13);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        // Without times(), the 422 rejection stays in place for every request.
        m_server->setFault(Endpoint::pokerSettle, Fault::error(422, QStringLiteral("invalid_hand_delta")));
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        playAHandByKeys(page);
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        QCOMPARE(game->settlementError(),
                 std::optional<QString>(QStringLiteral("牌局数据未通过校验 / Hand result was rejected.")));
        QVERIFY(game->pendingSettlement());
        // The rejected hand stays pending both in the game and in the journal under u1.
        QVERIFY(PokerSettlementJournal().load().contains(QStringLiteral("u1")));
    }

    void syncingNoticeAndPendingCardAreCyan()
    {
        const QColor cyan = SystemColors::dark().cyan;
        // Pins the dark and light cyan values that the icons are compared against.
        QCOMPARE(cyan, QColor(0x64, 0xD2, 0xFF));
        QCOMPARE(SystemColors::light().cyan, QColor(0x32, 0xAD, 0xE6));

        // Signed in, no points status yet: the syncing notice.
        auto store = signedInStore();
        {
            // This page is never shown and has no points status yet, so the syncing notice covers
            // the table. The scope ends this page before the next one is built.
            PokerGameView page(*store, newGame(3), [] {});
            page.resize(1100, 600);
            QCOMPARE(page.cover(), PokerGameView::Cover::notice);
            QCOMPARE(child<QLabel>(page, "noticeTitle")->text(), QStringLiteral("正在同步积分 / Syncing Points"));
            const QColor ink = inkOf(*child<QWidget>(page, "noticeIcon"));
            // The notice icon's main ink must match dark cyan within a tolerance of 3.
            QVERIFY2(near(ink, cyan, 3), qPrintable(ink.name()));
        }

        // A restored hand in flight: the pending card's icon.
        QVERIFY(PokerSettlementJournal().record({QStringLiteral("5e6f7a8b-1111-4222-8333-944455556666"), 100, 2600},
                                                QStringLiteral("u1")));
        // The journal entry recorded just before makes this page restore a hand for u1 and show
        // the pending card.
        PokerGameView page(*store, newGame(5), [] {});
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        QColor ink;
        // The colour is read when restoring finishes, while the card is up and before the
        // settlement can clear it.
        connect(&page, &PokerGameView::refreshAndRestoreFinished, &page, [&] {
            QCOMPARE(page.cover(), PokerGameView::Cover::pendingSettlement);
            ink = inkOf(*child<QWidget>(page, "pendingIcon"));
        });
        showPage(page);
        QVERIFY2(near(ink, cyan, 3), qPrintable(ink.name()));
        // Waits for the restored hand's settlement, so its request does not outlive the test.
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
    }

    void journaledHandIsSentOnce()
    {
        // A hand left pending by an earlier run, and another account's hand.
        const PendingPokerSettlement mine{QStringLiteral("0f8e2a7c-1111-4222-8333-944455556666"), -300, 2200};
        // u2's entry must be left alone, because only the signed-in account's hand is sent.
        const PendingPokerSettlement theirs{QStringLiteral("0f8e2a7c-aaaa-4bbb-8ccc-9ddddeeeeeee"), 150, 650};
        PokerSettlementJournal journal;
        QVERIFY(journal.record(mine, QStringLiteral("u1")));
        QVERIFY(journal.record(theirs, QStringLiteral("u2")));

        auto store = signedInStore();
        auto game = newGame(17);
        PokerGameView page(*store, game, [] {});
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        // What the page shows while the restored hand is in flight.
        std::optional<PendingPokerSettlement> restored;
        PokerGameView::Cover cover = PokerGameView::Cover::none;
        bool cardVisible = false;
        // Captures the page's state at the moment restoring finishes, before the settlement result
        // can change it.
        connect(&page, &PokerGameView::refreshAndRestoreFinished, &page, [&] {
            restored = game->pendingSettlement();
            cover = page.cover();
            cardVisible = child<QWidget>(page, "pendingSettlementCard")->isVisible();
            savePage(page, QStringLiteral("page-restoring"));
        });
        showPage(page);
        QCOMPARE(restored, std::optional<PendingPokerSettlement>(mine));
        QCOMPARE(cover, PokerGameView::Cover::pendingSettlement);
        QVERIFY(cardVisible);
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        // The extra 100 ms gives a duplicate send time to show up before the requests are counted.
        QTest::qWait(100);
        const auto requests = m_server->requests(Endpoint::pokerSettle);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].json().value(QStringLiteral("handId")).toString(), mine.id);
        QCOMPARE(requests[0].json().value(QStringLiteral("delta")).toInteger(), -300);
        QVERIFY(!game->pendingSettlement());
        const auto left = PokerSettlementJournal().load();
        QVERIFY(!left.contains(QStringLiteral("u1")));
        // The other account's entry is still in the journal, unchanged.
        QCOMPARE(left.value(QStringLiteral("u2")), theirs);
        QCOMPARE(page.cover(), PokerGameView::Cover::none);
        QVERIFY(page.canDeal());
    }

    void restoredHandFailsThenRetries()
    {
        const PendingPokerSettlement mine{QStringLiteral("1a2b3c4d-1111-4222-8333-944455556666"), 200, 2700};
        QVERIFY(PokerSettlementJournal().record(mine, QStringLiteral("u1")));
        // The first settle attempt fails with a 503, so the restored hand stays pending and shows
        // its error with a retry button.
        m_server->setFault(Endpoint::pokerSettle, Fault::error(503, QStringLiteral("unavailable")).times(1));
        auto store = signedInStore();
        auto game = newGame(19);
        PokerGameView page(*store, game, [] {});
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        showPage(page);
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        QCOMPARE(page.cover(), PokerGameView::Cover::pendingSettlement);
        QCOMPARE(child<QLabel>(page, "pendingMessage")->text(),
                 QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry."));
        QCOMPARE(child<PokerSymbolView>(page, "pendingIcon")->symbol(),
                 QStringLiteral("exclamationmark.triangle.fill"));
        auto *retry = child<QAbstractButton>(page, "pendingRetryButton");
        QVERIFY(retry->isVisible() && retry->isEnabled());
        savePage(page, QStringLiteral("page-restore-failed"));
        QTest::mouseClick(retry, Qt::LeftButton);
        // In flight: the error stays and the button is disabled.
        QVERIFY(!retry->isEnabled());
        // While the retry is in flight, the earlier error text stays.
        QCOMPARE(child<QLabel>(page, "pendingMessage")->text(),
                 QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry."));
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 2, WaitLimits::hangMilliseconds);
        QVERIFY(!game->pendingSettlement());
        QCOMPARE(page.cover(), PokerGameView::Cover::none);
        // Two requests in all: the failed one on restore and the retry.
        QCOMPARE(m_server->requests(Endpoint::pokerSettle).size(), 2);
    }

    void signOutDuringAHand()
    {
        auto store = signedInStore();
        // A game whose first hand stops at the user's turn.
        std::shared_ptr<PokerGame> game;
        // Probes seeds 1 to 99 for one whose first hand stops at the user's turn. The probe game
        // has already dealt a hand, so a new game with the same seed is built for the page.
        for (std::uint64_t seed = 1; seed < 100 && !game; ++seed) {
            auto g = newGame(seed);
            // The probe deals with 2500, the same balance that u1's account holds.
            g->syncBalance(2500);
            g->startHand(2500, QStringLiteral("probe"));
            if (g->canAct())
                game = newGame(seed);
        }
        QVERIFY(game);
        PokerGameView page(*store, game, [] {});
        showPage(page);
        QSignalSpy settled(&page, &PokerGameView::settlementFinished);
        QTest::keyClick(&page, Qt::Key_Return);
        QVERIFY(game->canAct());
        // clearSession signs the store out while the hand is still at the user's turn.
        store->clearSession();
        QVERIFY(!store->isSignedIn());
        // The hand goes on; when it ends its settlement fails without a token.
        while (!game->finished() && game->canAct())
            QTest::keyClick(&page, Qt::Key_F);
        QTRY_VERIFY_WITH_TIMEOUT(settled.count() == 1, WaitLimits::hangMilliseconds);
        QCOMPARE(
            game->settlementError(),
            std::optional<QString>(QStringLiteral("登录已失效，请重新登录 / Session expired. Please sign in again.")));
        // The failed hand stays pending both in the game and in the journal under u1.
        QVERIFY(game->pendingSettlement());
        QVERIFY(PokerSettlementJournal().load().contains(QStringLiteral("u1")));
        QCOMPARE(page.cover(), PokerGameView::Cover::result);
        // With no session, the header's refresh button stays off.
        QVERIFY(!child<QAbstractButton>(page, "refreshButton")->isEnabled());
    }
};

// A QApplication, because these tests create and show widgets.
TAMBREL_TEST_MAIN(TestPokerPageSession, QApplication)
#include "tst_pokerpagesession.moc"
