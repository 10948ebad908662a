/*
 * Tests CommunityMessageStore against a local CommunityTestServer and a private keyring that holds
 * the session token. Before each test, init starts a fresh server with account "u1", stores its
 * token under a new keyring service and clears the persisted blocked authors; cleanup deletes the
 * token and stops the server. Each test first builds a CommunityAccountStore aimed at that server
 * and service, then one or more message stores on it, so the account store outlives them.
 * QCoro::waitFor runs each coroutine to its end. Per-endpoint faults inject error answers, raw
 * bodies or delays, and the server's request log shows what the store sent.
 */
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"

#include "CommunityTestServer.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "system/Settings.h"
#include "system/WallClock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;

// Lets Fault travel through a QTest data column, as failedPosts_data needs.
Q_DECLARE_METATYPE(CommunityTestServer::Fault)

namespace {

// Builds a server-side account with the given id and balance; the nickname is the same for every
// account.
CommunityTestServer::Account person(const QString &id, qint64 pointsBalance)
{
    CommunityTestServer::Account account;
    account.id = id;
    account.nickname = QStringLiteral("Lin");
    account.pointsBalance = pointsBalance;
    return account;
}

// Times are offsets from the current UTC time at the call: a negative createdOffsetSeconds lies in
// the past, and the default expiry is one hour ahead, so passing -1 gives a post that has already
// expired. Every post is in room "quenfold", which postSendsThePreparedText shows is the room the
// store posts to.
CommunityMessage message(const QString &id, const QString &author, qint64 createdOffsetSeconds,
                         qint64 expiresOffsetSeconds = 3600)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CommunityMessage m;
    m.id = id;
    m.roomId = QStringLiteral("quenfold");
    m.nickname = QStringLiteral("N-") + id;
    m.text = QStringLiteral("text ") + id;
    m.createdAt = now.addSecs(createdOffsetSeconds);
    m.expiresAt = now.addSecs(expiresOffsetSeconds);
    m.authorKey = author;
    return m;
}

// Keeps the list order, so comparisons of the result also check sorting.
QStringList ids(const QList<CommunityMessage> &messages)
{
    QStringList out;
    for (const CommunityMessage &m : messages)
        out.append(m.id);
    return out;
}

} // namespace

// Runs against a real gnome-keyring in a private D-Bus session (CTest starts it
// through run-with-keyring.sh) and the local community test service.
class TestCommunityMessageStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // A fresh keyring service name for each test, so no token is left over from an earlier test.
    QString m_service;
    // The bearer token the server issued for "u1", which postSendsThePreparedText expects in the
    // Authorization header.
    QString m_token;

    // The store is signed out until restoreSession reads the token from m_service.
    std::unique_ptr<CommunityAccountStore> makeAccountStore()
    {
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = m_service;
        return std::make_unique<CommunityAccountStore>(configuration);
    }

    // Sets the balance on the server before restoring, so the restored session carries that
    // balance.
    std::unique_ptr<CommunityAccountStore> signedIn(qint64 pointsBalance = 500)
    {
        m_server->updateAccount(person(QStringLiteral("u1"), pointsBalance));
        auto store = makeAccountStore();
        QCoro::waitFor(store->restoreSession());
        return store;
    }

private slots:
    // Stops the run unless a private keyring is present, so the user's own keyring is never
    // touched.
    void initTestCase() { TAMBREL_REQUIRE_PRIVATE_KEYRING(); }

    void init()
    {
        // Blocked authors persist in Settings, so without this the author blocked in
        // refreshAndVisibleMessages would stay blocked in every later test.
        Settings::instance().remove(CommunityMessageStore::blockedAuthorsKey());
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        // The default balance; signedIn overwrites it through updateAccount.
        m_token = m_server->addAccount(person(QStringLiteral("u1"), 500));
        m_service = newKeyringService(QStringLiteral("tambrel.test.messagestore"));
        // Puts the token where the account store's restoreSession looks for it.
        QVERIFY(storeKeyringSecret(m_service, m_token.toUtf8()));
    }

    void cleanup()
    {
        // Removes the token, so the keyring keeps no item of this test.
        CommunityTokenStore(m_service).deleteToken();
        m_server.reset();
    }

    // Checks that the first store generates a lowercase UUID and saves it in Settings, that a
    // later store reuses it, and that a stored value is taken without being checked against the
    // UUID form.
    void clientIdentifier()
    {
        // Without a stored value, the store has to generate one.
        Settings::instance().remove(CommunityMessageStore::clientIdentifierKey());
        auto account = makeAccountStore();
        QString first;
        {
            CommunityMessageStore store(*account);
            first = store.clientIdentifier();
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                        .match(first)
                        .hasMatch());
            QCOMPARE(Settings::instance().stringValue(CommunityMessageStore::clientIdentifierKey()), first);
        }
        CommunityMessageStore again(*account);
        QCOMPARE(again.clientIdentifier(), first);

        // A stored value is used as it is.
        Settings::instance().setValue(CommunityMessageStore::clientIdentifierKey(), QStringLiteral("Not-A-UUID"));
        CommunityMessageStore kept(*account);
        QCOMPARE(kept.clientIdentifier(), QStringLiteral("Not-A-UUID"));
    }

    // Six posts go to the server, one of them in another room. messages() then holds the five room
    // posts, including the expired one and the blocked author's one. visibleMessages drops both
    // and sorts newest first: "new" (-100 s), "mid" (-200 s), "old" (-300 s).
    void refreshAndVisibleMessages()
    {
        auto account = makeAccountStore();
        m_server->addMessage(message(QStringLiteral("old"), QStringLiteral("a"), -300));
        m_server->addMessage(message(QStringLiteral("new"), QStringLiteral("a"), -100));
        m_server->addMessage(message(QStringLiteral("mid"), QStringLiteral("b"), -200));
        m_server->addMessage(message(QStringLiteral("expired"), QStringLiteral("a"), -50, -1));
        m_server->addMessage(message(QStringLiteral("blocked"), QStringLiteral("spammer"), -10));
        CommunityMessage otherRoom = message(QStringLiteral("elsewhere"), QStringLiteral("a"), -5);
        otherRoom.roomId = QStringLiteral("other");
        m_server->addMessage(otherRoom);

        CommunityMessageStore store(*account);
        store.blockAuthor(QStringLiteral("spammer"));
        QSignalSpy messagesChanged(&store, &CommunityMessageStore::messagesChanged);
        QSignalSpy feedbackChanged(&store, &CommunityMessageStore::feedbackChanged);
        QCoro::waitFor(store.refresh());
        // A second refresh with the same answer must not raise messagesChanged again.
        QCOMPARE(messagesChanged.size(), 1);
        // The same answer again changes nothing, and no feedback was shown or cleared.
        QCoro::waitFor(store.refresh());
        QCOMPARE(messagesChanged.size(), 1);
        QCOMPARE(feedbackChanged.size(), 0);
        QVERIFY(!store.isLoading());
        QVERIFY(!store.feedback());
        QCOMPARE(store.messages().size(), 5);
        QCOMPARE(ids(store.visibleMessages()),
                 (QStringList{QStringLiteral("new"), QStringLiteral("mid"), QStringLiteral("old")}));
        // A signed-out refresh sends no Authorization header.
        QVERIFY(m_server->lastRequest().header("Authorization").isEmpty());

        // Blocked in a store made anew too.
        CommunityMessageStore next(*account);
        QVERIFY(next.blockedAuthors().contains(QStringLiteral("spammer")));

        // A failed refresh keeps the posts; a 401 does not touch the session.
        auto signedInAccount = signedIn();
        CommunityMessageStore room(*signedInAccount);
        QCoro::waitFor(room.refresh());
        m_server->setFault(Endpoint::messages, Fault::error(401, QStringLiteral("login_required")));
        QCoro::waitFor(room.refresh());
        QCOMPARE(room.messages().size(), 5);
        QCOMPARE(room.feedback(), std::optional<QString>(CommunityMessageStore::refreshFailedText()));
        QVERIFY(signedInAccount->isSignedIn());
        QVERIFY(CommunityTokenStore(m_service).readToken().value().has_value());
    }

    // A post leaves the room when the clock passes its expiry, without a refresh.
    void postsExpireAsTimeMoves()
    {
        // The store reads time from this manual clock, so the expiries of 60 s and 600 s are
        // crossed by advance() alone. Newest first gives "short" (-10 s) before "long" (-20 s),
        // and after 120 s only "long" is left.
        ManualWallClock clock(QDateTime::currentDateTimeUtc());
        m_server->addMessage(message(QStringLiteral("short"), QStringLiteral("a"), -10, 60));
        m_server->addMessage(message(QStringLiteral("long"), QStringLiteral("a"), -20, 600));
        auto account = makeAccountStore();
        CommunityMessageStore store(*account);
        QCoro::waitFor(store.refresh());
        QCOMPARE(ids(store.visibleMessages()), (QStringList{QStringLiteral("short"), QStringLiteral("long")}));
        clock.advance(std::chrono::seconds(120));
        QCOMPARE(ids(store.visibleMessages()), QStringList{QStringLiteral("long")});
        clock.advance(std::chrono::hours(1));
        QVERIFY(store.visibleMessages().isEmpty());
    }

    // All three posts get the same createdAt, so the order x, y, z can come only from the order in
    // which the service returned them.
    void equalTimesKeepTheServiceOrder()
    {
        auto account = makeAccountStore();
        const CommunityMessage first = message(QStringLiteral("x"), QStringLiteral("a"), -100);
        CommunityMessage second = message(QStringLiteral("y"), QStringLiteral("a"), 0);
        // y and z are built with offset 0, which would make them newer than x; this line gives
        // them x's time.
        second.createdAt = first.createdAt;
        CommunityMessage third = second;
        third.id = QStringLiteral("z");
        m_server->addMessage(first);
        m_server->addMessage(second);
        m_server->addMessage(third);
        CommunityMessageStore store(*account);
        QCoro::waitFor(store.refresh());
        QCOMPARE(ids(store.visibleMessages()),
                 (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}));
    }

    // Checks that an empty key is ignored without a signal and that a repeated key is stored once.
    // Settings keep the keys sorted, "a" before "b", whatever the order in which they were
    // blocked.
    void blockAuthorStoresSortedKeys()
    {
        auto account = makeAccountStore();
        CommunityMessageStore store(*account);
        QSignalSpy spy(&store, &CommunityMessageStore::blockedAuthorsChanged);
        store.blockAuthor(QString());
        QCOMPARE(spy.size(), 0);
        store.blockAuthor(QStringLiteral("b"));
        store.blockAuthor(QStringLiteral("a"));
        store.blockAuthor(QStringLiteral("b"));
        QCOMPARE(Settings::instance().stringListValue(CommunityMessageStore::blockedAuthorsKey()),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(store.blockedAuthors().size(), 2);
    }

    // Each row trims surrounding whitespace and cuts to 200 user-visible characters.
    void preparedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The family emoji is several code points joined into one character, so 201 of them must
        // become 200, not a cut inside one.
        const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
        // A flag is a pair of code points that counts as one character.
        const QString flag = QString::fromUtf8("🇨🇳");
        // "e" followed by a combining acute accent is one character of two code points.
        const QString combined = QStringLiteral("e\u0301");
        // Text that is only whitespace becomes an empty string.
        QTest::newRow("blank") << QStringLiteral(" \n\t \r\n ") << QString();
        // The trailing space and line break are trimmed before the cut, leaving 200 of the 201
        // letters.
        QTest::newRow("201 characters") << (QStringLiteral("  ") + QString(201, QLatin1Char('a'))
                                            + QStringLiteral(" \n"))
                                        << QString(200, QLatin1Char('a'));
        QTest::newRow("250 characters") << (QStringLiteral("\n ") + QString(250, QLatin1Char('b'))
                                            + QStringLiteral(" "))
                                        << QString(200, QLatin1Char('b'));
        QTest::newRow("joined emoji") << family.repeated(201) << family.repeated(200);
        QTest::newRow("flags") << flag.repeated(205) << flag.repeated(200);
        QTest::newRow("combining marks") << combined.repeated(230) << combined.repeated(200);
        // Short text only loses the outer spaces; the full-width comma inside stays.
        QTest::newRow("Chinese, short") << QStringLiteral("  你好，世界  ") << QStringLiteral("你好，世界");
    }

    void preparedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CommunityMessageStore::preparedPostText(text), expected);
    }

    // 203 families with two leading spaces must reach the server as 200 families. The request also
    // carries the room id, a 36-character UUID-form Idempotency-Key and the account's bearer
    // token.
    void postSendsThePreparedText()
    {
        auto account = signedIn();
        CommunityMessageStore store(*account);
        const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
        QVERIFY(QCoro::waitFor(store.post(QStringLiteral("  ") + family.repeated(203))));
        const auto posts = m_server->requests(Endpoint::postMessage);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().json().value(QStringLiteral("text")).toString(), family.repeated(200));
        QCOMPARE(posts.first().json().value(QStringLiteral("roomId")).toString(), QStringLiteral("quenfold"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$"))
                    .match(QString::fromLatin1(posts.first().header("Idempotency-Key")))
                    .hasMatch());
        QCOMPARE(posts.first().header("Authorization"), "Bearer " + m_token.toUtf8());
    }

    // Each row is refused before any request: a blank post gives no feedback, a signed-out post
    // asks for sign-in, and a balance of 2 points gives the post-cost text.
    void refusedPosts_data()
    {
        QTest::addColumn<bool>("signedInFirst");
        QTest::addColumn<qint64>("points");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("blank") << true << qint64(500) << QStringLiteral("  \n ") << QString();
        QTest::newRow("signed out") << false << qint64(500) << QStringLiteral("hi")
                                    << CommunityMessageStore::signInToPostText();
        QTest::newRow("2 points") << true << qint64(2) << QStringLiteral("hi") << CommunityMessageStore::postCostText();
    }

    void refusedPosts()
    {
        QFETCH(bool, signedInFirst);
        QFETCH(qint64, points);
        QFETCH(QString, text);
        QFETCH(QString, feedback);
        // signInToPostText needs an account store that never restored its session.
        auto account = signedInFirst ? signedIn(points) : makeAccountStore();
        CommunityMessageStore store(*account);
        QSignalSpy posting(&store, &CommunityMessageStore::isPostingChanged);
        QVERIFY(!QCoro::waitFor(store.post(text)));
        QCOMPARE(store.feedback().value_or(QString()), feedback);
        // A refused post never enters the posting state, so isPostingChanged is not emitted.
        QCOMPARE(posting.size(), 0);
        QVERIFY(m_server->requests(Endpoint::postMessage).isEmpty());
    }

    // A balance of 3 is enough and ends at 0. isPostingChanged fires twice, once entering and once
    // leaving the posting state. The post is in the list afterwards, and the server's last request
    // is the refresh that follows the post.
    void acceptedPostWithThreePoints()
    {
        auto account = signedIn(3);
        CommunityMessageStore store(*account);
        QSignalSpy posting(&store, &CommunityMessageStore::isPostingChanged);
        QVERIFY(QCoro::waitFor(store.post(QStringLiteral("first post"))));
        QCOMPARE(account->account()->pointsBalance, 0);
        QVERIFY(!store.isPosting());
        QCOMPARE(posting.size(), 2);
        QVERIFY(!store.feedback());
        QCOMPARE(store.messages().size(), 1);
        QCOMPARE(store.messages().first().text, QStringLiteral("first post"));
        // The refresh after the post went out.
        QCOMPARE(m_server->lastRequest().endpoint, Endpoint::messages);
    }

    // The server hands the new post the id "message-1", which an older post already has, and the
    // refresh after the post fails. The list still holds "message-1" once, at the front, with the
    // new text "again", and the failed refresh shows its feedback.
    void acceptedPostIsListedOnceAtTheFront()
    {
        auto account = signedIn();
        m_server->addMessage(message(QStringLiteral("message-1"), QStringLiteral("someone"), -500));
        m_server->addMessage(message(QStringLiteral("other"), QStringLiteral("someone"), -400));
        CommunityMessageStore store(*account);
        QCoro::waitFor(store.refresh());
        // The server names the new post "message-1" too; the refresh after it fails.
        m_server->setFault(Endpoint::messages, Fault::error(500, QStringLiteral("down")));
        QVERIFY(QCoro::waitFor(store.post(QStringLiteral("again"))));
        QCOMPARE(ids(store.messages()), (QStringList{QStringLiteral("message-1"), QStringLiteral("other")}));
        QCOMPARE(store.messages().first().text, QStringLiteral("again"));
        QCOMPARE(store.feedback(), std::optional<QString>(CommunityMessageStore::refreshFailedText()));
        QVERIFY(!store.isPosting());
    }

    // Maps server answers to feedback: "cooldown" gives the same text under 429 and 400, and a 401
    // gives only the generic failure. A 200 answer with no message is a failure whose text comes
    // from its "error" field if it is "cooldown", otherwise the generic text; a body that is not
    // JSON is also generic.
    void failedPosts_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("insufficient_points") << Fault::error(400, QStringLiteral("insufficient_points"))
                                             << CommunityMessageStore::insufficientPointsText();
        QTest::newRow("cooldown 429") << Fault::error(429, QStringLiteral("cooldown"))
                                      << CommunityMessageStore::cooldownText();
        QTest::newRow("cooldown 400") << Fault::error(400, QStringLiteral("cooldown"))
                                      << CommunityMessageStore::cooldownText();
        QTest::newRow("objectionable_content")
            << Fault::error(400, QStringLiteral("objectionable_content")) << CommunityMessageStore::objectionableText();
        QTest::newRow("other code") << Fault::error(400, QStringLiteral("empty_message"))
                                    << CommunityMessageStore::postFailedText();
        QTest::newRow("401") << Fault::error(401, QStringLiteral("login_required"))
                             << CommunityMessageStore::postFailedText();
        QTest::newRow("no message, no error") << Fault::withBody(200, "{}") << CommunityMessageStore::postFailedText();
        QTest::newRow("no message, cooldown")
            << Fault::withBody(200, R"({"error":"cooldown"})") << CommunityMessageStore::cooldownText();
        QTest::newRow("not JSON") << Fault::withBody(200, "<html/>", "text/html")
                                  << CommunityMessageStore::postFailedText();
    }

    // After any failed post the balance stays at 500, no post is listed, and the session and
    // keyring token are kept.
    void failedPosts()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, feedback);
        auto account = signedIn();
        m_server->setFault(Endpoint::postMessage, fault);
        CommunityMessageStore store(*account);
        QVERIFY(!QCoro::waitFor(store.post(QStringLiteral("hello"))));
        QCOMPARE(store.feedback(), std::optional<QString>(feedback));
        QVERIFY(!store.isPosting());
        QVERIFY(store.messages().isEmpty());
        QCOMPARE(account->account()->pointsBalance, 500);
        // The room never ends the session.
        QVERIFY(account->isSignedIn());
        QVERIFY(CommunityTokenStore(m_service).readToken().value().has_value());
    }

    // A report carries the store's clientIdentifier as reporter and the raw value of the reason,
    // with no Authorization header, since the account store is signed out. Reporting "gone", which
    // the server never received, gives the failure text.
    void report()
    {
        auto account = makeAccountStore();
        const CommunityMessage known = message(QStringLiteral("m1"), QStringLiteral("a"), -10);
        m_server->addMessage(known);
        CommunityMessageStore store(*account);
        QCoro::waitFor(store.report(known, CommunityReportReason::personalInformation));
        QCOMPARE(store.feedback(), std::optional<QString>(CommunityMessageStore::reportSubmittedText()));
        QCOMPARE(m_server->reports().size(), 1);
        QCOMPARE(m_server->reports().first().reporterId, store.clientIdentifier());
        QCOMPARE(m_server->reports().first().reason, rawValue(CommunityReportReason::personalInformation));
        QVERIFY(m_server->lastRequest().header("Authorization").isEmpty());

        QCoro::waitFor(
            store.report(message(QStringLiteral("gone"), QStringLiteral("a"), -10), CommunityReportReason::spam));
        QCOMPARE(store.feedback(), std::optional<QString>(CommunityMessageStore::reportFailedText()));
    }

    // Both endpoints answer after 300 ms. The store is destroyed once the post request has reached
    // the server, so both answers arrive with no store left. The post then yields false, the
    // refresh still finishes, and the balance the post would have charged stays at 500.
    void answersAfterTheStoreIsGoneAreDropped()
    {
        auto account = signedIn();
        m_server->setFault(Endpoint::postMessage, Fault::delay(300));
        m_server->setFault(Endpoint::messages, Fault::delay(300));
        auto store = std::make_unique<CommunityMessageStore>(*account);
        auto refresh = store->refresh();
        auto post = store->post(QStringLiteral("late"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(Endpoint::postMessage).size(), 1, WaitLimits::hangMilliseconds);
        store.reset();
        QVERIFY(!QCoro::waitFor(std::move(post)));
        QCoro::waitFor(std::move(refresh));
        // The balance is the account store's, which is still here: the answer was dropped with the room.
        QCOMPARE(account->account()->pointsBalance, 500);
    }
};

TAMBREL_TEST_MAIN(TestCommunityMessageStore, QCoreApplication)
#include "tst_communitymessagestore.moc"
