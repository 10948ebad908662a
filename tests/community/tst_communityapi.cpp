/*
 * Tests CommunityAPI against CommunityTestServer without any widgets. The tests check how each
 * call is shaped (method, path, query, headers, JSON body, Idempotency-Key), how answers decode
 * into records, and which CommunityServiceError kind each failure becomes. They also cover the
 * answer size cap, connections closed under a call, redirects, cookies, refusal of unsafe values
 * and insecure addresses, and the error type's session-ending rule and descriptions. init gives
 * each test a fresh server holding account u1 under the token "secret-token" and message m1 in
 * room quenfold, plus a fresh API pointed at that server. run() maps an operation name to one call
 * and blocks on it with QCoro::waitFor.
 */
#include "community/client/CommunityAPI.h"
#include "community/client/CommunityJson.h"

#include "CommunityTestServer.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTask>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;
using Kind = CommunityServiceError::Kind;

// Registering these types lets them serve as QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(CommunityTestServer::Fault)
Q_DECLARE_METATYPE(CommunityTestServer::Endpoint)
Q_DECLARE_METATYPE(CommunityServiceError::Kind)

namespace {

// Anchored at both ends and limited to lowercase hexadecimal, so a key with uppercase digits or
// extra text does not match.
const QRegularExpression lowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Builds a message whose text and author id are derived from its id. The second timestamp is the
// first plus 86,400,000 ms, one day. For example, ("m1", "quenfold", 1000) gives text "text of m1"
// and author "author-m1".
CommunityMessage message(const QString &id, const QString &room, qint64 createdMs)
{
    return {id,
            room,
            QStringLiteral("Poster"),
            QStringLiteral("text of ") + id,
            QDateTime::fromMSecsSinceEpoch(createdMs, Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(createdMs + 86400000, Qt::UTC),
            QStringLiteral("author-") + id};
}

// Runs one operation to its end and returns its error, if any.
std::optional<CommunityServiceError> run(CommunityAPI &api, const QString &operation, const QString &token)
{
    // Converts a call's result into the error it carries: nothing when the result holds a value,
    // otherwise result.error().
    auto error = [](const auto &result) -> std::optional<CommunityServiceError> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    if (operation == QLatin1String("fetchAccount"))
        return error(QCoro::waitFor(api.fetchAccount(token)));
    if (operation == QLatin1String("updateProfile"))
        return error(QCoro::waitFor(api.updateProfile(token, QStringLiteral("New Name"), false)));
    // logout and stopHeartbeat give no result to inspect, so run() only waits for them and reports
    // no error.
    if (operation == QLatin1String("logout")) {
        QCoro::waitFor(api.logout(token));
        return std::nullopt;
    }
    if (operation == QLatin1String("fetchLeaderboard"))
        return error(QCoro::waitFor(api.fetchLeaderboard(token)));
    if (operation == QLatin1String("fetchLeaderboardAnonymous"))
        return error(QCoro::waitFor(api.fetchLeaderboard(std::nullopt)));
    if (operation == QLatin1String("fetchMessages"))
        return error(QCoro::waitFor(api.fetchMessages(QStringLiteral("quenfold"))));
    if (operation == QLatin1String("postMessage"))
        return error(QCoro::waitFor(api.postMessage(token, QStringLiteral("你好, room"))));
    if (operation == QLatin1String("reportMessage"))
        return error(QCoro::waitFor(api.reportMessage(message(QStringLiteral("m1"), QStringLiteral("quenfold"), 0),
                                                      CommunityReportReason::personalInformation,
                                                      QStringLiteral("reporter-1"))));
    if (operation == QLatin1String("sendHeartbeat"))
        return error(QCoro::waitFor(api.sendHeartbeat(token, 41)));
    if (operation == QLatin1String("stopHeartbeat")) {
        QCoro::waitFor(api.stopHeartbeat(token, 42));
        return std::nullopt;
    }
    if (operation == QLatin1String("fetchPokerStatus"))
        return error(QCoro::waitFor(api.fetchPokerStatus(token)));
    if (operation == QLatin1String("settlePokerHand"))
        return error(QCoro::waitFor(api.settlePokerHand(token, QStringLiteral("hand-7"), -250)));
    if (operation == QLatin1String("fetchShuihuStatus"))
        return error(QCoro::waitFor(api.fetchShuihuStatus(token)));
    if (operation == QLatin1String("drawShuihuCard"))
        return error(QCoro::waitFor(api.drawShuihuCard(token, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"))));
    // An operation name that matches no branch aborts the whole test run. This also covers an
    // endpoint missing from the hash in failures(), whose value() is an empty string.
    qFatal("unknown operation");
}

} // namespace

class TestCommunityAPI : public QObject
{
    Q_OBJECT

    CommunityTestServer *m_server = nullptr;
    CommunityAPI *m_api = nullptr;
    QString m_token;

private slots:
    void init()
    {
        // The server and API are parented to the test object but are also deleted explicitly in
        // cleanup, so every test starts with new instances.
        m_server = new CommunityTestServer(this);
        QVERIFY(m_server->start());
        CommunityTestServer::Account lin;
        lin.id = QStringLiteral("u1");
        lin.nickname = QStringLiteral("Lin");
        lin.pointsBalance = 5000;
        lin.pointsEarnedTotal = 9000;
        // The token is given explicitly so the tests can compare the Authorization header with
        // "Bearer secret-token".
        m_token = m_server->addAccount(lin, QStringLiteral("secret-token"));
        m_server->addMessage(message(QStringLiteral("m1"), QStringLiteral("quenfold"), 1000));
        m_api = new CommunityAPI(m_server->url(), this);
    }

    void cleanup()
    {
        // The API is deleted before the server it talks to.
        delete m_api;
        delete m_server;
    }

    void baseUrlAndSegments()
    {
        // The base URL is the service URL with "/markets" appended.
        QCOMPARE(m_api->baseURL().toString(), m_server->url().toString() + QStringLiteral("/markets"));
        // The user info, the query and the fragment are dropped from the base URL. A trailing
        // slash does not double: "/api/" becomes "/api/markets". endpointUrl then appends each
        // segment in order.
        CommunityAPI nested(QUrl(QStringLiteral("https://user:pw@example.org/api/?x=1#f")));
        QCOMPARE(nested.baseURL().toString(), QStringLiteral("https://example.org/api/markets"));
        QCOMPARE(nested.endpointUrl({QStringLiteral("points"), QStringLiteral("heartbeat")}).toString(),
                 QStringLiteral("https://example.org/api/markets/points/heartbeat"));
        QCOMPARE(CommunityAPI::defaultServiceUrl().scheme(), QStringLiteral("https"));
    }

    // One row per operation describes the request the server must receive. The token and
    // Idempotency-Key columns also show which calls carry them: messages and report carry no
    // token; post, heartbeat, settle and draw carry a key.
    void requestsAsReceived_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("sendsToken");
        // Compared after parsing both sides, so key order and spacing in the sent body do not
        // matter.
        QTest::addColumn<QByteArray>("body"); // compact JSON, empty for none
        QTest::addColumn<QString>("keyPattern"); // empty: no Idempotency-Key

        const QString uuid = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
        QTest::newRow("account") << "fetchAccount" << QByteArray("GET") << "/markets/account"
                                 << "" << true << QByteArray() << "";
        QTest::newRow("profile") << "updateProfile" << QByteArray("PUT") << "/markets/account/profile"
                                 << "" << true << QByteArray(R"({"leaderboardVisible":false,"nickname":"New Name"})")
                                 << "";
        QTest::newRow("logout") << "logout" << QByteArray("POST") << "/markets/auth/logout"
                                << "" << true << QByteArray() << "";
        QTest::newRow("leaderboard") << "fetchLeaderboard" << QByteArray("GET") << "/markets/leaderboard"
                                     << "" << true << QByteArray() << "";
        QTest::newRow("leaderboard without token")
            << "fetchLeaderboardAnonymous" << QByteArray("GET") << "/markets/leaderboard"
            << "" << false << QByteArray() << "";
        QTest::newRow("messages") << "fetchMessages" << QByteArray("GET") << "/markets/messages"
                                  << "room=quenfold" << false << QByteArray() << "";
        // A post's key is a bare lowercase UUID; a heartbeat's key is a UUID behind a fixed
        // prefix.
        QTest::newRow("post") << "postMessage" << QByteArray("POST") << "/markets/messages"
                              << "" << true << QByteArray(R"({"roomId":"quenfold","text":"你好, room"})")
                              << "^" + uuid + "$";
        QTest::newRow("report") << "reportMessage" << QByteArray("POST") << "/markets/messages/m1/reports"
                                << "" << false
                                << QByteArray(R"({"reason":"personal_information","reporterId":"reporter-1"})") << "";
        QTest::newRow("heartbeat") << "sendHeartbeat" << QByteArray("POST") << "/markets/points/heartbeat"
                                   << "" << true << QByteArray(R"({"leaseVersion":41})")
                                   << "^quenfold-heartbeat-" + uuid + "$";
        QTest::newRow("heartbeat stop") << "stopHeartbeat" << QByteArray("POST") << "/markets/points/heartbeat/stop"
                                        << "" << true << QByteArray(R"({"leaseVersion":42})") << "";
        QTest::newRow("poker status") << "fetchPokerStatus" << QByteArray("GET") << "/markets/points/poker"
                                      << "" << true << QByteArray() << "";
        // The settle key is built from the hand id ("hand-7" → "quenfold-poker-hand-7"), and the
        // draw key from the id passed to drawShuihuCard. Both are therefore the same for a
        // repeated call.
        QTest::newRow("settle") << "settlePokerHand" << QByteArray("POST") << "/markets/points/poker/settle"
                                << "" << true << QByteArray(R"({"delta":-250,"handId":"hand-7"})")
                                << "^quenfold-poker-hand-7$";
        QTest::newRow("card status") << "fetchShuihuStatus" << QByteArray("GET") << "/markets/points/shuihu"
                                     << "" << true << QByteArray() << "";
        QTest::newRow("draw") << "drawShuihuCard" << QByteArray("POST") << "/markets/points/shuihu/draw"
                              << "" << true << QByteArray()
                              << "^pellmarch-shuihu-0f8fad5b-d9cb-469f-a165-70867728950e$";
    }

    void requestsAsReceived()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(bool, sendsToken);
        QFETCH(QByteArray, body);
        QFETCH(QString, keyPattern);

        const std::optional<CommunityServiceError> error = run(*m_api, operation, m_token);
        // On failure, the message shows the error's description.
        QVERIFY2(!error, error ? qPrintable(error->localizedDescription()) : "");
        // Exactly one request reaches the server: the call is neither repeated nor preceded by
        // another request.
        QCOMPARE(m_server->requests().size(), 1);
        const CommunityTestServer::Request r = m_server->lastRequest();
        QVERIFY(r.endpoint != Endpoint::unknown);
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.query, query);
        // These headers are expected on every call, and the Cookie header on none.
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(r.header("Pragma"), QByteArray("no-cache"));
        QCOMPARE(r.hasHeader("Cookie"), false);
        QCOMPARE(r.hasHeader("Authorization"), sendsToken);
        if (sendsToken)
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer secret-token"));
        // A call without a body must send neither a body nor a Content-Type header.
        if (body.isEmpty()) {
            QVERIFY(r.body.isEmpty());
            QCOMPARE(r.hasHeader("Content-Type"), false);
        } else {
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(QJsonDocument::fromJson(r.body), QJsonDocument::fromJson(body));
        }
        // A key is required exactly when the row gives a pattern, and then it must match that
        // pattern.
        QCOMPARE(r.hasHeader("Idempotency-Key"), !keyPattern.isEmpty());
        if (!keyPattern.isEmpty())
            QVERIFY2(QRegularExpression(keyPattern).match(QString::fromUtf8(r.header("Idempotency-Key"))).hasMatch(),
                     r.header("Idempotency-Key").constData());
    }

    // The calls run in order against one account, and each answer reflects the ones before it. The
    // balance starts at 5000; the heartbeat's 5001 is what the settlement builds on. The
    // settlement asks for 9000, is limited to 7500 and leaves 5001 + 7500 = 12501. The draw costs
    // 1000, leaving 11501, and the post costs 3, leaving 11498.
    void answersDecodeIntoRecords()
    {
        const auto account = QCoro::waitFor(m_api->fetchAccount(m_token));
        QVERIFY(account);
        QCOMPARE(*account, (CommunityAccount{QStringLiteral("u1"), QStringLiteral("Lin"), 5000, 9000, true}));

        const auto saved = QCoro::waitFor(m_api->updateProfile(m_token, QStringLiteral("Mei"), false));
        QVERIFY(saved);
        QCOMPARE(saved->nickname, QStringLiteral("Mei"));
        QCOMPARE(saved->leaderboardVisible, false);

        const auto beat = QCoro::waitFor(m_api->sendHeartbeat(m_token, 0));
        QVERIFY(beat);
        QCOMPARE(*beat, (CommunityAPI::HeartbeatEnvelope{5001, 20, 1}));

        const auto receipt = QCoro::waitFor(m_api->settlePokerHand(m_token, QStringLiteral("h1"), 9000));
        QVERIFY(receipt);
        QCOMPARE(receipt->handId, QStringLiteral("h1"));
        QCOMPARE(receipt->requestedDelta, 9000);
        // The settle receipt keeps both the requested amount and the applied one, and its
        // remaining daily amount drops to 0.
        QCOMPARE(receipt->appliedDelta, 7500); // the day's limit
        QCOMPARE(receipt->pointsBalance, 12501);
        QCOMPARE(receipt->dailyRemaining, 0);
        QCOMPARE(receipt->resetsAt, QDateTime::fromMSecsSinceEpoch(1767312000000, Qt::UTC));

        const auto poker = QCoro::waitFor(m_api->fetchPokerStatus(m_token));
        QVERIFY(poker);
        QCOMPARE(*poker,
                 (PokerPointsStatus{12501, 7500, 7500, 0, QStringLiteral("2026-01-01"),
                                    QDateTime::fromMSecsSinceEpoch(1767312000000, Qt::UTC)}));

        // Sets the card id the server hands out on the next draw, so the draw answer is
        // predictable.
        m_server->nextCards = {17};
        const auto draw = QCoro::waitFor(m_api->drawShuihuCard(m_token, QStringLiteral("r1")));
        QVERIFY(draw);
        QCOMPARE(draw->cardId, 17);
        QCOMPARE(draw->isNew, true);
        QCOMPARE(draw->cost, 1000);
        QCOMPARE(draw->pointsBalance, 11501);
        QCOMPARE(draw->drawsRemaining, 9);
        QCOMPARE(draw->collection, (QList<ShuihuCollectionEntry>{{17, 1}}));

        const auto cards = QCoro::waitFor(m_api->fetchShuihuStatus(m_token));
        QVERIFY(cards);
        QCOMPARE(cards->uniqueCount, 1);
        QCOMPARE(cards->collection, draw->collection);

        const auto board = QCoro::waitFor(m_api->fetchLeaderboard(m_token));
        QVERIFY(board);
        // The updateProfile call earlier in this test hid the account from the list, yet the
        // caller's own entry still comes back in me, ranked 1.
        QCOMPARE(board->entries.size(), 0); // hidden since the profile save
        QVERIFY(board->me);
        QCOMPARE(board->me->rank, 1);
        QCOMPARE(board->me->isCurrentUser, true);

        // Without a token the leaderboard answers with no me entry.
        const auto anonymous = QCoro::waitFor(m_api->fetchLeaderboard(std::nullopt));
        QVERIFY(anonymous);
        QVERIFY(!anonymous->me);

        const auto posted = QCoro::waitFor(m_api->postMessage(m_token, QStringLiteral("hello")));
        QVERIFY(posted);
        QVERIFY(posted->message);
        QCOMPARE(posted->message->text, QStringLiteral("hello"));
        QCOMPARE(posted->pointsBalance, 11498);
    }

    // Room matching is exact and case-sensitive: "elsewhere" and "Quenfold" are left out. The list
    // keeps m1 from init and m3, in that order.
    void messageListKeepsOnlyTheRoom()
    {
        m_server->addMessage(message(QStringLiteral("m2"), QStringLiteral("elsewhere"), 2000));
        m_server->addMessage(message(QStringLiteral("m3"), QStringLiteral("quenfold"), 3000));
        m_server->addMessage(message(QStringLiteral("m4"), QStringLiteral("Quenfold"), 4000));
        const auto list = QCoro::waitFor(m_api->fetchMessages(QStringLiteral("quenfold")));
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(0), message(QStringLiteral("m1"), QStringLiteral("quenfold"), 1000));
        QCOMPARE(list->at(1).id, QStringLiteral("m3"));
    }

    void idempotencyKeys()
    {
        QVERIFY(QCoro::waitFor(m_api->sendHeartbeat(m_token, 1)));
        QVERIFY(QCoro::waitFor(m_api->sendHeartbeat(m_token, 2)));
        const auto beats = m_server->requests(Endpoint::heartbeat);
        QCOMPARE(beats.size(), 2);
        const QByteArray first = beats[0].header("Idempotency-Key");
        const QByteArray second = beats[1].header("Idempotency-Key");
        QVERIFY(first.startsWith("quenfold-heartbeat-"));
        QVERIFY(second.startsWith("quenfold-heartbeat-"));
        // mid(19) skips the prefix "quenfold-heartbeat-", which is 8 + 1 + 9 + 1 = 19 characters,
        // so only the UUID part is matched.
        QVERIFY(lowerUuid.match(QString::fromLatin1(first.mid(19))).hasMatch());
        // Each heartbeat gets a new key, so two beats are never taken for one.
        QVERIFY(first != second);

        // Settling one hand twice carries one key, and the service applies it once.
        const auto a = QCoro::waitFor(m_api->settlePokerHand(m_token, QStringLiteral("hand-1"), 100));
        // The same hand id yields the same key, and the server applies the settlement once: both
        // receipts are equal.
        const auto b = QCoro::waitFor(m_api->settlePokerHand(m_token, QStringLiteral("hand-1"), 100));
        QVERIFY(a && b);
        const auto settles = m_server->requests(Endpoint::pokerSettle);
        QCOMPARE(settles.size(), 2);
        QCOMPARE(settles[0].header("Idempotency-Key"), QByteArray("quenfold-poker-hand-1"));
        QCOMPARE(settles[1].header("Idempotency-Key"), settles[0].header("Idempotency-Key"));
        QCOMPARE(*a, *b);

        QVERIFY(QCoro::waitFor(m_api->postMessage(m_token, QStringLiteral("one"))));
        QVERIFY(QCoro::waitFor(m_api->postMessage(m_token, QStringLiteral("two"))));
        const auto posts = m_server->requests(Endpoint::postMessage);
        // Post keys are fresh UUIDs for each call, so two posts with different text are both
        // applied.
        QVERIFY(lowerUuid.match(QString::fromLatin1(posts[0].header("Idempotency-Key"))).hasMatch());
        QVERIFY(posts[0].header("Idempotency-Key") != posts[1].header("Idempotency-Key"));
    }

    // Each row pairs an injected fault with the error kind, status and code expected from the call
    // on that endpoint. A server error takes its code from a JSON "error" string. Otherwise the
    // code is "http_" plus the status. Decoding, transport and invalid-response errors carry
    // status 0 and no code.
    void failures_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("404 with a JSON code")
            << Endpoint::account << Fault::error(404, QStringLiteral("no_such_account")) << Kind::server << qint64(404)
            << "no_such_account";
        QTest::newRow("500 not JSON") << Endpoint::account << Fault::withBody(500, "<html>oops</html>", "text/html")
                                      << Kind::server << qint64(500) << "http_500";
        QTest::newRow("400 error is a number") << Endpoint::pokerSettle << Fault::withBody(400, R"({"error":17})")
                                               << Kind::server << qint64(400) << "http_400";
        QTest::newRow("502 empty body") << Endpoint::pokerStatus << Fault::withBody(502, "") << Kind::server
                                        << qint64(502) << "http_502";
        QTest::newRow("401 with a code") << Endpoint::shuihuDraw << Fault::error(401, QStringLiteral("session_revoked"))
                                         << Kind::server << qint64(401) << "session_revoked";
        QTest::newRow("429 daily limit") << Endpoint::shuihuDraw
                                         << Fault::error(429, QStringLiteral("daily_draw_limit")) << Kind::server
                                         << qint64(429) << "daily_draw_limit";
        QTest::newRow("200 missing member")
            << Endpoint::account << Fault::missingMember(QStringLiteral("account.leaderboardVisible")) << Kind::decoding
            << qint64(0) << "";
        QTest::newRow("200 null member") << Endpoint::account
                                         << Fault::replaceMember(QStringLiteral("account.nickname"), QJsonValue())
                                         << Kind::decoding << qint64(0) << "";
        QTest::newRow("200 fraction for an integer")
            << Endpoint::pokerStatus << Fault::replaceMember(QStringLiteral("poker.dailyWon"), 1.5) << Kind::decoding
            << qint64(0) << "";
        QTest::newRow("200 string for a date")
            << Endpoint::pokerStatus
            << Fault::replaceMember(QStringLiteral("poker.resetsAt"), QStringLiteral("2026-01-02T00:00:00Z"))
            << Kind::decoding << qint64(0) << "";
        QTest::newRow("200 not JSON") << Endpoint::messages << Fault::withBody(200, "not json") << Kind::decoding
                                      << qint64(0) << "";
        // JSON requires a digit after the decimal point, so "2.e3" must be refused, even though
        // Qt's parser accepts it.
        QTest::newRow("200 number Qt takes but JSON does not")
            << Endpoint::account
            << Fault::withBody(
                   200,
                   R"({"account":{"id":"u1","nickname":"Lin","pointsBalance":2.e3,"pointsEarnedTotal":1,"leaderboardVisible":true}})")
            << Kind::decoding << qint64(0) << "";
        // A successful status with no body still fails to decode.
        QTest::newRow("204 empty") << Endpoint::account << Fault::withBody(204, "") << Kind::decoding << qint64(0)
                                   << "";
        QTest::newRow("closed connection")
            << Endpoint::account << Fault::closeConnection() << Kind::transport << qint64(0) << "";
        QTest::newRow("not HTTP") << Endpoint::account << Fault::raw("SSH-2.0-OpenSSH_9.2\r\n") << Kind::transport
                                  << qint64(0) << "";
        // A status outside the HTTP range is reported as an invalid response, not as a server
        // error.
        QTest::newRow("status outside HTTP")
            << Endpoint::account << Fault::raw("HTTP/1.1 999 Odd\r\nContent-Length: 2\r\n\r\n{}")
            << Kind::invalidResponse << qint64(0) << "";
    }

    void failures()
    {
        QFETCH(Endpoint, endpoint);
        QFETCH(Fault, fault);
        QFETCH(Kind, kind);
        QFETCH(qint64, status);
        QFETCH(QString, code);

        m_server->setFault(endpoint, fault);
        const QHash<Endpoint, QString> operations{
            {Endpoint::account, QStringLiteral("fetchAccount")},
            {Endpoint::pokerSettle, QStringLiteral("settlePokerHand")},
            {Endpoint::pokerStatus, QStringLiteral("fetchPokerStatus")},
            {Endpoint::shuihuDraw, QStringLiteral("drawShuihuCard")},
            {Endpoint::messages, QStringLiteral("fetchMessages")},
        };
        // An endpoint missing from this hash gives an empty operation name, which run() treats as
        // fatal.
        const std::optional<CommunityServiceError> error = run(*m_api, operations.value(endpoint), m_token);
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QVERIFY(!error->localizedDescription().isEmpty());
        if (kind == Kind::server) {
            QCOMPARE(error->statusCode(), status);
            QCOMPARE(error->code(), code);
            // For server errors the description is the code itself, for example "no_such_account".
            QCOMPARE(error->localizedDescription(), code);
        }
        if (kind == Kind::invalidResponse)
            QCOMPARE(error->localizedDescription(),
                     QStringLiteral("The community service returned an invalid response."));
    }

    // A connection closed before the answer fails the call after exactly one
    // request: Qt would send it again on a new connection by itself.
    void closedConnectionIsOneRequest_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Endpoint>("endpoint");
        QTest::newRow("account") << "fetchAccount" << Endpoint::account;
        QTest::newRow("post") << "postMessage" << Endpoint::postMessage;
        QTest::newRow("report") << "reportMessage" << Endpoint::report;
        QTest::newRow("heartbeat") << "sendHeartbeat" << Endpoint::heartbeat;
        QTest::newRow("settlement") << "settlePokerHand" << Endpoint::pokerSettle;
        QTest::newRow("draw without a body") << "drawShuihuCard" << Endpoint::shuihuDraw;
    }

    void closedConnectionIsOneRequest()
    {
        QFETCH(QString, operation);
        QFETCH(Endpoint, endpoint);
        // A connection in use by an earlier call, then closed under the next one.
        QVERIFY(QCoro::waitFor(m_api->fetchLeaderboard(m_token)));
        m_server->setFault(endpoint, Fault::closeConnection());
        const std::optional<CommunityServiceError> error = run(*m_api, operation, m_token);
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::transport);
        QVERIFY(!error->localizedDescription().isEmpty());
        // Exactly one request reached the server despite the close, including for the POSTs.
        QCOMPARE(m_server->requests(endpoint).size(), 1);
        // The next call goes out normally.
        m_server->clearFaults();
        // The API stays usable after the transport failure.
        QVERIFY(QCoro::waitFor(m_api->fetchAccount(m_token)));
    }

    // Answers are read up to a cap and refused as soon as they pass it, with
    // or without a Content-Length: the server never gets to send the rest.
    void answerSizeIsCapped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("accepted");
        // maximumAnswerBytes is the limit under test: an answer of exactly that size passes, and
        // one byte more fails. The limit is the same whether or not the length is announced, and
        // for error answers too.
        const qint64 cap = CommunityAPI::maximumAnswerBytes;
        const qint64 huge = 64 * 1024 * 1024;
        QTest::newRow("at the cap") << 200 << cap << true << true;
        QTest::newRow("at the cap, no length") << 200 << cap << false << true;
        QTest::newRow("a byte over") << 200 << cap + 1 << true << false;
        QTest::newRow("a byte over, no length") << 200 << cap + 1 << false << false;
        QTest::newRow("64 MB") << 200 << huge << true << false;
        QTest::newRow("64 MB, no length") << 200 << huge << false << false;
        QTest::newRow("64 MB error answer") << 500 << huge << true << false;
        QTest::newRow("64 MB error answer, no length") << 500 << huge << false << false;
    }

    void answerSizeIsCapped()
    {
        QFETCH(int, status);
        QFETCH(qint64, bytes);
        QFETCH(bool, announced);
        QFETCH(bool, accepted);
        m_server->setFault(Endpoint::account, Fault::stream(status, bytes, announced));
        // Calls send() directly, so the raw body size can be compared without any decoding.
        const auto answer = QCoro::waitFor(m_api->send(m_api->endpointUrl({QStringLiteral("account")}),
                                                       QByteArrayLiteral("GET"), m_token, std::nullopt, std::nullopt));
        QCOMPARE(m_server->requests().size(), 1);
        if (accepted) {
            QVERIFY2(answer, qPrintable(answer.error().localizedDescription()));
            QCOMPARE(qint64(answer->body.size()), bytes);
            // An accepted answer was streamed to its end by the server.
            QVERIFY(m_server->streamCompleted());
            return;
        }
        QVERIFY(!answer);
        // An over-cap success answer fails as decoding. An over-cap error answer still reports its
        // status, with the code "http_<status>", since no code is read from its body.
        if (status == 200) {
            QCOMPARE(answer.error().kind(), Kind::decoding);
        } else {
            QCOMPARE(answer.error().kind(), Kind::server);
            QCOMPARE(answer.error().code(), QStringLiteral("http_%1").arg(status));
        }
        // What went out beyond the cap sits in the sockets' buffers at most.
        if (bytes > 2 * CommunityAPI::maximumAnswerBytes) {
            QVERIFY(!m_server->streamCompleted());
            QVERIFY2(m_server->streamedBytes() < 32 * 1024 * 1024,
                     qPrintable(QString::number(m_server->streamedBytes())));
        }
    }

    // An answer that the service ends by closing the connection (one without
    // a Content-Length, or one whose close follows at once) can be taken by
    // Qt for a connection lost under the request: it then sends the request
    // again by itself, on a new connection, after it read the answer or
    // before (the close and the answer arrive together here). On a loaded
    // machine that happens to a good share of such calls, so each row makes
    // a series of them. Whatever the timing, the service sees each call once,
    // a POST too, at most; a call has the whole answer, or fails as a closed
    // connection when Qt saw the close before the answer. (The answer that
    // comes before its close, at the cap, is always read: answerSizeIsCapped.)
    void answerEndedByACloseIsOneRequest_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("announced");
        QTest::newRow("GET, no length") << Endpoint::account << QByteArray("GET") << false;
        QTest::newRow("POST, no length") << Endpoint::postMessage << QByteArray("POST") << false;
        QTest::newRow("GET, length, then the close") << Endpoint::account << QByteArray("GET") << true;
        QTest::newRow("POST, length, then the close") << Endpoint::postMessage << QByteArray("POST") << true;
    }

    void answerEndedByACloseIsOneRequest()
    {
        QFETCH(Endpoint, endpoint);
        QFETCH(QByteArray, method);
        QFETCH(bool, announced);
        const QByteArray answer = R"({"ok":true})";
        // An announced answer gives its Content-Length. An unannounced one says Connection: close,
        // so its end is the close.
        const QByteArray length = announced ? "Content-Length: " + QByteArray::number(answer.size()) + "\r\n"
                                            : QByteArray("Connection: close\r\n");
        m_server->setFault(
            endpoint, Fault::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + length + "\r\n" + answer));
        const QUrl url = m_api->endpointUrl(
            {endpoint == Endpoint::account ? QStringLiteral("account") : QStringLiteral("messages")});
        const std::optional<QByteArray> body =
            method == "POST" ? std::optional<QByteArray>(R"({"roomId":"quenfold","text":"hi"})") : std::nullopt;
        // Twenty calls per row raise the chance of hitting the timing described above. Each call
        // must end with either the whole answer or a transport error.
        for (int call = 1; call <= 20; ++call) {
            const auto result = QCoro::waitFor(m_api->send(url, method, m_token, std::nullopt, body));
            if (result)
                QCOMPARE(result->body, answer);
            else
                QCOMPARE(result.error().kind(), Kind::transport);
            // A request sent again reaches the service before the next call's.
            // One may also never arrive: Qt sends a call on the connection
            // the last answer's close is ending, and that call fails.
            QVERIFY2(m_server->requests().size() <= call,
                     qPrintable(QStringLiteral("%1 requests for %2 calls").arg(m_server->requests().size()).arg(call)));
        }
    }

    // A full answer close to the cap still decodes, off the GUI thread. The
    // test service encodes it on the test's own thread, and a loaded machine
    // (or the sanitizers) can stretch that and the decoding past the call's
    // 8 seconds: this call gets longer, so only a call that never ends fails.
    void largeAnswerWithinTheCapDecodes()
    {
        // Two minutes replaces the call's usual limit, so only a call that never ends fails.
        m_api->setTimeout(std::chrono::minutes(2));
        const qint64 count = 12000;
        for (qint64 i = 0; i < count; ++i)
            m_server->addMessage(message(QStringLiteral("bulk-%1").arg(i), QStringLiteral("quenfold"), 2000 + i));
        const auto messages = QCoro::waitFor(m_api->fetchMessages(QStringLiteral("quenfold")));
        QVERIFY2(messages, qPrintable(messages.error().localizedDescription()));
        // 12,000 added messages plus m1 from init give 12,001 in the list, the last being
        // "bulk-11999".
        QCOMPARE(messages->size(), count + 1);
        QCOMPARE(messages->last().id, QStringLiteral("bulk-%1").arg(count - 1));
    }

    // The time a call has can be set: it ends a call the service leaves unanswered.
    void setTimeoutEndsACall()
    {
        // A 300 ms limit against a 20 s delay makes the call end by timing out, with a timeout
        // error rather than a transport one.
        m_api->setTimeout(std::chrono::milliseconds(300));
        m_server->setFault(Endpoint::account, Fault::delay(20000));
        const auto account = QCoro::waitFor(m_api->fetchAccount(m_token));
        QVERIFY(!account);
        QCOMPARE(account.error().kind(), Kind::requestTimedOut);
        QCOMPARE(account.error().localizedDescription(),
                 QStringLiteral("The community service did not respond in time."));
    }

    // A successful answer that also carries an "error" member still decodes as the account.
    void extraErrorMemberInASuccessIsIgnored()
    {
        m_server->setFault(Endpoint::account,
                           Fault::replaceMember(QStringLiteral("error"), QStringLiteral("login_required")));
        const auto account = QCoro::waitFor(m_api->fetchAccount(m_token));
        QVERIFY(account);
        QCOMPARE(account->id, QStringLiteral("u1"));
    }

    void sameOriginRedirectIsFollowed()
    {
        QUrl target = m_server->url();
        target.setPath(QStringLiteral("/markets/account"));
        // One 307 to the same server's account path. The redirect is followed, and the account
        // answer then fails to decode as poker status.
        m_server->setFault(Endpoint::pokerStatus, Fault::redirect(307, target).times(1));
        const auto poker = QCoro::waitFor(m_api->fetchPokerStatus(m_token));
        // The redirect leads to the account answer, which is no poker status.
        QVERIFY(!poker);
        QCOMPARE(poker.error().kind(), Kind::decoding);
        // One request to the first address, one to the redirect's target, with the token.
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().path, QStringLiteral("/markets/points/poker"));
        QCOMPARE(requests.last().path, QStringLiteral("/markets/account"));
        // The token is sent again to the redirect's target.
        QCOMPARE(requests.last().header("Authorization"), QByteArray("Bearer secret-token"));
    }

    void crossOriginRedirectIsNotFollowed()
    {
        CommunityTestServer other; // another port: another origin
        QVERIFY(other.start());
        CommunityTestServer::Account lin;
        lin.id = QStringLiteral("u1");
        lin.nickname = QStringLiteral("Lin");
        // The other server holds the same account and token, so a followed redirect there would
        // have succeeded.
        other.addAccount(lin, m_token);
        QUrl target = other.url();
        target.setPath(QStringLiteral("/markets/account"));
        m_server->setFault(Endpoint::account, Fault::redirect(302, target));
        const auto account = QCoro::waitFor(m_api->fetchAccount(m_token));
        QVERIFY(!account);
        // The cross-origin redirect fails as transport, and the other server receives nothing, not
        // even the token.
        QCOMPARE(account.error().kind(), Kind::transport);
        QCOMPARE(other.requests().size(), 0);
    }

    void cookiesAreNeitherKeptNorSent()
    {
        const QByteArray body =
            R"({"account":{"id":"u1","nickname":"Lin","pointsBalance":1,"pointsEarnedTotal":1,"leaderboardVisible":true}})";
        // A raw answer ends with the server closing the connection: it says so,
        // so the second call does not go out on a connection that is closing.
        m_server->setFault(
            Endpoint::account,
            Fault::raw("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Type: application/json\r\n"
                       "Connection: close\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\n\r\n" + body)
                .times(1));
        QVERIFY(QCoro::waitFor(m_api->fetchAccount(m_token)));
        QVERIFY(QCoro::waitFor(m_api->fetchAccount(m_token)));
        // Both calls reached the server. The second sends no Cookie header, even though the first
        // answer set one.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->lastRequest().hasHeader("Cookie"), false);
    }

    // The faults that stopHeartbeat and logout must absorb without reporting: error statuses,
    // empty or null bodies, and a closed connection.
    void droppedFailuresOfStopAndLogout_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("500") << Fault::error(500, QStringLiteral("boom"));
        QTest::newRow("401") << Fault::error(401, QStringLiteral("login_required"));
        QTest::newRow("200 empty") << Fault::withBody(200, "");
        QTest::newRow("200 null") << Fault::withBody(200, "null");
        QTest::newRow("closed") << Fault::closeConnection();
    }

    void droppedFailuresOfStopAndLogout()
    {
        QFETCH(Fault, fault);
        m_server->setFault(Endpoint::heartbeatStop, fault);
        m_server->setFault(Endpoint::logout, fault);
        // Neither call reports a result, and each sends its request exactly once whatever the
        // fault, with no retry.
        QCoro::waitFor(m_api->stopHeartbeat(m_token, 3));
        QCoro::waitFor(m_api->logout(m_token));
        QCOMPARE(m_server->requests(Endpoint::heartbeatStop).size(), 1);
        QCOMPARE(m_server->requests(Endpoint::logout).size(), 1);
    }

    void reportAnswers()
    {
        // An empty JSON object as the answer counts as a successful report.
        m_server->setFault(Endpoint::report, Fault::withBody(200, "{}").times(1));
        const CommunityMessage m1 = message(QStringLiteral("m1"), QStringLiteral("quenfold"), 0);
        QVERIFY(QCoro::waitFor(m_api->reportMessage(m1, CommunityReportReason::spam, QStringLiteral("me"))));
        m_server->setFault(Endpoint::report, Fault::error(403, QStringLiteral("forbidden")));
        const auto refused =
            QCoro::waitFor(m_api->reportMessage(m1, CommunityReportReason::scam, QStringLiteral("me")));
        QVERIFY(!refused);
        // A refused report carries the server's status and code unchanged.
        QCOMPARE(refused.error(), CommunityServiceError::server(403, QStringLiteral("forbidden")));
    }

    void pathSegmentsFromDataAreEncoded_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        // A message id is sent as one path segment, percent-encoded, so "/", "?" and "#" stay
        // inside it. Non-ASCII text is encoded as UTF-8. The server decodes the segment back to
        // the original id.
        QTest::newRow("slash, query and fragment") << "a/b?c#d"
                                                   << "/markets/messages/a%2Fb%3Fc%23d/reports";
        QTest::newRow("space and non-ASCII") << "帖 1"
                                             << "/markets/messages/%E5%B8%96%201/reports";
    }

    void pathSegmentsFromDataAreEncoded()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        m_server->addMessage(message(id, QStringLiteral("quenfold"), 5));
        const auto result = QCoro::waitFor(m_api->reportMessage(message(id, QStringLiteral("quenfold"), 5),
                                                                CommunityReportReason::other, QStringLiteral("me")));
        QCOMPARE(m_server->lastRequest().path, path);
        QVERIFY(result);
        QCOMPARE(m_server->reports().last().messageId, id);
    }

    void pathStepsAsIdentifiersAreNeverSent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("empty") << "";
    }

    // Ids that would read as path steps (".", "..") or leave the segment empty are refused as
    // transport errors before anything is sent.
    void pathStepsAsIdentifiersAreNeverSent()
    {
        QFETCH(QString, id);
        const auto result = QCoro::waitFor(m_api->reportMessage(message(id, QStringLiteral("quenfold"), 5),
                                                                CommunityReportReason::other, QStringLiteral("me")));
        QVERIFY(!result);
        QCOMPARE(result.error().kind(), Kind::transport);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void unsafeValuesAreNeverSent_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("handId");
        QTest::addColumn<Kind>("kind");
        // A line break or NUL in the token is refused as invalidToken. A line break in the hand
        // id, which goes into the Idempotency-Key, is refused as transport. In both cases the
        // server receives no request.
        QTest::newRow("line break in token") << "abc\r\nX-Evil: 1"
                                             << "h1" << Kind::invalidToken;
        QTest::newRow("NUL in token") << QString::fromUtf8("abc\0def", 7) << "h1" << Kind::invalidToken;
        QTest::newRow("line break in hand id") << "secret-token"
                                               << "h1\nX-Evil: 1" << Kind::transport;
    }

    void unsafeValuesAreNeverSent()
    {
        QFETCH(QString, token);
        QFETCH(QString, handId);
        QFETCH(Kind, kind);
        const auto result = QCoro::waitFor(m_api->settlePokerHand(token, handId, 1));
        QVERIFY(!result);
        QCOMPARE(result.error().kind(), kind);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void insecureServiceIsRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("allowed");
        // Port 1 on the hosts that are allowed makes the call fail to connect, so "allowed" means
        // the failure text is not a refusal. https is allowed for any host, plain http only for
        // localhost or ::1, and not for a name that merely begins with a loopback address. Other
        // schemes and a missing host are refused.
        QTest::newRow("https") << "https://127.0.0.1:1" << true; // allowed, then fails to connect
        QTest::newRow("http loopback") << "http://localhost:1" << true;
        QTest::newRow("http ::1") << "http://[::1]:1" << true;
        QTest::newRow("http elsewhere") << "http://192.0.2.1:1" << false;
        QTest::newRow("http loopback-looking name") << "http://127.0.0.1.example.org:1" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1:1" << false;
        QTest::newRow("no host") << "https:///markets" << false;
    }

    void insecureServiceIsRefusedBeforeSending()
    {
        QFETCH(QString, service);
        QFETCH(bool, allowed);
        CommunityAPI api{QUrl(service)};
        const auto result = QCoro::waitFor(api.fetchAccount(m_token));
        QVERIFY(!result);
        QCOMPARE(result.error().kind(), Kind::transport);
        // Every row fails as transport. A refusal before sending is recognised by either of the
        // two phrases in the error text.
        const bool refused = result.error().text().contains(QStringLiteral("nothing was sent"))
            || result.error().text().contains(QStringLiteral("not a valid URL"));
        QCOMPARE(refused, !allowed);
    }

    void sessionEndingTest_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ending");
        // Statuses 401 and 403 end the session whatever their code. Any other status ends it only
        // with one of the three listed codes, matched case-sensitively, so "Session_Expired" does
        // not.
        QTest::newRow("401 any code") << qint64(401) << "whatever" << true;
        QTest::newRow("403 any code") << qint64(403) << "http_403" << true;
        QTest::newRow("400 session_expired") << qint64(400) << "session_expired" << true;
        QTest::newRow("409 login_required") << qint64(409) << "login_required" << true;
        QTest::newRow("500 session_revoked") << qint64(500) << "session_revoked" << true;
        QTest::newRow("letter case differs") << qint64(400) << "Session_Expired" << false;
        QTest::newRow("other code") << qint64(400) << "insufficient_points" << false;
    }

    void sessionEndingTest()
    {
        QFETCH(qint64, status);
        QFETCH(QString, code);
        QFETCH(bool, ending);
        QCOMPARE(CommunityServiceError::server(status, code).isSessionEnding(), ending);
    }

    void otherErrorsNeverEndTheSession()
    {
        // Only server errors can end a session; none of the other kinds does.
        for (const CommunityServiceError &e :
             {CommunityServiceError::keychain(-3), CommunityServiceError::transport(QStringLiteral("x")),
              CommunityServiceError::decoding(QStringLiteral("y")), CommunityServiceError::invalidResponse(),
              CommunityServiceError::invalidToken(), CommunityServiceError::requestTimedOut()})
            QVERIFY(!e.isSessionEnding());
        QCOMPARE(CommunityServiceError::sessionEndingCodes(),
                 (QStringList{QStringLiteral("login_required"), QStringLiteral("session_expired"),
                              QStringLiteral("session_revoked")}));
    }

    void descriptions()
    {
        QCOMPARE(CommunityServiceError::server(400, QStringLiteral("insufficient_points")).localizedDescription(),
                 QStringLiteral("insufficient_points"));
        // A keychain code with a known message is described by that message. Any other code falls
        // back to "Keychain error" followed by the number.
        QCOMPARE(CommunityServiceError::keychain(-3).localizedDescription(), QStringLiteral("The keyring is locked."));
        QCOMPARE(CommunityServiceError::keychain(-99999).localizedDescription(),
                 QStringLiteral("Keychain error -99999"));
        QCOMPARE(CommunityServiceError::transport(QStringLiteral("Connection refused")).localizedDescription(),
                 QStringLiteral("Connection refused"));
        QCOMPARE(CommunityServiceError::decoding(QStringLiteral("bad")).localizedDescription(), QStringLiteral("bad"));
        QCOMPARE(CommunityServiceError::invalidResponse().localizedDescription(),
                 QStringLiteral("The community service returned an invalid response."));
        QCOMPARE(CommunityServiceError::invalidToken().localizedDescription(),
                 QStringLiteral("The stored community session is invalid."));
        QCOMPARE(CommunityServiceError::requestTimedOut().localizedDescription(),
                 QStringLiteral("The community service did not respond in time."));
    }
};

// QCoreApplication is enough here, since these tests create no widgets.
TAMBREL_TEST_MAIN(TestCommunityAPI, QCoreApplication)
#include "tst_communityapi.moc"
