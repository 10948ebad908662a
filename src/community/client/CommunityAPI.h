#pragma once

#include "community/client/CommunityModels.h"
#include "community/client/CommunityServiceError.h"
#include "community/client/CommunityWire.h"
#include "community/client/ShuihuModels.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <expected>
#include <optional>

class QNetworkAccessManager;

// The one client of the community service. Each operation sends exactly one
// HTTP request below "<service>/markets" and yields the decoded answer or a
// CommunityServiceError; nothing is thrown. The client keeps no session state:
// the bearer token comes with every call. It makes no retry and keeps no cache
// or cookies; every call has 8 seconds (see setTimeout) from its start to its
// decoded result, sends its request once (a connection closed before the
// answer is a transport failure, never a second request) and decodes off the
// GUI thread.
//
// Coroutines: an operation may be awaited after the call returns; the client
// must outlive the awaiting (the stores that own it do).
class CommunityAPI : public QObject
{
    Q_OBJECT
public:
    using AccountEnvelope = CommunityWire::AccountEnvelope;
    using HeartbeatEnvelope = CommunityWire::HeartbeatEnvelope;
    using PokerStatusEnvelope = CommunityWire::PokerStatusEnvelope;
    using PokerSettlementEnvelope = CommunityWire::PokerSettlementEnvelope;
    using ShuihuStatusEnvelope = CommunityWire::ShuihuStatusEnvelope;
    using ShuihuDrawEnvelope = CommunityWire::ShuihuDrawEnvelope;
    using LeaderboardEnvelope = CommunityWire::LeaderboardEnvelope;
    using MessagesEnvelope = CommunityWire::MessagesEnvelope;
    using MessageMutationEnvelope = CommunityWire::MessageMutationEnvelope;
    using ServerErrorEnvelope = CommunityWire::ServerErrorEnvelope;
    using EmptyResponse = CommunityWire::EmptyResponse;
    using LeasePayload = CommunityWire::LeasePayload;
    using ProfilePayload = CommunityWire::ProfilePayload;
    using PokerSettlementPayload = CommunityWire::PokerSettlementPayload;
    using PostMessagePayload = CommunityWire::PostMessagePayload;
    using ReportPayload = CommunityWire::ReportPayload;

    template <typename T>
    using Result = std::expected<T, CommunityServiceError>;

    static constexpr int timeoutMilliseconds = 8000;
    // The largest answer body read; a real answer is a small fraction of it.
    // A larger one is refused as soon as it is announced or exceeded: a 2xx
    // answer then fails to decode, any other status reads as "http_<status>".
    static constexpr qint64 maximumAnswerBytes = 4 * 1024 * 1024;
    // Redirects followed within one call, to the same origin only.
    static constexpr int maximumRedirects = 20;
    // The room the discussion store reads and posts to.
    static QString defaultRoom() { return QStringLiteral("quenfold"); }

    // The application's service, fixed at build time (TAMBREL_COMMUNITY_BASE_URL).
    static QUrl defaultServiceUrl();

    // serviceUrl is the service's root (https, or plain http to a loopback
    // address for development and tests); the base path "/markets" is added
    // to it. Any other URL makes every request fail before anything is sent.
    explicit CommunityAPI(const QUrl &serviceUrl = defaultServiceUrl(), QObject *parent = nullptr);
    ~CommunityAPI() override;

    // The service root with the base path "/markets", no trailing slash, no query.
    QUrl baseURL() const { return m_baseURL; }
    QNetworkAccessManager *session() const { return m_session; }

    // The time each call has from its start to its decoded result:
    // timeoutMilliseconds unless set otherwise. Calls already under way keep
    // the time they started with.
    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setTimeout(std::chrono::milliseconds timeout);

    // baseURL with the given path segments appended, each percent-encoded as one segment.
    QUrl endpointUrl(const QStringList &segments) const;

    QCoro::Task<Result<CommunityAccount>> fetchAccount(QString token);
    QCoro::Task<Result<CommunityAccount>> updateProfile(QString token, QString nickname, bool leaderboardVisible);
    // Never fails towards the caller.
    QCoro::Task<void> logout(QString token);
    QCoro::Task<Result<LeaderboardEnvelope>> fetchLeaderboard(std::optional<QString> token);
    // Only the posts of the given room, in the answer's order.
    QCoro::Task<Result<QList<CommunityMessage>>> fetchMessages(QString room);
    QCoro::Task<Result<MessageMutationEnvelope>> postMessage(QString token, QString text);
    QCoro::Task<Result<void>> reportMessage(CommunityMessage message, CommunityReportReason reason, QString reporterId);
    QCoro::Task<Result<HeartbeatEnvelope>> sendHeartbeat(QString token, qint64 leaseVersion);
    // Never fails towards the caller.
    QCoro::Task<void> stopHeartbeat(QString token, qint64 leaseVersion);
    QCoro::Task<Result<PokerPointsStatus>> fetchPokerStatus(QString token);
    QCoro::Task<Result<PokerSettlementReceipt>> settlePokerHand(QString token, QString handId, qint64 delta);
    QCoro::Task<Result<ShuihuCollectionStatus>> fetchShuihuStatus(QString token);
    QCoro::Task<Result<ShuihuDrawReceipt>> drawShuihuCard(QString token, QString requestID);

    // Idempotency keys.
    static QString makeHeartbeatKey(); // "quenfold-heartbeat-" + new UUID
    static QString settlementKey(const QString &handId); // "quenfold-poker-" + hand id
    static QString drawKey(const QString &requestID); // "pellmarch-shuihu-" + request id
    static QString makePostKey(); // a new UUID alone

    // The body of a 2xx answer. (A struct rather than a bare QByteArray: g++ 12
    // cannot await an expected whose value converts from nullptr.)
    struct Answer
    {
        QByteArray body;
    };

    // The one request operation: the body of a 2xx answer, or the error.
    // method is "GET", "POST" or "PUT"; a body is already encoded JSON.
    QCoro::Task<Result<Answer>> send(QUrl url, QByteArray method, std::optional<QString> token,
                                     std::optional<QString> idempotencyKey, std::optional<QByteArray> body);

private:
    template <typename T>
    QCoro::Task<Result<T>> sendDecoded(QUrl url, QByteArray method, std::optional<QString> token,
                                       std::optional<QString> idempotencyKey, std::optional<QByteArray> body);

    QUrl m_baseURL;
    QNetworkAccessManager *m_session = nullptr;
    std::chrono::milliseconds m_timeout{timeoutMilliseconds};
};
