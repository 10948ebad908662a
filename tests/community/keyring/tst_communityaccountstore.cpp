/*
 * Drives a CommunityAccountStore against a local CommunityTestServer and a per-test keyring item,
 * then checks what each public call leaves in the store, in the keyring and in the server's
 * request log. Before every test, init() starts a fresh server holding one account, "u1" with 5000
 * points, and writes that account's token under a fresh keyring service; cleanup() deletes the
 * item and stops the server. Stores come from makeStore, with a chosen heartbeat interval, or from
 * signedInStore, which also awaits restoreSession. Faults set per endpoint make the server answer
 * with errors, odd bodies, delays or closed connections. ChangeRecorder hooks changed() so tests
 * can count publications and see which values each one moved.
 */
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunitySession.h"

#include "CommunityTestServer.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;
using namespace std::chrono_literals;

namespace {

// What each publication changed: at every changed(), the names of the values
// that differ from what the previous one left, in the getters' order, so a
// value announced without changing shows as a publication with no name.
class ChangeRecorder : public QObject
{
public:
    // values() reads m_store and the seen lists, which are declared before m_last, so they are
    // already constructed when m_last is initialized from it. The first publication is therefore
    // compared with the state the store had when the recorder was made.
    explicit ChangeRecorder(CommunityAccountStore &store) : m_store(store), m_last(values())
    {
        // Passing this as the context drops the connection when the recorder is destroyed, so a
        // store that outlives its recorder never calls into a dead object.
        connect(&store, &CommunityAccountStore::changed, this, [this] {
            ++changedCount;
            const QList<QVariant> now = values();
            // valueNames() and values() list the same twelve values in the same order, so index i
            // names the value at i.
            for (qsizetype i = 0; i < now.size(); ++i) {
                if (now[i] != m_last[i])
                    names.append(valueNames()[i]);
            }
            // Each publication is compared only with the one before it. A changed() that moves
            // nothing still raises changedCount but appends no name.
            m_last = now;
        });
    }

    // Accumulates across publications and is never reset here; a test that wants to ignore earlier
    // publications clears it and changedCount itself.
    QStringList names;
    int changedCount = 0;

private:
    // Must keep the same count and order as values(), or names would be given to the wrong values.
    static const QStringList &valueNames()
    {
        static const QStringList list{"account",        "leaderboard",  "currentRank",     "isRestoring",
                                      "isSigningIn",    "isAccruing",   "activeSeconds",   "pokerStatus",
                                      "isPokerSyncing", "shuihuStatus", "isShuihuSyncing", "errorText"};
        return list;
    }

    // Each value as a comparable QVariant: the records by their own ==.
    template <typename T>
    static QVariant keyed(const T &value, QList<T> &seen)
    {
        // Maps a value to its index in seen, using the type's own ==, so equal values always get
        // equal integers. For example, account A gives 0, a different account B gives 1, and A
        // again gives 0. The list only grows, so an index is never reused for a different value.
        for (qsizetype i = 0; i < seen.size(); ++i) {
            if (seen[i] == value)
                return i;
        }
        seen.append(value);
        return seen.size() - 1;
    }

    // Bools and activeSeconds go into the QVariant as they are; each record type is first turned
    // into an index by keyed, so the comparison in the constructor's lambda relies on that type's
    // == rather than on QVariant's.
    QList<QVariant> values()
    {
        return {keyed(m_store.account(), m_accounts),
                keyed(m_store.leaderboard(), m_leaderboards),
                keyed(m_store.currentRank(), m_ranks),
                m_store.isRestoring(),
                m_store.isSigningIn(),
                m_store.isAccruing(),
                m_store.activeSeconds(),
                keyed(m_store.pokerStatus(), m_pokerStatuses),
                m_store.isPokerSyncing(),
                keyed(m_store.shuihuStatus(), m_shuihuStatuses),
                m_store.isShuihuSyncing(),
                keyed(m_store.errorText(), m_errorTexts)};
    }

    CommunityAccountStore &m_store;
    // One seen list per keyed getter. A value is remembered by its position here for as long as
    // the recorder lives.
    QList<std::optional<CommunityAccount>> m_accounts;
    QList<QList<CommunityLeaderboardEntry>> m_leaderboards;
    QList<std::optional<CommunityLeaderboardEntry>> m_ranks;
    QList<std::optional<PokerPointsStatus>> m_pokerStatuses;
    QList<std::optional<ShuihuCollectionStatus>> m_shuihuStatuses;
    QList<std::optional<QString>> m_errorTexts;
    QList<QVariant> m_last;
};

// Builds a server-side account from the three given fields; every other field keeps its default.
CommunityTestServer::Account person(const QString &id, const QString &nickname, qint64 pointsBalance)
{
    CommunityTestServer::Account account;
    account.id = id;
    account.nickname = nickname;
    account.pointsBalance = pointsBalance;
    return account;
}

// Chooses which store call unauthorizedAnswers makes. It is registered with Q_DECLARE_METATYPE
// below so that it can serve as a QTest data column.
enum class Operation { leaderboard, profile, pokerStatus, settlement, shuihuStatus, draw };

} // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(CommunityTestServer::Fault)

// Runs against a real gnome-keyring in a private D-Bus session (CTest starts it
// through run-with-keyring.sh) and the local community test service.
class TestCommunityAccountStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // The keyring service name for the running test, taken fresh in init() and used by every store
    // and token check in that test.
    QString m_service;
    // The token the server issued for "u1" in init(). Tests compare it with the store's token and
    // with the Bearer header of logout and stop requests.
    QString m_token;

    // init() calls this before every test, so each test writes under a service name made from this
    // prefix.
    static QString newService() { return newKeyringService(QStringLiteral("tambrel.test.accountstore")); }

    // The item is there (readable or not).
    bool hasItem() const
    {
        // A failed read (the outer result is false) and a read that yields a token both count as
        // present. Only a successful read that finds no value counts as absent.
        const auto read = CommunityTokenStore(m_service).readToken();
        return !read || read->has_value();
    }

    // The 20 s default interval keeps heartbeats out of most tests; tests that want beats pass a
    // short interval. Building the store reads the token but sends no request, as
    // creationReadsTheToken shows.
    std::unique_ptr<CommunityAccountStore> makeStore(std::chrono::milliseconds interval = 20000ms)
    {
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = m_service;
        configuration.heartbeatInterval = interval;
        return std::make_unique<CommunityAccountStore>(configuration);
    }

    // A store whose session is restored (not in the foreground: no heartbeat).
    std::unique_ptr<CommunityAccountStore> signedInStore(std::chrono::milliseconds interval = 20000ms)
    {
        auto store = makeStore(interval);
        // waitFor runs the event loop until the restore finishes. The store was never put in the
        // foreground, so no heartbeat starts.
        QCoro::waitFor(store->restoreSession());
        return store;
    }

    // Reads leaseVersion from the request's JSON body. It returns nullopt when the member is
    // missing or not a number, so a comparison with optional(0) fails on a missing field instead
    // of matching a default.
    static std::optional<qint64> leaseOf(const CommunityTestServer::Request &request)
    {
        const QJsonValue value = request.json().value(QStringLiteral("leaseVersion"));
        if (!value.isDouble())
            return std::nullopt;
        return value.toInteger();
    }

private slots:
    void initTestCase() { TAMBREL_REQUIRE_PRIVATE_KEYRING(); }

    void init()
    {
        // The server must be running before it can register an account and issue that account's
        // token.
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        m_token = m_server->addAccount(person(QStringLiteral("u1"), QStringLiteral("Lin"), 5000));
        m_service = newService();
        // Each store built during the test finds this token when it is created.
        QVERIFY(storeKeyringSecret(m_service, m_token.toUtf8()));
    }

    void cleanup()
    {
        // The item is deleted while the service name is still known; the server is then destroyed,
        // which stops it.
        CommunityTokenStore(m_service).deleteToken();
        m_server.reset();
    }

    // Creating a store only reads the keyring: the token is loaded, but the store is neither
    // signed in nor restoring, and the server has seen no request.
    void creationReadsTheToken()
    {
        auto store = makeStore();
        QCOMPARE(store->token(), std::optional<QString>(m_token));
        QVERIFY(!store->isSignedIn());
        QVERIFY(!store->isRestoring());
        QVERIFY(m_server->requests().isEmpty());
    }

    // Each row gives the keyring setup and the account endpoint's fault, then the expected
    // outcome: signed in or not, whether restoreFailedText is shown, whether the token and the
    // keyring item remain, and how many account requests went out.
    void restore_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("failureText");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<bool>("itemKept");
        QTest::addColumn<int>("accountRequests");

        QTest::newRow("no item") << false << QByteArray() << Fault() << false << false << false << false << 0;
        // A null QByteArray leaves init's token in place, because restore() writes secret only
        // when it is not null.
        QTest::newRow("good token") << true << QByteArray() << Fault() << true << false << true << true << 1;
        // QByteArray("") is empty but not null, so it replaces the token. The store ends with no
        // token and sends no request, yet the item stays in the keyring and no failure text is
        // shown.
        QTest::newRow("empty data") << true << QByteArray("") << Fault() << false << false << false << true << 0;
        QTest::newRow("not UTF-8") << true << QByteArray("\xff\xfe\x80") << Fault() << false << false << false << true
                                   << 0;
        QTest::newRow("401") << true << QByteArray() << Fault::error(401, QStringLiteral("bad_token")) << false << false
                             << false << false << 1;
        QTest::newRow("403") << true << QByteArray() << Fault::error(403, QStringLiteral("forbidden")) << false << false
                             << false << false << 1;
        // The error code in the body decides here, not the status: a 400 carrying session_revoked
        // drops the token and the item, just as 401 and 403 do.
        QTest::newRow("session_revoked at 400")
            << true << QByteArray() << Fault::error(400, QStringLiteral("session_revoked")) << false << false << false
            << false << 1;
        // A 500 whose body carries no code, and a closed connection, keep both the token and the
        // item and show the failure text, so the restore can be tried again.
        QTest::newRow("500 without a code")
            << true << QByteArray() << Fault::withBody(500, "<html>oops</html>", "text/html") << false << true << true
            << true << 1;
        QTest::newRow("connection closed")
            << true << QByteArray() << Fault::closeConnection() << false << true << true << true << 1;
    }

    void restore()
    {
        QFETCH(bool, stored);
        QFETCH(QByteArray, secret);
        QFETCH(Fault, fault);
        QFETCH(bool, signedIn);
        QFETCH(bool, failureText);
        QFETCH(bool, tokenKept);
        QFETCH(bool, itemKept);
        QFETCH(int, accountRequests);

        // Three setups: the item is removed, the item is replaced by secret, or init's token is
        // left in place.
        if (!stored)
            CommunityTokenStore(m_service).deleteToken();
        else if (!secret.isNull())
            QVERIFY(storeKeyringSecret(m_service, secret));
        // A default Fault has kind none, and the account endpoint then answers normally.
        if (fault.kind != Fault::Kind::none)
            m_server->setFault(Endpoint::account, fault);

        // The store is put in the foreground before the restore, with a 50 ms interval, so a
        // successful restore starts heartbeats at once.
        auto store = makeStore(50ms);
        store->enterForeground();
        QCoro::waitFor(store->restoreSession());

        QVERIFY(!store->isRestoring());
        QCOMPARE(store->isSignedIn(), signedIn);
        QCOMPARE(store->errorText().has_value(), failureText);
        if (failureText)
            QCOMPARE(*store->errorText(), CommunityAccountStore::restoreFailedText());
        QCOMPARE(store->token().has_value(), tokenKept);
        QCOMPARE(hasItem(), itemKept);
        if (accountRequests >= 0)
            QCOMPARE(m_server->requests(Endpoint::account).size(), accountRequests);
        if (signedIn) {
            QCOMPARE(store->account()->id, QStringLiteral("u1"));
            QCOMPARE(store->account()->pointsBalance, 5000);
            QVERIFY(store->isAccruing());
            QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests(Endpoint::heartbeat).isEmpty(), WaitLimits::hangMilliseconds);
            // The first heartbeat after a restore carries lease 0, since no heartbeat answer has
            // been taken yet.
            QCOMPARE(leaseOf(m_server->requests(Endpoint::heartbeat).first()), std::optional<qint64>(0));
        } else {
            QVERIFY(!store->isAccruing());
            QVERIFY(!store->isHeartbeatRunning());
            // 150 ms covers three 50 ms intervals, enough time for a heartbeat to have gone out if
            // a failed restore had started the loop.
            QTest::qWait(150);
            QVERIFY(m_server->requests(Endpoint::heartbeat).isEmpty());
        }
    }

    void slowRestoreTimesOut()
    {
        // The delay is 3 s longer than the client timeout, so the store gives up first. The check
        // on elapsed time below allows 500 ms of slack for timer granularity.
        m_server->setFault(Endpoint::account, Fault::delay(CommunityAPI::timeoutMilliseconds + 3000));
        auto store = makeStore();
        store->enterForeground();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(store->restoreSession());
        QVERIFY(clock.elapsed() >= CommunityAPI::timeoutMilliseconds - 500);
        QVERIFY(!store->isRestoring());
        // A timed-out restore counts as a transient failure: token and item are kept, the failure
        // text is shown, and no heartbeat runs.
        QCOMPARE(store->errorText(), std::optional<QString>(CommunityAccountStore::restoreFailedText()));
        QCOMPARE(store->token(), std::optional<QString>(m_token));
        QVERIFY(!store->isSignedIn());
        QVERIFY(!store->isHeartbeatRunning());
        QVERIFY(hasItem());
    }

    void restorePublishesInOrder()
    {
        auto store = makeStore();
        // The store is in the foreground, so the successful restore also starts accruing, and
        // isAccruing appears in the second publication.
        store->enterForeground();
        ChangeRecorder recorder(*store);
        QCoro::waitFor(store->restoreSession());
        // The restore's start, then its answer; values stored again unchanged
        // (no account yet, no error, no seconds) are not announced.
        const QStringList expected{QStringLiteral("isRestoring"), QStringLiteral("account"),
                                   QStringLiteral("isRestoring"), QStringLiteral("isAccruing")};
        // Names come in getter order within each publication: isRestoring alone in the first, then
        // account, isRestoring and isAccruing in the second.
        QCOMPARE(recorder.names, expected);
        QCOMPARE(recorder.changedCount, 2);
    }

    // One change of state, one changed(): a listener of it runs once and finds
    // every value of the change already stored.
    void oneChangedPerChangeOfState_data()
    {
        // The number of changed() signals expected from each kind of change.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("changes");
        QTest::newRow("sign-out") << QStringLiteral("signOut") << 1;
        QTest::newRow("restore: its start, then the answer") << QStringLiteral("restore") << 2;
        QTest::newRow("heartbeat answer: points and seconds") << QStringLiteral("beat") << 1;
        QTest::newRow("settlement: syncing, then the receipt") << QStringLiteral("settle") << 2;
    }

    void oneChangedPerChangeOfState()
    {
        QFETCH(QString, change);
        QFETCH(int, changes);
        // The restore row needs a store that has not yet restored; every other row starts signed
        // in.
        auto store = change == QLatin1String("restore") ? makeStore() : signedInStore();
        ChangeRecorder recorder(*store);
        QStringList seenAtChanged;
        // Records signed-in state, poker syncing and the balance (-1 when there is no account) at
        // each changed(), showing the listener already sees every value of the change. The bools
        // format as 0 or 1.
        connect(store.get(), &CommunityAccountStore::changed, this, [&] {
            seenAtChanged.append(QStringLiteral("%1 %2 %3")
                                     .arg(store->isSignedIn())
                                     .arg(store->isPokerSyncing())
                                     .arg(store->account() ? store->account()->pointsBalance : -1));
        });
        if (change == QLatin1String("signOut")) {
            // A single publication after which nothing is signed in, nothing is syncing and there
            // is no account.
            store->signOut();
            QCOMPARE(seenAtChanged, QStringList{QStringLiteral("0 0 -1")});
        } else if (change == QLatin1String("restore")) {
            QCoro::waitFor(store->restoreSession());
            QCOMPARE(seenAtChanged.last(), QStringLiteral("1 0 5000"));
        } else if (change == QLatin1String("beat")) {
            // Entering the foreground starts accruing as its own publication, so the counts are
            // cleared afterwards and only the heartbeat answer's publication is checked.
            store->enterForeground();
            // Starting to accrue is a change of its own, before the first beat.
            recorder.names.clear();
            recorder.changedCount = 0;
            QTRY_VERIFY_WITH_TIMEOUT(recorder.names.contains(QStringLiteral("activeSeconds")),
                                     WaitLimits::hangMilliseconds);
        } else {
            // Two publications: syncing begins, then the receipt arrives, by which time the
            // balance is already 5000 + 300 = 5300.
            const auto receipt = QCoro::waitFor(store->settlePokerHand(QStringLiteral("hand-c"), 300));
            QVERIFY(receipt);
            QCOMPARE(seenAtChanged.last(), QStringLiteral("1 0 5300"));
        }
        QCOMPARE(recorder.changedCount, changes);
    }

    // Clearing what is already clear is no change of state: nothing is announced.
    void clearingAnEmptySessionPublishesNothing()
    {
        // With no token and no restore, every value these three calls would clear is clear
        // already, so none of them publishes.
        CommunityTokenStore(m_service).deleteToken();
        auto store = makeStore();
        ChangeRecorder recorder(*store);
        store->clearSession();
        store->signOut();
        store->stopAccruing(false);
        QCOMPARE(recorder.changedCount, 0);
    }

    void restoreDuringARestoreOnlyTheLastCounts()
    {
        // The first answer arrives after a second restore began: dropped.
        m_server->setFault(Endpoint::account, Fault::delay(600).times(1));
        auto store = makeStore();
        auto first = store->restoreSession();
        // Waiting until the first request reaches the server makes the two restores overlap.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(Endpoint::account).size(), 1, WaitLimits::hangMilliseconds);
        QCoro::waitFor(store->restoreSession());
        QVERIFY(store->isSignedIn());
        QVERIFY(!store->isRestoring());
        // Once the first task completes, state is as the second restore left it, so the late
        // answer was dropped without setting an error text or the restoring flag.
        QCoro::waitFor(std::move(first));
        QVERIFY(store->isSignedIn());
        QVERIFY(!store->isRestoring());
        QVERIFY(!store->errorText());
    }

    void signOutClearsInOrder()
    {
        auto store = signedInStore();
        // This fault stays in place for the rest of the test but touches only poker status
        // requests; it leaves pokerStatusFailedText in errorText.
        m_server->setFault(Endpoint::pokerStatus, Fault::error(500, QStringLiteral("boom")));
        QCoro::waitFor(store->refreshPokerStatus());
        QCOMPARE(store->errorText(), std::optional<QString>(CommunityAccountStore::pokerStatusFailedText()));
        QCoro::waitFor(store->refreshLeaderboard());
        QVERIFY(!store->leaderboard().isEmpty());

        // Created after the setup, so only what signOut itself publishes is recorded.
        ChangeRecorder recorder(*store);
        store->signOut();
        // Only the account was set; the other values it clears were clear already.
        QCOMPARE(recorder.names, QStringList{QStringLiteral("account")});
        QCOMPARE(recorder.changedCount, 1);
        QVERIFY(!store->token());
        QVERIFY(!store->isSignedIn());
        QVERIFY(!hasItem());
        // Kept: the leaderboard and the last failure text.
        QVERIFY(!store->leaderboard().isEmpty());
        QCOMPARE(store->errorText(), std::optional<QString>(CommunityAccountStore::pokerStatusFailedText()));

        // The logout request is sent after signOut returns, so the test polls for it. It carries
        // the token the store had just cleared, and no heartbeat stop is sent because this store
        // was never in the foreground.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(Endpoint::logout).size(), 1, WaitLimits::hangMilliseconds);
        QCOMPARE(m_server->requests(Endpoint::logout).first().header("Authorization"), "Bearer " + m_token.toUtf8());
        QVERIFY(m_server->requests(Endpoint::heartbeatStop).isEmpty());
    }

    void threeBeatsThenStop()
    {
        // Intervals between beat arrivals are checked against 270 ms, which gives 30 ms of slack
        // below the 300 ms interval.
        constexpr auto interval = 300ms;
        auto store = makeStore(interval);
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        // Timestamps each heartbeat as the server receives it, measured from the same clock.
        connect(m_server.get(), &CommunityTestServer::requestReceived, this, [&](Endpoint endpoint) {
            if (endpoint == Endpoint::heartbeat)
                arrivals.append(clock.elapsed());
        });
        store->enterForeground();
        store->enterForeground(); // a second mark starts no second loop
        QCoro::waitFor(store->restoreSession());
        // Polls until the heartbeat answers have raised activeSeconds to at least 60.
        QTRY_VERIFY_WITH_TIMEOUT(store->activeSeconds() >= 60, WaitLimits::hangMilliseconds);

        const auto beats = m_server->requests(Endpoint::heartbeat);
        QVERIFY(beats.size() >= 3);
        QSet<QByteArray> keys;
        for (qsizetype i = 0; i < 3; ++i) {
            // Each beat sends the lease returned by the previous answer (0, 1, 2), each with its
            // own idempotency key under the fixed prefix; the three distinct keys are checked
            // below.
            QCOMPARE(leaseOf(beats[i]), std::optional<qint64>(i));
            QVERIFY(beats[i].header("Idempotency-Key").startsWith("quenfold-heartbeat-"));
            keys.insert(beats[i].header("Idempotency-Key"));
            if (i > 0)
                QVERIFY2(arrivals[i] - arrivals[i - 1] >= 270,
                         qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
        }
        QCOMPARE(keys.size(), 3);
        QVERIFY(store->isAccruing());
        // After the answers are taken, the balance in the store matches the server's.
        QCOMPARE(store->account()->pointsBalance, m_server->account(QStringLiteral("u1"))->pointsBalance);

        // Quit: the stop request carries the lease of the last answer taken.
        const qint64 lastLease = store->leaseVersion();
        // Three answers have been taken, so the lease is at least 3.
        QVERIFY(lastLease >= 3);
        // Leaving the foreground stops the loop and sets the lease back to 0 at once, while
        // queuing a stop request that carries the lease held before. waitForStopRequests blocks
        // for up to 2 s until that request is done.
        store->enterBackground();
        QVERIFY(!store->isAccruing());
        QVERIFY(!store->isHeartbeatRunning());
        QCOMPARE(store->leaseVersion(), 0);
        QVERIFY(store->waitForStopRequests(2s));
        const auto stops = m_server->requests(Endpoint::heartbeatStop);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(leaseOf(stops.first()), std::optional<qint64>(lastLease));
        QCOMPARE(stops.first().header("Authorization"), "Bearer " + m_token.toUtf8());

        const qsizetype afterStop = m_server->requests(Endpoint::heartbeat).size();
        // 900 ms, three intervals, with no new beat shows the loop has stopped.
        QTest::qWait(3 * interval.count());
        QCOMPARE(m_server->requests(Endpoint::heartbeat).size(), afterStop);
        // The session stays in memory.
        QVERIFY(store->isSignedIn());
        // Leaving the foreground twice sends nothing more.
        store->enterBackground();
        // A second enterBackground queues no stop request, since accruing has already stopped.
        QCOMPARE(store->pendingStopRequests(), 0);
        QTest::qWait(100);
        QCOMPARE(m_server->requests(Endpoint::heartbeatStop).size(), 1);
    }

    void failedBeatClearsOnlyAccruing_data()
    {
        QTest::addColumn<Fault>("fault");
        // Each fault hits only the first heartbeat (times(1)), so the beats after it succeed.
        QTest::newRow("500") << Fault::error(500, QStringLiteral("boom")).times(1);
        QTest::newRow("not JSON") << Fault::withBody(200, "<html></html>", "text/html").times(1);
        QTest::newRow("time-out") << Fault::delay(CommunityAPI::timeoutMilliseconds + 2000).times(1);
        QTest::newRow("undecodable") << Fault::missingMember(QStringLiteral("leaseVersion")).times(1);
    }

    void failedBeatClearsOnlyAccruing()
    {
        QFETCH(Fault, fault);
        m_server->setFault(Endpoint::heartbeat, fault);
        auto store = makeStore(200ms);
        store->enterForeground();
        QCoro::waitFor(store->restoreSession());
        // The store is accruing as soon as the restore finishes, before any beat has been
        // answered.
        QVERIFY(store->isAccruing());
        QTRY_VERIFY_WITH_TIMEOUT(!store->isAccruing(), WaitLimits::hangMilliseconds);
        QVERIFY(store->isSignedIn());
        QVERIFY(!store->errorText());
        // The failed beat clears only isAccruing: the session stays, no error text is shown, and
        // no seconds were taken.
        QCOMPARE(store->activeSeconds(), 0);

        // The loop goes on; the next answer is taken while isAccruing stays false.
        QTRY_VERIFY_WITH_TIMEOUT(store->activeSeconds() > 0, WaitLimits::hangMilliseconds);
        QVERIFY(!store->isAccruing());
        // The loop keeps running after the failure, and the later good answer updates seconds and
        // balance without setting isAccruing again.
        QVERIFY(store->isHeartbeatRunning());
        QCOMPARE(store->account()->pointsBalance, m_server->account(QStringLiteral("u1"))->pointsBalance);
        QVERIFY(hasItem());
        // The failed beat's lease was not taken: the second beat sends 0 again.
        QCOMPARE(leaseOf(m_server->requests(Endpoint::heartbeat).at(1)), std::optional<qint64>(0));
    }

    void sessionEndingBeatClearsTheSession()
    {
        // The fault is not limited by times(), so every heartbeat would get a 403; the loop must
        // stop after the first.
        m_server->setFault(Endpoint::heartbeat, Fault::error(403, QStringLiteral("forbidden")));
        auto store = makeStore(100ms);
        store->enterForeground();
        QCoro::waitFor(store->restoreSession());
        QTRY_VERIFY_WITH_TIMEOUT(!store->isSignedIn(), WaitLimits::hangMilliseconds);
        QVERIFY(!store->token());
        QVERIFY(!store->isAccruing());
        QVERIFY(!hasItem());
        // 500 ms is five 100 ms intervals. The single heartbeat on record shows the loop ended
        // along with the session.
        QTest::qWait(500);
        QCOMPARE(m_server->requests(Endpoint::heartbeat).size(), 1);
    }

    void beatAnsweredAfterSignOutIsDropped()
    {
        m_server->setFault(Endpoint::heartbeat, Fault::delay(500));
        auto store = makeStore(100ms);
        // Signs out as soon as the server receives the first beat. The answer is delayed 500 ms
        // and arrives after sign-out; checking isSignedIn keeps signOut from running twice.
        connect(m_server.get(), &CommunityTestServer::requestReceived, store.get(), [&](Endpoint endpoint) {
            if (endpoint == Endpoint::heartbeat && store->isSignedIn())
                store->signOut();
        });
        bool answered = false;
        // Set once the server has written the delayed heartbeat answer, so the checks below run
        // after the store could have received it.
        connect(m_server.get(), &CommunityTestServer::answerWritten, this, [&](Endpoint endpoint) {
            if (endpoint == Endpoint::heartbeat)
                answered = true;
        });
        ChangeRecorder recorder(*store);
        store->enterForeground();
        QCoro::waitFor(store->restoreSession());
        QTRY_VERIFY_WITH_TIMEOUT(answered, WaitLimits::hangMilliseconds);
        // Gives the store 300 ms more to handle the late answer before checking that nothing was
        // taken from it.
        QTest::qWait(300);
        QVERIFY(!store->isSignedIn());
        QCOMPARE(store->activeSeconds(), 0);
        QCOMPARE(store->leaseVersion(), 0);
        // The restore's two stores and the reset, nothing from the answer.
        QCOMPARE(recorder.names.count(QStringLiteral("activeSeconds")), 0);
        // The account is published twice, once when the restore sets it and once when signOut
        // clears it.
        QCOMPARE(recorder.names.count(QStringLiteral("account")), 2);
        QCOMPARE(m_server->requests(Endpoint::heartbeat).size(), 1);
        QCOMPARE(m_server->requests(Endpoint::logout).size(), 1);
    }

    void stopWithoutTokenOrForegroundSendsNothing()
    {
        {
            // Signed in but never in the foreground: neither enterBackground nor stopAccruing
            // sends a stop request.
            auto store = signedInStore();
            store->enterBackground(); // never marked foreground
            store->stopAccruing(false);
        }
        {
            // In the foreground but with no token and no restore: leaving the foreground queues
            // nothing.
            CommunityTokenStore(m_service).deleteToken();
            auto store = makeStore();
            store->enterForeground();
            store->enterBackground();
            QCOMPARE(store->pendingStopRequests(), 0);
        }
        // Both stores are destroyed by the time of this wait, which leaves 100 ms for any stray
        // stop request to reach the server.
        QTest::qWait(100);
        QVERIFY(m_server->requests(Endpoint::heartbeatStop).isEmpty());
    }

    void unauthorizedAnswers_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<bool>("clears");
        QTest::addColumn<QString>("text");
        // Every row answers its endpoint with 401 login_required. Only the leaderboard keeps the
        // session and shows its failure text; the others clear session, token and item and leave
        // no text.
        QTest::newRow("leaderboard") << Operation::leaderboard << Endpoint::leaderboard << false
                                     << CommunityAccountStore::leaderboardFailedText();
        QTest::newRow("profile") << Operation::profile << Endpoint::updateProfile << true << QString();
        QTest::newRow("poker status") << Operation::pokerStatus << Endpoint::pokerStatus << true << QString();
        QTest::newRow("settlement") << Operation::settlement << Endpoint::pokerSettle << true << QString();
        QTest::newRow("card status") << Operation::shuihuStatus << Endpoint::shuihuStatus << true << QString();
        QTest::newRow("draw") << Operation::draw << Endpoint::shuihuDraw << true << QString();
    }

    void unauthorizedAnswers()
    {
        QFETCH(Operation, operation);
        QFETCH(Endpoint, endpoint);
        QFETCH(bool, clears);
        QFETCH(QString, text);
        auto store = signedInStore();
        m_server->setFault(endpoint, Fault::error(401, QStringLiteral("login_required")));

        // Set only by settlement and draw, the two calls that return an error value instead of
        // recording the failure in the store.
        std::optional<CommunityCallError> thrown;
        switch (operation) {
        case Operation::leaderboard: QCoro::waitFor(store->refreshLeaderboard()); break;
        case Operation::profile: QCoro::waitFor(store->updateProfile(QStringLiteral("New"), true)); break;
        case Operation::pokerStatus: QCoro::waitFor(store->refreshPokerStatus()); break;
        case Operation::shuihuStatus: QCoro::waitFor(store->refreshShuihuStatus()); break;
        case Operation::settlement: {
            const auto result = QCoro::waitFor(store->settlePokerHand(QStringLiteral("hand-1"), 10));
            QVERIFY(!result);
            thrown = result.error();
            break;
        }
        case Operation::draw: {
            const auto result = QCoro::waitFor(store->drawShuihuCard(QStringLiteral("req-1")));
            QVERIFY(!result);
            thrown = result.error();
            break;
        }
        }
        QCOMPARE(m_server->requests(endpoint).size(), 1);
        QCOMPARE(store->isSignedIn(), !clears);
        QCOMPARE(store->token().has_value(), !clears);
        QCOMPARE(hasItem(), !clears);
        QVERIFY(!store->isPokerSyncing());
        QVERIFY(!store->isShuihuSyncing());
        // value_or(QString()) turns a missing text into an empty string, so rows that expect no
        // text compare with QString().
        QCOMPARE(store->errorText().value_or(QString()), text);
        if (thrown) {
            // The error must be the server's 401 as received, not a cancellation.
            QVERIFY(!isCancellation(*thrown));
            QCOMPARE(serviceError(*thrown),
                     std::optional(CommunityServiceError::server(401, QStringLiteral("login_required"))));
        }
    }

    void callsWithoutToken()
    {
        CommunityTokenStore(m_service).deleteToken();
        auto store = makeStore();
        // Without a token these three calls send nothing and publish nothing; the recorder is
        // created only after them, but the final check on requests covers them too.
        QCoro::waitFor(store->refreshPokerStatus());
        QCoro::waitFor(store->refreshShuihuStatus());
        QCoro::waitFor(store->updateProfile(QStringLiteral("x"), false));
        ChangeRecorder recorder(*store);
        const auto settled = QCoro::waitFor(store->settlePokerHand(QStringLiteral("h"), 5));
        const auto drawn = QCoro::waitFor(store->drawShuihuCard(QStringLiteral("r")));
        // Without a token, settlement and draw fail with this 401 error without ever contacting
        // the server.
        const auto loginRequired = CommunityServiceError::server(401, QStringLiteral("login_required"));
        QVERIFY(!settled && !drawn);
        QCOMPARE(serviceError(settled.error()), std::optional(loginRequired));
        QCOMPARE(serviceError(drawn.error()), std::optional(loginRequired));
        QVERIFY(recorder.names.isEmpty());
        QVERIFY(!store->errorText());
        QVERIFY(m_server->requests().isEmpty());
    }

    void receiptForAChangedSessionIsCancelled_data()
    {
        QTest::addColumn<bool>("draw");
        QTest::addColumn<bool>("signOut");
        // Each row pairs a call with the way the session changes while that call's answer is
        // delayed: by signOut, or by stopAccruing(false).
        QTest::newRow("settlement, sign-out") << false << true;
        QTest::newRow("settlement, stop") << false << false;
        QTest::newRow("draw, sign-out") << true << true;
        QTest::newRow("draw, stop") << true << false;
    }

    void receiptForAChangedSessionIsCancelled()
    {
        QFETCH(bool, draw);
        QFETCH(bool, signOut);
        auto store = signedInStore();
        const Endpoint endpoint = draw ? Endpoint::shuihuDraw : Endpoint::pokerSettle;
        m_server->setFault(endpoint, Fault::delay(400));
        // Changes the session once the server has received the call, so the receipt, delayed 400
        // ms, answers a session that no longer exists.
        connect(m_server.get(), &CommunityTestServer::requestReceived, store.get(), [&](Endpoint received) {
            if (received != endpoint)
                return;
            if (signOut)
                store->signOut();
            else
                store->stopAccruing(false);
        });

        std::optional<CommunityCallError> error;
        if (draw) {
            const auto result = QCoro::waitFor(store->drawShuihuCard(QStringLiteral("0b6c4c1e-1")));
            QVERIFY(!result);
            error = result.error();
        } else {
            const auto result = QCoro::waitFor(store->settlePokerHand(QStringLiteral("hand-9"), 120));
            QVERIFY(!result);
            error = result.error();
        }
        // The receipt is dropped: the caller gets a cancellation rather than a server error, and
        // the store shows the call's failure text.
        QVERIFY(isCancellation(*error));
        QVERIFY(!serviceError(*error));
        QCOMPARE(*store->errorText(),
                 draw ? CommunityAccountStore::drawFailedText() : CommunityAccountStore::settlementFailedText());
        QVERIFY(!store->isPokerSyncing());
        QVERIFY(!store->isShuihuSyncing());
        // No status is built from the dropped receipt, and when only accruing stopped, the balance
        // stays at 5000.
        QVERIFY(!store->pokerStatus());
        QVERIFY(!store->shuihuStatus());
        QCOMPARE(store->isSignedIn(), !signOut);
        if (!signOut)
            QCOMPARE(store->account()->pointsBalance, 5000);
    }

    void settlementReceipt()
    {
        auto store = signedInStore();
        // A single leaderboard failure leaves an error text, so the receipt's clearing of it shows
        // up in the recorder.
        m_server->setFault(Endpoint::leaderboard, Fault::error(500, QStringLiteral("x")).times(1));
        QCoro::waitFor(store->refreshLeaderboard());
        QVERIFY(store->errorText());

        ChangeRecorder recorder(*store);
        // A delta of -800 on 5000 gives 4200, both in the receipt and in the store's account and
        // poker status.
        const auto result = QCoro::waitFor(store->settlePokerHand(QStringLiteral("hand-1"), -800));
        QVERIFY(result);
        QCOMPARE(result->handId, QStringLiteral("hand-1"));
        QCOMPARE(result->appliedDelta, -800);
        QCOMPARE(result->pointsBalance, 4200);
        QCOMPARE(store->account()->pointsBalance, 4200);
        QCOMPARE(store->pokerStatus()->pointsBalance, 4200);
        QCOMPARE(store->pokerStatus()->dailyRemaining, result->dailyRemaining);
        QCOMPARE(store->pokerStatus()->dayKey, result->dayKey);
        QVERIFY(!store->errorText());
        QVERIFY(!store->isPokerSyncing());
        const QStringList expected{QStringLiteral("isPokerSyncing"), QStringLiteral("account"),
                                   QStringLiteral("pokerStatus"), QStringLiteral("isPokerSyncing"),
                                   QStringLiteral("errorText")};
        // Two publications: isPokerSyncing alone when syncing begins, then account, pokerStatus,
        // isPokerSyncing and errorText together when the receipt is taken.
        QCOMPARE(recorder.names, expected);
        // The idempotency key is built from the hand id under the fixed prefix.
        QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), QByteArray("quenfold-poker-hand-1"));
    }

    void settlementAndDrawFailures_data()
    {
        QTest::addColumn<bool>("draw");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("clears");
        QTest::newRow("settlement invalid_hand_delta")
            << false << Fault::error(400, QStringLiteral("invalid_hand_delta")) << false;
        // Only 403 and session_expired end the session; the other codes keep it and show the
        // failure text.
        QTest::newRow("settlement 403") << false << Fault::error(403, QStringLiteral("nope")) << true;
        QTest::newRow("draw daily_draw_limit")
            << true << Fault::error(429, QStringLiteral("daily_draw_limit")) << false;
        QTest::newRow("draw insufficient_points")
            << true << Fault::error(400, QStringLiteral("insufficient_points")) << false;
        QTest::newRow("draw session_expired") << true << Fault::error(400, QStringLiteral("session_expired")) << true;
    }

    void settlementAndDrawFailures()
    {
        QFETCH(bool, draw);
        QFETCH(Fault, fault);
        QFETCH(bool, clears);
        auto store = signedInStore();
        m_server->setFault(draw ? Endpoint::shuihuDraw : Endpoint::pokerSettle, fault);
        // The expected error comes from the fault's status and the "error" member of its JSON
        // body, for example 429 with daily_draw_limit.
        const auto expectedError = CommunityServiceError::server(
            fault.status, QJsonDocument::fromJson(fault.body).object().value(QStringLiteral("error")).toString());
        std::optional<CommunityCallError> error;
        if (draw) {
            const auto result = QCoro::waitFor(store->drawShuihuCard(QStringLiteral("r1")));
            QVERIFY(!result);
            error = result.error();
        } else {
            const auto result = QCoro::waitFor(store->settlePokerHand(QStringLiteral("h1"), -99999));
            QVERIFY(!result);
            error = result.error();
        }
        QCOMPARE(serviceError(*error), std::optional(expectedError));
        QCOMPARE(store->isSignedIn(), !clears);
        QCOMPARE(hasItem(), !clears);
        QVERIFY(!store->isPokerSyncing());
        QVERIFY(!store->isShuihuSyncing());
        if (clears)
            QVERIFY(!store->errorText()); // a reset keeps the text as it was
        else
            QCOMPARE(*store->errorText(),
                     draw ? CommunityAccountStore::drawFailedText() : CommunityAccountStore::settlementFailedText());
    }

    void drawReceiptReplacesTheAlbumStatus()
    {
        // The server hands out card 7 on the next draw.
        m_server->nextCards = {7};
        auto store = signedInStore();
        QCoro::waitFor(store->refreshShuihuStatus());
        QVERIFY(store->shuihuStatus());
        QCOMPARE(store->shuihuStatus()->collection.size(), 0);
        const auto result = QCoro::waitFor(store->drawShuihuCard(QStringLiteral("9d7e")));
        QVERIFY(result);
        QCOMPARE(result->cardId, 7);
        QVERIFY(result->isNew);
        // The draw takes 5000 down to 4000, in both the account and the album status, and the
        // collection now holds one copy of card 7.
        QCOMPARE(store->account()->pointsBalance, 4000);
        QCOMPARE(store->shuihuStatus()->pointsBalance, 4000);
        QCOMPARE(store->shuihuStatus()->drawsUsed, 1);
        QCOMPARE(store->shuihuStatus()->collection, (QList<ShuihuCollectionEntry>{{7, 1}}));
        QCOMPARE(store->shuihuStatus()->uniqueCount, 1);
        QVERIFY(!store->isShuihuSyncing());
        // The key is built from the request id under the draw's fixed prefix.
        QCOMPARE(m_server->lastRequest().header("Idempotency-Key"), QByteArray("pellmarch-shuihu-9d7e"));
    }

    void statusRefreshes()
    {
        auto store = signedInStore();
        // Fails once with 502, leaving shuihuStatusFailedText while the session stays signed in.
        m_server->setFault(Endpoint::shuihuStatus, Fault::error(502, QStringLiteral("bad_gateway")).times(1));
        QCoro::waitFor(store->refreshShuihuStatus());
        QCOMPARE(*store->errorText(), CommunityAccountStore::shuihuStatusFailedText());
        QVERIFY(store->isSignedIn());

        // An accepted poker status leaves the earlier text; an album status clears it.
        QCoro::waitFor(store->refreshPokerStatus());
        QVERIFY(store->pokerStatus());
        QCOMPARE(store->pokerStatus()->dailyLimit, 7500);
        // An accepted poker status does not touch the text; the accepted album status below clears
        // it.
        QCOMPARE(*store->errorText(), CommunityAccountStore::shuihuStatusFailedText());
        QCoro::waitFor(store->refreshShuihuStatus());
        QVERIFY(store->shuihuStatus());
        QVERIFY(!store->errorText());

        // A status answered for a changed session is dropped.
        m_server->setFault(Endpoint::pokerStatus, Fault::delay(300));
        auto account = *m_server->account(QStringLiteral("u1"));
        account.pointsBalance = 1;
        // The server's balance becomes 1, so if the delayed status were taken, the store would
        // show it.
        m_server->updateAccount(account);
        auto refresh = store->refreshPokerStatus();
        // The syncing flag is set before the call first suspends, so it is already true when the
        // unawaited task is returned.
        QVERIFY(store->isPokerSyncing());
        store->stopAccruing(false);
        QCoro::waitFor(std::move(refresh));
        QVERIFY(!store->isPokerSyncing());
        // stopAccruing counts as a change of session, so the answer is dropped and both balances
        // stay at 5000.
        QCOMPARE(store->pokerStatus()->pointsBalance, 5000);
        QCOMPARE(store->account()->pointsBalance, 5000);
    }

    void profileAndLeaderboard()
    {
        // A second account with 9000 points ranks above u1.
        m_server->addAccount(person(QStringLiteral("u2"), QStringLiteral("Mo"), 9000));
        auto store = signedInStore();
        // With true, the update is followed by a leaderboard request, as the last request checked
        // below shows.
        QCoro::waitFor(store->updateProfile(QStringLiteral("Lin Two"), true));
        QCOMPARE(store->account()->nickname, QStringLiteral("Lin Two"));
        QCOMPARE(store->leaderboard().size(), 2);
        QCOMPARE(store->leaderboard().first().nickname, QStringLiteral("Mo"));
        QVERIFY(store->currentRank());
        // u1 is second of two and is marked as the current user.
        QCOMPARE(store->currentRank()->rank, 2);
        QVERIFY(store->currentRank()->isCurrentUser);
        QCOMPARE(m_server->lastRequest().endpoint, Endpoint::leaderboard);
        QCOMPARE(m_server->lastRequest().header("Authorization"), "Bearer " + m_token.toUtf8());

        m_server->setFault(Endpoint::updateProfile, Fault::error(400, QStringLiteral("invalid_nickname")));
        // The rejected update shows profileFailedText but keeps the session.
        QCoro::waitFor(store->updateProfile(QString(), true));
        QCOMPARE(*store->errorText(), CommunityAccountStore::profileFailedText());
        QVERIFY(store->isSignedIn());
    }

    void answersAfterTheStoreIsGoneAreDropped()
    {
        // Both answers are delayed 300 ms so that the store can be destroyed while they are in
        // flight.
        m_server->setFault(Endpoint::pokerSettle, Fault::delay(300));
        m_server->setFault(Endpoint::leaderboard, Fault::delay(300));
        auto store = signedInStore();
        auto leaderboard = store->refreshLeaderboard();
        auto settlement = store->settlePokerHand(QStringLiteral("h"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(Endpoint::pokerSettle).size(), 1, WaitLimits::hangMilliseconds);
        // Destroying the store ends the pending settlement with a cancellation; the leaderboard
        // task still runs to completion.
        store.reset();
        const auto result = QCoro::waitFor(std::move(settlement));
        QVERIFY(!result);
        QVERIFY(isCancellation(result.error()));
        QCoro::waitFor(std::move(leaderboard));
    }

    void startUpAndStopWithAStoredToken()
    {
        auto store = makeStore(60000ms);
        // Marks the foreground and starts the restore as a separate task, so no request has
        // reached the server when this returns.
        startCommunitySession(*store);
        QVERIFY(store->isForeground());
        // The restore runs as its own task: start-up has returned before it.
        QVERIFY(m_server->requests().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(store->isSignedIn(), WaitLimits::hangMilliseconds);
        // A 60 s interval allows just one beat during the test; its answer brings the lease to 1.
        QTRY_VERIFY_WITH_TIMEOUT(store->leaseVersion() == 1, WaitLimits::hangMilliseconds);
        QVERIFY(store->isAccruing());
        QCOMPARE(m_server->requests(Endpoint::heartbeat).size(), 1);

        // The stop request is on the wire and answered by the time stop returns.
        m_server->setFault(Endpoint::heartbeatStop, Fault::delay(300));
        // With the stop answer delayed 300 ms, stopCommunitySession still returns with nothing
        // pending, so it waited for the answer. The request carried lease 1.
        stopCommunitySession(*store);
        QVERIFY(!store->isForeground());
        QCOMPARE(store->pendingStopRequests(), 0);
        const auto stops = m_server->requests(Endpoint::heartbeatStop);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(leaseOf(stops.first()), std::optional<qint64>(1));
    }

    void stopWaitsAtMostTheGivenTime()
    {
        auto store = makeStore(60000ms);
        store->enterForeground();
        QCoro::waitFor(store->restoreSession());
        // The stop answer is delayed 6 s, much longer than the 1000 ms stop limit.
        m_server->setFault(Endpoint::heartbeatStop, Fault::delay(6000));
        QElapsedTimer clock;
        clock.start();
        stopCommunitySession(*store, 1000ms);
        const qint64 elapsed = clock.elapsed();
        // Allows 100 ms of slack below the 1000 ms limit.
        QVERIFY2(elapsed >= 900, qPrintable(QString::number(elapsed)));
        // The wait ended before the answer (its timer fires first however
        // loaded the machine is): the request is still pending.
        QCOMPARE(store->pendingStopRequests(), 1);
        QCOMPARE(m_server->requests(Endpoint::heartbeatStop).size(), 1);
    }
};

// Runs the test class under a QCoreApplication, which supplies the event loop that the waits and
// signals need.
TAMBREL_TEST_MAIN(TestCommunityAccountStore, QCoreApplication)
#include "tst_communityaccountstore.moc"
