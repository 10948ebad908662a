// The poker page's rules (deal gate, notices, covers, failure messages, the
// daily gauge) and the page itself while signed out.

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerGameView.h"
#include "poker/views/PokerScoreMetric.h"
#include "poker/views/PokerWidgets.h"

#include "community/client/CommunityAccountStore.h"
#include "system/Settings.h"

#include "CommunityTestServer.h"
#include "TestHome.h"
#include "WidgetTests.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

// Registers PokerPageInputs with Qt's metatype system so QTest::addColumn and QFETCH can carry it
// as a column value in dealGate_data and dealGate.
Q_DECLARE_METATYPE(PokerPageInputs)

namespace {

// Baseline for the gate rows: signed in, a 2500-point account and a status whose daily remaining
// equals the 7500 limit. The "playable" row shows this yields canDeal true and no notice, so each
// later row changes one field to isolate one blocking reason.
PokerPageInputs playable()
{
    PokerPageInputs in;
    in.isSignedIn = true;
    in.account = CommunityAccount{QStringLiteral("u1"), QStringLiteral("Lin"), 2500, 0, true};
    in.pokerStatus = PokerPointsStatus{2500, 0, 7500, 7500, QStringLiteral("2026-01-01"), QDateTime()};
    return in;
}

// Only won, limit and remaining vary. dailyProgress always passes remaining 0, so its rows differ
// only in won and limit.
PokerPointsStatus status(qint64 won, qint64 limit, qint64 remaining)
{
    return PokerPointsStatus{1, won, limit, remaining, QStringLiteral("d"), QDateTime()};
}

} // namespace

// Splits the page into pure static rules (canDeal, tableNotice, cover, settlementErrorMessage,
// dailyLimitProgress), checked with data rows, and one live signed-out page driven through a local
// community server.
class TestPokerPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Fixes the default locale to US English so grouped numbers print with a comma. The
        // expected "7,500" in the limit title, wonMetric and the other texts depend on this.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Stores sound as off before any PokerGame is created, so signedOutPage can expect the
        // "Enable sound" tooltip and its first click to turn sound on.
        Settings::instance().setValue(PokerGame::soundSettingKey, false);
    }

    void dealGate_data()
    {
        QTest::addColumn<PokerPageInputs>("inputs");
        QTest::addColumn<bool>("canDeal");
        QTest::addColumn<QString>("noticeTitle");
        const QString syncing = QStringLiteral("正在同步积分 / Syncing Points");
        const QString signIn = QStringLiteral("登录后进入积分牌桌 / Sign In to Play");
        const QString noPoints = QStringLiteral("积分已用完 / No Points Left");
        // The limit title carries the 7,500 figure as fixed text. The "other limit" row keeps this
        // title even when the limit field is 20000.
        const QString limit = QStringLiteral("今日赢分已达 7,500 / Daily Limit Reached");

        QTest::newRow("playable") << playable() << true << QString();
        PokerPageInputs in = playable();
        // A zero balance blocks dealing. The negative row below must give the same notice, so the
        // rule is a balance above zero, not merely a non-zero one.
        in.account->pointsBalance = 0;
        QTest::newRow("balance 0") << in << false << noPoints;
        in.account->pointsBalance = -20;
        QTest::newRow("balance negative") << in << false << noPoints;
        in = playable();
        in.pokerStatus->dailyRemaining = 0;
        QTest::newRow("daily limit used") << in << false << limit;
        // Remaining is still 0 here, so canDeal stays false even though the limit was raised.
        in.pokerStatus->dailyLimit = 20000; // the title stays the fixed text
        QTest::newRow("other limit") << in << false << limit;
        in = playable();
        // A signed-in account whose status has not arrived yet cannot deal and shows the syncing
        // notice instead.
        in.pokerStatus.reset();
        QTest::newRow("no status yet") << in << false << syncing;
        in = PokerPageInputs();
        QTest::newRow("signed out") << in << false << signIn;
        // Restoring outranks being signed out: the same inputs switch from the sign-in title to
        // the syncing title.
        in.isRestoring = true;
        QTest::newRow("restoring") << in << false << syncing;
        in = playable();
        // This row and the next two block dealing but show no notice. They show that canDeal and
        // tableNotice are separate rules: a running hand, a lock or a pending settlement stop the
        // deal without covering the table.
        in.finished = false;
        QTest::newRow("hand running") << in << false << QString();
        in = playable();
        in.locked = true;
        QTest::newRow("locked") << in << false << QString();
        in = playable();
        in.hasPendingSettlement = true;
        QTest::newRow("pending hand") << in << false << QString();
        in = playable();
        // Account and status are still filled in, yet the sign-in notice wins, so the gate reads
        // isSignedIn rather than the presence of an account.
        in.isSignedIn = false; // an account without a token
        QTest::newRow("no token") << in << false << signIn;
    }

    // An absent notice compares as an empty QString, which is what rows expecting no notice list
    // in the noticeTitle column.
    void dealGate()
    {
        QFETCH(PokerPageInputs, inputs);
        QFETCH(bool, canDeal);
        QFETCH(QString, noticeTitle);
        QCOMPARE(PokerGameView::canDeal(inputs), canDeal);
        const auto notice = PokerGameView::tableNotice(inputs);
        QCOMPARE(notice ? notice->title : QString(), noticeTitle);
    }

    // Checks the message and icon of the four notice kinds: signed out, restoring, no points and
    // daily limit. Each input here is expected to produce a notice, since n is read directly.
    void noticeTexts()
    {
        PokerPageInputs in;
        auto n = PokerGameView::tableNotice(in);
        QCOMPARE(n->message, QStringLiteral("牌桌直接使用岚舟账户积分，输完后不能继续游戏。"));
        QCOMPARE(n->icon, QStringLiteral("person.crop.circle.badge.exclamationmark"));
        in.isRestoring = true;
        n = PokerGameView::tableNotice(in);
        QCOMPARE(n->message, QStringLiteral("正在读取账户余额与今日赢分记录。"));
        QCOMPARE(n->icon, QStringLiteral("arrow.triangle.2.circlepath"));
        in = playable();
        in.account->pointsBalance = 0;
        n = PokerGameView::tableNotice(in);
        QCOMPARE(n->message, QStringLiteral("保持岚舟运行可继续获得积分，余额大于 0 后即可再次发牌。"));
        QCOMPARE(n->icon, QStringLiteral("gauge.with.dots.needle.0percent"));
        in = playable();
        in.pokerStatus->dailyRemaining = 0;
        n = PokerGameView::tableNotice(in);
        QCOMPARE(n->message, QStringLiteral("为保持公平，今天不能再开始新牌局；额度将在中国时区次日 00:00 重置。"));
        QCOMPARE(n->icon, QStringLiteral("checkmark.seal.fill"));
    }

    void covers()
    {
        using C = PokerGameView::Cover;
        // A true first flag gives the result cover even with every other flag set.
        QCOMPARE(PokerGameView::cover(true, true, true, true), C::result);
        // With the first flag false, the second and third flags true give the pending-settlement
        // card.
        QCOMPARE(PokerGameView::cover(false, true, true, true), C::pendingSettlement);
        // A pending hand while signed out: the notice, not the pending card.
        QCOMPARE(PokerGameView::cover(false, true, false, true), C::notice);
        // Only the third flag set gives no cover at all.
        QCOMPARE(PokerGameView::cover(false, false, true, false), C::none);
    }

    void failureMessages_data()
    {
        // Rows hold the int value of CommunityServiceError::Kind. failureMessages turns them back
        // into a real error value.
        QTest::addColumn<int>("kind"); // -1: cancellation
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString network = QStringLiteral("网络连接失败，请重试 / Network error. Please retry.");
        const QString expired = QStringLiteral("登录已失效，请重新登录 / Session expired. Please sign in again.");
        const QString rejected = QStringLiteral("牌局数据未通过校验 / Hand result was rejected.");
        const QString failed = QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry.");
        using K = CommunityServiceError::Kind;
        // A cancellation is reported with the network-retry text, not the generic settlement
        // failure.
        QTest::newRow("cancellation") << -1 << 0 << QString() << network;
        // login_required maps to the session-expired text whatever the HTTP status is, as the 500
        // row below also shows.
        QTest::newRow("login_required 401") << int(K::server) << 401 << "login_required" << expired;
        QTest::newRow("login_required 500") << int(K::server) << 500 << "login_required" << expired;
        QTest::newRow("invalid_hand_delta") << int(K::server) << 422 << "invalid_hand_delta" << rejected;
        // The code is matched case-sensitively: a mixed-case spelling falls through to the generic
        // failure.
        QTest::newRow("case matters") << int(K::server) << 422 << "Invalid_Hand_Delta" << failed;
        // session_expired is not treated as login_required. Only the exact login_required code
        // yields the expired text.
        QTest::newRow("session_expired") << int(K::server) << 401 << "session_expired" << failed;
        QTest::newRow("other code") << int(K::server) << 500 << "boom" << failed;
        // Every non-server kind ends in the same generic failure text.
        QTest::newRow("transport") << int(K::transport) << 0 << QString() << failed;
        QTest::newRow("timeout") << int(K::requestTimedOut) << 0 << QString() << failed;
        QTest::newRow("decoding") << int(K::decoding) << 0 << QString() << failed;
        QTest::newRow("keychain") << int(K::keychain) << 0 << QString() << failed;
        QTest::newRow("invalid token") << int(K::invalidToken) << 0 << QString() << failed;
        QTest::newRow("invalid response") << int(K::invalidResponse) << 0 << QString() << failed;
    }

    void failureMessages()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        using K = CommunityServiceError::Kind;
        // Starts as a cancellation so the -1 row needs no case. Every other row replaces it in the
        // switch.
        CommunityCallError error = CommunityCancellation{};
        switch (kind) {
        case -1: break;
        case int(K::server): error = CommunityServiceError::server(status, code); break;
        // The "x" detail and the keychain code 5 do not affect the message. Only the kind matters
        // for these rows.
        case int(K::transport): error = CommunityServiceError::transport(QStringLiteral("x")); break;
        case int(K::requestTimedOut): error = CommunityServiceError::requestTimedOut(); break;
        case int(K::decoding): error = CommunityServiceError::decoding(QStringLiteral("x")); break;
        case int(K::keychain): error = CommunityServiceError::keychain(5); break;
        case int(K::invalidToken): error = CommunityServiceError::invalidToken(); break;
        case int(K::invalidResponse): error = CommunityServiceError::invalidResponse(); break;
        }
        QCOMPARE(PokerGameView::settlementErrorMessage(error), message);
    }

    void dailyProgress_data()
    {
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<qint64>("won");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<double>("progress");
        // Without a status the gauge reads 0.
        QTest::newRow("no status") << false << qint64(0) << qint64(0) << 0.0;
        // 3000 / 7500 = 0.4.
        QTest::newRow("3000 of 7500") << true << qint64(3000) << qint64(7500) << 0.4;
        // 9000 / 7500 would be 1.2. The gauge is clamped to 1.0.
        QTest::newRow("above the limit") << true << qint64(9000) << qint64(7500) << 1.0;
        // A zero limit gives 0 instead of dividing by zero.
        QTest::newRow("limit 0") << true << qint64(100) << qint64(0) << 0.0;
        // A negative won amount is clamped up to 0.
        QTest::newRow("negative won") << true << qint64(-5) << qint64(7500) << 0.0;
        // No rounding to whole percents: 1 / 7500 comes back exactly.
        QTest::newRow("1 of 7500") << true << qint64(1) << qint64(7500) << 1.0 / 7500;
    }

    void dailyProgress()
    {
        QFETCH(bool, hasStatus);
        QFETCH(qint64, won);
        QFETCH(qint64, limit);
        QFETCH(double, progress);
        const auto s = hasStatus ? std::optional<PokerPointsStatus>(status(won, limit, 0)) : std::nullopt;
        QCOMPARE(PokerGameView::dailyLimitProgress(s, 7500), progress);
    }

    // Runs the whole page against a local server while signed out. It checks the cover, notice,
    // metrics, sound toggle, keyboard reach and width, and that no request is sent.
    void signedOutPage()
    {
        CommunityTestServer server;
        QVERIFY(server.start());
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = server.url();
        // The test requires this store to start signed out, which the next check asserts before
        // the page is built.
        configuration.tokenService = QStringLiteral("tambrel.test.pokerpage.none");
        CommunityAccountStore store(configuration);
        QVERIFY(!store.isSignedIn());

        auto game =
            PokerGame::create(PokerSettlementJournal(), std::make_shared<PokerImmediatePacer>(), PokerRandom(4));
        int opened = 0;
        // The callback counts how often the page asks to open sign-in. It must run exactly once
        // per click on signInButton.
        PokerGameView page(store, game, [&] { ++opened; });
        // The spy is attached before show() so the single refreshAndRestoreFinished emission
        // cannot be missed. The checks below run only after that one emission.
        QSignalSpy restored(&page, &PokerGameView::refreshAndRestoreFinished);
        page.resize(1100, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QTRY_COMPARE(restored.count(), 1);

        // Signed out, the page cannot deal and covers the table with the notice card and its
        // sign-in title.
        QVERIFY(!page.canDeal());
        QCOMPARE(page.cover(), PokerGameView::Cover::notice);
        QVERIFY(child<QWidget>(page, "noticeCard")->isVisible());
        QCOMPARE(child<QLabel>(page, "noticeTitle")->text(), QStringLiteral("登录后进入积分牌桌 / Sign In to Play"));
        auto *signIn = child<QAbstractButton>(page, "signInButton");
        QVERIFY(signIn->isVisible());
        QTest::mouseClick(signIn, Qt::LeftButton);
        QCOMPARE(opened, 1);

        // Without an account the metrics show zero points, zero won against the 7,500 limit, and a
        // ready hand state.
        QCOMPARE(child<PokerScoreMetric>(page, "pointsMetric")->value(), QStringLiteral("0"));
        QCOMPARE(child<PokerScoreMetric>(page, "wonMetric")->value(), QStringLiteral("0 / 7,500"));
        QCOMPARE(child<PokerScoreMetric>(page, "handMetric")->value(), QStringLiteral("READY"));
        QCOMPARE(child<QLabel>(page, "gaugePercent")->text(), QStringLiteral("0%"));
        // The remaining label shows 0 because there is no status, even though the limit shown
        // above is 7,500.
        QCOMPARE(child<QLabel>(page, "gaugeRemaining")->text(), QStringLiteral("剩余 0 分 / 0 remaining"));
        // Refresh is disabled while signed out.
        QVERIFY(!child<QAbstractButton>(page, "refreshButton")->isEnabled());

        // The sound button is always enabled and switches the stored choice.
        auto *sound = child<QAbstractButton>(page, "soundButton");
        QVERIFY(sound->isEnabled());
        // The tooltip names the action the next click performs: while muted it offers to enable
        // sound, and it flips after each click.
        QCOMPARE(sound->toolTip(), QStringLiteral("开启音效 / Enable sound"));
        QTest::mouseClick(sound, Qt::LeftButton);
        QVERIFY(game->soundOn());
        QCOMPARE(sound->toolTip(), QStringLiteral("关闭音效 / Mute sound"));
        QTest::mouseClick(sound, Qt::LeftButton);
        QVERIFY(!game->soundOn());

        // Return does not deal while signed out.
        QTest::keyClick(&page, Qt::Key_Return);
        // Hand number 0 proves Return started no hand.
        QCOMPARE(game->handNo(), 0);
        // No request was made without a token.
        QVERIFY(server.requests().isEmpty());

        // By Tab: every stop on the page has a name, the header's sound button
        // and the ranks toggle among them.
        QStringList stops;
        // Focus starts at the sound button. The loop stops once Tab returns to a visited widget,
        // or after 12 stops so a focus chain that never closes cannot loop forever.
        child<QWidget>(page, "soundButton")->setFocus();
        for (int i = 0; i < 12 && !stops.contains(QApplication::focusWidget()->objectName()); ++i) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(page.isAncestorOf(focus));
            QAccessibleInterface *access = QAccessible::queryAccessibleInterface(focus);
            // Each stop must have a non-empty accessible name. The failure message gives the
            // widget's object name.
            QVERIFY2(access && !access->text(QAccessible::Name).isEmpty(), qPrintable(focus->objectName()));
            stops << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QVERIFY(stops.contains(QStringLiteral("ranksToggle")));
        QVERIFY(stops.contains(QStringLiteral("signInButton")));

        // The smallest dashboard window leaves the page 988 wide.
        QVERIFY2(page.minimumSizeHint().width() <= 1024 - 36,
                 qPrintable(QString::number(page.minimumSizeHint().width())));

        // The screenshot is only written next to the test binary under poker-views. Nothing
        // compares it.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/poker-views");
        QDir().mkpath(dir);
        page.grab().save(dir + QStringLiteral("/page-signed-out.png"));
    }
};

// Uses QApplication rather than QCoreApplication because this test shows and clicks real widgets.
TAMBREL_TEST_MAIN(TestPokerPage, QApplication)
#include "tst_pokerpage.moc"
