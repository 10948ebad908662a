#pragma once

#include "community/client/CommunityModels.h"
#include "community/client/ShuihuModels.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

class QTcpSocket;

// A local stand-in for the community service, for tests: plain HTTP on
// 127.0.0.1 with a random port, everything in memory. It answers the
// thirteen requests below "/markets" with the service's envelopes and error
// bodies ({"error": code}), records every request it receives, and plays
// scripted faults per request.
//
//     CommunityTestServer server;
//     QVERIFY(server.start());
//     CommunityTestServer::Account lin;
//     lin.id = "u1";
//     lin.pointsBalance = 5000;
//     const QString token = server.addAccount(lin);
//     CommunityAPI api(server.url());
//     server.setFault(CommunityTestServer::Endpoint::account, CommunityTestServer::Fault::error(500, "boom"));
//
// The message list answers every stored post, whatever room is asked for
// (the client keeps only its room).
class CommunityTestServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    enum class Endpoint {
        account, // GET  account
        updateProfile, // PUT  account/profile
        logout, // POST auth/logout
        leaderboard, // GET  leaderboard
        messages, // GET  messages?room=
        postMessage, // POST messages
        report, // POST messages/<id>/reports
        heartbeat, // POST points/heartbeat
        heartbeatStop, // POST points/heartbeat/stop
        pokerStatus, // GET  points/poker
        pokerSettle, // POST points/poker/settle
        shuihuStatus, // GET  points/shuihu
        shuihuDraw, // POST points/shuihu/draw
        unknown,
    };
    Q_ENUM(Endpoint)

    struct Fault
    {
        enum class Kind {
            none,
            error,
            body,
            missingMember,
            replaceMember,
            delay,
            trickle,
            closeConnection,
            raw,
            redirect,
            stream
        };
        Kind kind = Kind::none;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QString member; // dotted path into the normal answer, e.g. "account.leaderboardVisible"
        QJsonValue value; // for replaceMember
        int milliseconds = 0;
        int remaining = -1; // how many requests it applies to; -1: until cleared
        qint64 bytes = 0; // for stream: the body's length
        bool announced = true; // for stream: with a Content-Length header

        // Refuses the request (no state changes) with the status and {"error": code}.
        static Fault error(int status, const QString &code);
        // Refuses the request with this status and body, exactly as given.
        static Fault withBody(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
        // The normal answer (state changes applied) without one member / with one member replaced.
        static Fault missingMember(const QString &path);
        static Fault replaceMember(const QString &path, const QJsonValue &value);
        // The normal answer after a pause.
        static Fault delay(int milliseconds);
        // The normal answer's headers at once, then one body byte per interval.
        static Fault trickle(int intervalMilliseconds);
        // Closes the connection without answering.
        static Fault closeConnection();
        // Writes these bytes as the whole answer.
        static Fault raw(const QByteArray &bytes);
        // Answers a redirect to the location.
        static Fault redirect(int status, const QUrl &location);
        // A body of this many bytes (one JSON object holding a long string),
        // written as fast as the client takes it. With announced false the
        // answer has no Content-Length: the body ends when the server closes.
        static Fault stream(int status, qint64 bytes, bool announced);

        Fault times(int count) const;
    };

    struct Request
    {
        QByteArray method;
        QString path; // as sent, percent-encoding kept
        QString query; // as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Endpoint endpoint = Endpoint::unknown;

        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const; // case-insensitive name; empty when absent
        QJsonObject json() const; // the body as an object (empty when it is none)
    };

    struct Account
    {
        QString id;
        QString nickname;
        qint64 pointsBalance = 0;
        qint64 pointsEarnedTotal = 0;
        bool leaderboardVisible = true;
        QString publicId; // "public-" + id when empty
        qint64 activeSeconds = 0;
        qint64 leaseVersion = 0;
        qint64 pokerDailyWon = 0;
        qint64 drawsUsed = 0;
        bool rewardClaimed = false;
        QList<ShuihuCollectionEntry> collection;
    };

    struct Report
    {
        QString messageId;
        QString reporterId;
        QString reason;
    };

    explicit CommunityTestServer(QObject *parent = nullptr);
    ~CommunityTestServer() override;

    // Listens on 127.0.0.1 at a free port.
    bool start();
    // The service root to hand to CommunityAPI, e.g. http://127.0.0.1:41234
    QUrl url() const;
    quint16 port() const { return m_port; }

    // Accounts and tokens. addAccount returns the token (a new one when none is given).
    QString addAccount(Account account, QString token = QString());
    std::optional<Account> account(const QString &id) const;
    void updateAccount(const Account &account); // replaces the account with the same id
    QString addToken(const QString &accountId, QString token = QString());
    void revokeToken(const QString &token);
    bool isTokenValid(const QString &token) const;

    // The discussion room.
    void addMessage(const CommunityMessage &message);
    QList<CommunityMessage> storedMessages() const { return m_messages; }
    QList<Report> reports() const { return m_reports; }

    // Rules, adjustable before the requests.
    qint64 postCost = 3;
    int postCooldownSeconds = 0; // 0: no cooldown
    QStringList objectionableWords; // a post containing one is refused with "objectionable_content"
    qint64 heartbeatPoints = 1;
    qint64 heartbeatSeconds = 20;
    qint64 pokerDailyLimit = 7500;
    qint64 drawDailyLimit = 10;
    qint64 drawCost = 1000;
    qint64 completionReward = 1000000;
    QString dayKey = QStringLiteral("2026-01-01");
    QDateTime resetsAt = QDateTime::fromMSecsSinceEpoch(1767312000000, Qt::UTC);
    // The cards the next draws give, in order; afterwards draws go through 1..108.
    QList<qint64> nextCards;

    // Faults, per request kind; the newest set fault wins.
    void setFault(Endpoint endpoint, const Fault &fault);
    void clearFaults();

    // Every request received, oldest first.
    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(Endpoint endpoint) const;
    Request lastRequest() const { return m_requests.isEmpty() ? Request() : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }

    // For stream faults: the body bytes handed to the socket so far, and
    // whether the whole body went out before the connection closed.
    qint64 streamedBytes() const { return m_streamedBytes; }
    bool streamCompleted() const { return m_streamCompleted; }

signals:
    void requestReceived(CommunityTestServer::Endpoint endpoint);
    // The answer to a request has been written (for a delayed answer: after the delay).
    void answerWritten(CommunityTestServer::Endpoint endpoint);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer
    {
        int status = 200;
        QJsonObject body;
    };

    Answer route(const Request &request, Endpoint endpoint, const QStringList &segments);
    Answer answer(Endpoint endpoint, const Request &request, const QStringList &segments);
    Account *accountFor(const Request &request);
    QJsonObject pokerStatusJson(const Account &account) const;
    QJsonObject shuihuStatusJson(const Account &account) const;
    QList<CommunityLeaderboardEntry> rankedEntries(const QString &currentId) const;
    void write(QTcpSocket *socket, const Fault &fault, const Answer &answer, Endpoint endpoint = Endpoint::unknown);

    quint16 m_port = 0;
    QList<Account> m_accounts;
    QHash<QString, QString> m_tokens; // token -> account id
    QList<CommunityMessage> m_messages;
    QList<Report> m_reports;
    QHash<QString, QDateTime> m_lastPost; // account id -> time of its last post
    QHash<QString, Answer> m_replays; // idempotency key -> the answer given
    qint64 m_drawCount = 0;
    qint64 m_messageCount = 0;
    QMap<Endpoint, Fault> m_faults;
    QList<Request> m_requests;
    qint64 m_streamedBytes = 0;
    bool m_streamCompleted = false;
};
