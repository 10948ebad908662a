/*
 * Talks to the community service over HTTP and turns each reply into a typed result or a
 * CommunityServiceError. Every operation builds its URL with endpointUrl under the base path plus
 * a markets segment, then goes through sendDecoded, which calls send and decodes the JSON body
 * into an envelope type; the operation then unwraps the field it needs. send refuses anything but
 * HTTPS or plain HTTP to a loopback host, turns off cookies, caching and credential reuse, rejects
 * header values holding line breaks, and bounds the whole request with its own deadline beside
 * Qt's transfer timeout. interpret maps timeouts, transport failures, bad status codes and non-2xx
 * answers to distinct error kinds.
 */
#include "community/CommunityAPI.h"

#include "community/CommunityJson.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <QCoroNetworkReply>

#include <memory>

#ifndef TAMBREL_COMMUNITY_BASE_URL
// Used only when the build defines no other base address; defaultServiceUrl turns it into a QUrl.
#define TAMBREL_COMMUNITY_BASE_URL "https://community.tambrel.app"
#endif

namespace {

// Keeps nothing and offers nothing: the client sends no cookies.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Returning an empty list and false means no cookie is ever attached to a request or stored
    // from a reply.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Deleter for the unique_ptr that owns a reply in send: the reply is destroyed later from the
// event loop rather than in place, and a null pointer is skipped.
struct DeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Bearer tokens and reporter ids go only over TLS, or in the clear to this machine.
std::optional<CommunityServiceError> refusal(const QUrl &url)
{
    // An address without a host, such as a bare path, is refused before the scheme is looked at.
    if (!url.isValid() || url.host().isEmpty())
        return CommunityServiceError::transport(QStringLiteral("The community service address is not a valid URL."));
    // The scheme is lower-cased so HTTPS and https are treated alike; anything other than https,
    // or http to a loopback host, is refused, e.g. http to a remote host or ftp.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return std::nullopt;
    return CommunityServiceError::transport(
        QStringLiteral("The community service must be reached over HTTPS; nothing was sent."));
}

// A CR, LF or NUL could end the header early and start another one, so a value containing any of
// them is rejected rather than sent.
bool isSafeHeaderValue(const QByteArray &value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// A segment from data that would not stay one segment: empty, or "." and
// "..", which QUrl and servers resolve as path steps whatever their encoding.
bool isPathStep(const QString &segment)
{
    return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
}

// Qt reports 4xx and 5xx answers as reply errors too; these are the ones that
// only restate the HTTP status, so the status decides.
bool errorRestatesStatus(QNetworkReply::NetworkError error)
{
    // NoError covers 2xx answers; the first range is Qt's client-side content errors (4xx), the
    // last its server-side ones (5xx). Anything else, such as a refused connection or a TLS
    // failure, means there is no HTTP answer to read.
    return error == QNetworkReply::NoError || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
           || error == QNetworkReply::ProtocolInvalidOperationError
           || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Order matters: the timeout check comes first because an abort also sets OperationCanceledError,
// then transport failures, then the status code, which must be a number in 100 to 599. A 2xx
// returns the raw body; any other status becomes a server error whose code is the envelope's error
// field, or http_<status> when the body does not decode as that envelope, e.g. a 503 with an HTML
// page gives http_503.
CommunityAPI::Result<CommunityAPI::Answer> interpret(QNetworkReply &reply, bool deadlinePassed)
{
    const QNetworkReply::NetworkError error = reply.error();
    // Our deadline and Qt's transfer timeout both end the reply by aborting it.
    if (deadlinePassed || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
        return std::unexpected(CommunityServiceError::requestTimedOut());
    if (!errorRestatesStatus(error))
        return std::unexpected(CommunityServiceError::transport(reply.errorString()));

    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    bool isNumber = false;
    const int status = statusAttribute.toInt(&isNumber);
    if (!statusAttribute.isValid() || !isNumber || status < 100 || status > 599)
        return std::unexpected(CommunityServiceError::invalidResponse());

    // A 1xx or 3xx status that gets this far falls to the error path below, like a 4xx or 5xx.
    const QByteArray body = reply.readAll();
    if (status >= 200 && status <= 299)
        return CommunityAPI::Answer{body};

    const auto envelope = CommunityJson::decode<CommunityWire::ServerErrorEnvelope>(body);
    const QString code = envelope ? envelope->error : QStringLiteral("http_%1").arg(status);
    return std::unexpected(CommunityServiceError::server(status, code));
}

// Passes a transport or server error through unchanged and wraps a JSON failure as a decoding
// error, so callers can tell a bad body from a failed request.
template <typename T>
CommunityAPI::Result<T> decodeAnswer(const CommunityAPI::Result<CommunityAPI::Answer> &answer)
{
    if (!answer)
        return std::unexpected(answer.error());
    CommunityJson::Decoded<T> decoded = CommunityJson::decode<T>(answer->body);
    if (!decoded)
        return std::unexpected(CommunityServiceError::decoding(decoded.error()));
    return std::move(*decoded);
}

} // namespace

QUrl CommunityAPI::defaultServiceUrl()
{
    return QUrl(QStringLiteral(TAMBREL_COMMUNITY_BASE_URL));
}

// The base URL loses user info, query and fragment, so none of them reach any request; trailing
// slashes are chopped one by one before markets is appended, so a base path of /api/ gives
// /api/markets rather than /api//markets.
CommunityAPI::CommunityAPI(const QUrl &serviceUrl, QObject *parent)
    : QObject(parent), m_session(new QNetworkAccessManager(this))
{
    m_baseURL = serviceUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                                    | QUrl::StripTrailingSlash);
    QString path = m_baseURL.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_baseURL.setPath(path + QStringLiteral("/markets"), QUrl::StrictMode);

    // The manager takes ownership of the jar; with no cache and only same-origin redirects, a
    // redirect cannot lead the Authorization header to another host.
    m_session->setCookieJar(new NoCookieJar(m_session));
    m_session->setCache(nullptr);
    m_session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // timeoutMilliseconds serves three times: as this idle limit, again on each request, and as
    // the overall deadline in send.
    m_session->setTransferTimeout(timeoutMilliseconds);
}

CommunityAPI::~CommunityAPI() = default;

// Each segment is percent-encoded on its own, so a slash or question mark inside an id stays in
// its segment; e.g. messages, a/b, reports gives .../markets/messages/a%2Fb/reports. StrictMode
// keeps the already-encoded path as given.
QUrl CommunityAPI::endpointUrl(const QStringList &segments) const
{
    QByteArray path = m_baseURL.path(QUrl::FullyEncoded).toLatin1();
    for (const QString &segment : segments)
        path += '/' + QUrl::toPercentEncoding(segment);
    QUrl url = m_baseURL;
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    return url;
}

// A fresh random UUID on each call, lower-cased and without braces; the prefix keeps these keys
// apart from the settlement and draw keys.
QString CommunityAPI::makeHeartbeatKey()
{
    return QStringLiteral("quenfold-heartbeat-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Built from the hand id alone, so two settlements of the same hand carry the same
// Idempotency-Key.
QString CommunityAPI::settlementKey(const QString &handId)
{
    return QStringLiteral("quenfold-poker-") + handId;
}

// Built from the caller's request id alone, so a retried draw with the same id carries the same
// Idempotency-Key.
QString CommunityAPI::drawKey(const QString &requestID)
{
    return QStringLiteral("pellmarch-shuihu-") + requestID;
}

QString CommunityAPI::makePostKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Every refusal below returns before any request is started, so nothing reaches the network when
// the URL, token or key is rejected.
QCoro::Task<CommunityAPI::Result<CommunityAPI::Answer>> CommunityAPI::send(QUrl url, QByteArray method,
                                                                 std::optional<QString> token,
                                                                 std::optional<QString> idempotencyKey,
                                                                 std::optional<QByteArray> body)
{
    if (const std::optional<CommunityServiceError> refused = refusal(url))
        co_return std::unexpected(*refused);

    QNetworkRequest request(url);
    // Cache, cookie and credential handling are turned off or set to manual on each request as
    // well as on the manager.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(timeoutMilliseconds);

    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    request.setRawHeader("Pragma", "no-cache");
    if (body)
        request.setRawHeader("Content-Type", "application/json");
    // The token is checked only after it is joined to the Bearer prefix; a token holding a line
    // break yields invalidToken and no request is made.
    if (token) {
        const QByteArray value = QByteArrayLiteral("Bearer ") + token->toUtf8();
        if (!isSafeHeaderValue(value))
            co_return std::unexpected(CommunityServiceError::invalidToken());
        request.setRawHeader("Authorization", value);
    }
    if (idempotencyKey) {
        const QByteArray value = idempotencyKey->toUtf8();
        if (!isSafeHeaderValue(value))
            co_return std::unexpected(CommunityServiceError::transport(
                QStringLiteral("The request key holds a line break or a NUL character; nothing was sent.")));
        request.setRawHeader("Idempotency-Key", value);
    }

    QNetworkReply *started = nullptr;
    // A GET without a body uses get; a request with a body, whatever its method, goes through
    // sendCustomRequest with the data; a bodyless non-GET, such as the logout POST, uses the
    // custom form without data.
    if (method == "GET" && !body)
        started = m_session->get(request);
    else if (body)
        started = m_session->sendCustomRequest(request, method, *body);
    else
        started = m_session->sendCustomRequest(request, method);
    // From here the reply is owned by the unique_ptr, so it is released on every return path.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(started);

    // The transfer timeout only measures silence; this limits the whole request.
    auto deadlinePassed = std::make_shared<bool>(false);
    // The timer is a child of the reply, so it is destroyed with it and cannot fire on a deleted
    // reply.
    auto *deadline = new QTimer(started);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, started, [started, deadlinePassed] {
        *deadlinePassed = true;
        started->abort();
    });
    deadline->start(timeoutMilliseconds);

    // The wait is only taken for a reply that is still running.
    if (!started->isFinished())
        co_await qCoro(started).waitForFinished();
    // Stopped before interpret so the deadline cannot abort a reply that has already finished.
    deadline->stop();
    co_return interpret(*reply, *deadlinePassed);
}

template <typename T>
QCoro::Task<CommunityAPI::Result<T>> CommunityAPI::sendDecoded(QUrl url, QByteArray method,
                                                               std::optional<QString> token,
                                                               std::optional<QString> idempotencyKey,
                                                               std::optional<QByteArray> body)
{
    const Result<Answer> answer = co_await send(std::move(url), std::move(method), std::move(token),
                                                    std::move(idempotencyKey), std::move(body));
    co_return decodeAnswer<T>(answer);
}

// Each operation builds its URL in a statement of its own: g++ 12 rejects an
// initializer list inside a co_await expression.

QCoro::Task<CommunityAPI::Result<CommunityAccount>> CommunityAPI::fetchAccount(QString token)
{
    // Unwraps the account from its envelope; every error passes through unchanged.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("account")});
    const auto answer = co_await sendDecoded<AccountEnvelope>(url, QByteArrayLiteral("GET"),
                                                              token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->account;
}

QCoro::Task<CommunityAPI::Result<CommunityAccount>> CommunityAPI::updateProfile(QString token, QString nickname,
                                                                                bool leaderboardVisible)
{
    // Sent as PUT with no idempotency key, so a repeated call sends the whole profile again.
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(ProfilePayload{nickname, leaderboardVisible}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("account"), QStringLiteral("profile")});
    const auto answer = co_await sendDecoded<AccountEnvelope>(
        url, QByteArrayLiteral("PUT"), token, std::nullopt, body);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->account;
}

QCoro::Task<void> CommunityAPI::logout(QString token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("auth"), QStringLiteral("logout")});
    // Whatever happens, the caller ends its session locally.
    co_await sendDecoded<EmptyResponse>(url, QByteArrayLiteral("POST"),
                                        token, std::nullopt, std::nullopt);
}

QCoro::Task<CommunityAPI::Result<CommunityAPI::LeaderboardEnvelope>>
CommunityAPI::fetchLeaderboard(std::optional<QString> token)
{
    // The token is optional: with none, no Authorization header is added to the request.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("leaderboard")});
    co_return co_await sendDecoded<LeaderboardEnvelope>(url, QByteArrayLiteral("GET"),
                                                        token, std::nullopt, std::nullopt);
}

QCoro::Task<CommunityAPI::Result<QList<CommunityMessage>>> CommunityAPI::fetchMessages(QString room)
{
    // The room is percent-encoded into the query by hand, so an ampersand or equals sign stays
    // part of the room value.
    QUrl url = endpointUrl({QStringLiteral("messages")});
    url.setQuery(QStringLiteral("room=") + QString::fromLatin1(QUrl::toPercentEncoding(room)), QUrl::StrictMode);
    const auto answer = co_await sendDecoded<MessagesEnvelope>(url, QByteArrayLiteral("GET"), std::nullopt, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    // Only messages whose roomId equals the requested room are kept, so the result never holds
    // another room's posts, whatever the server returns.
    QList<CommunityMessage> kept;
    for (const CommunityMessage &message : answer->messages) {
        if (message.roomId == room)
            kept.append(message);
    }
    co_return kept;
}

QCoro::Task<CommunityAPI::Result<CommunityAPI::MessageMutationEnvelope>> CommunityAPI::postMessage(QString token,
                                                                                                   QString text)
{
    // Always posts to defaultRoom(); each call gets a new random key from makePostKey, so two
    // calls count as two posts.
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(PostMessagePayload{defaultRoom(), text}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("messages")});
    co_return co_await sendDecoded<MessageMutationEnvelope>(url, QByteArrayLiteral("POST"), token,
                                                            makePostKey(), body);
}

QCoro::Task<CommunityAPI::Result<void>> CommunityAPI::reportMessage(CommunityMessage message,
                                                                    CommunityReportReason reason,
                                                                    QString reporterId)
{
    // Checked first because percent-encoding leaves . and .. unchanged, and they would move the
    // path; e.g. an id of .. would turn .../messages/../reports into .../reports.
    if (isPathStep(message.id))
        co_return std::unexpected(CommunityServiceError::transport(
            QStringLiteral("The post's identifier cannot be used in a request path; nothing was sent.")));
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(ReportPayload{reporterId, rawValue(reason)}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("messages"), message.id, QStringLiteral("reports")});
    // Sent without a bearer token; the reporter id travels in the body. The envelope is decoded
    // only to confirm the body is well formed and is then dropped.
    const auto answer = co_await sendDecoded<MessageMutationEnvelope>(
        url, QByteArrayLiteral("POST"), std::nullopt,
        std::nullopt, body);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return Result<void>();
}

QCoro::Task<CommunityAPI::Result<CommunityAPI::HeartbeatEnvelope>> CommunityAPI::sendHeartbeat(QString token,
                                                                                               qint64 leaseVersion)
{
    // A new key for every call, made before the body; a failed heartbeat is never re-sent with it.
    const QString key = makeHeartbeatKey();
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(LeasePayload{leaseVersion}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("heartbeat")});
    co_return co_await sendDecoded<HeartbeatEnvelope>(
        url, QByteArrayLiteral("POST"), token, key, body);
}

QCoro::Task<void> CommunityAPI::stopHeartbeat(QString token, qint64 leaseVersion)
{
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(LeasePayload{leaseVersion}));
    // The answer (a heartbeat envelope, or null) and every failure are dropped.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("heartbeat"), QStringLiteral("stop")});
    // Calls send directly rather than sendDecoded, so the reply body is never parsed as JSON.
    co_await send(url,
                  QByteArrayLiteral("POST"), token, std::nullopt, body);
}

QCoro::Task<CommunityAPI::Result<PokerPointsStatus>> CommunityAPI::fetchPokerStatus(QString token)
{
    // Same shape as fetchAccount: an authenticated GET whose envelope's poker field is returned.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("poker")});
    const auto answer = co_await sendDecoded<PokerStatusEnvelope>(
        url, QByteArrayLiteral("GET"), token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->poker;
}

QCoro::Task<CommunityAPI::Result<PokerSettlementReceipt>> CommunityAPI::settlePokerHand(QString token,
                                                                                        QString handId,
                                                                                        qint64 delta)
{
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(PokerSettlementPayload{handId, delta}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("poker"), QStringLiteral("settle")});
    const auto answer = co_await sendDecoded<PokerSettlementEnvelope>(
        url, QByteArrayLiteral("POST"), token,
        settlementKey(handId), body);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->settlement;
}

QCoro::Task<CommunityAPI::Result<ShuihuCollectionStatus>> CommunityAPI::fetchShuihuStatus(QString token)
{
    // An authenticated GET whose envelope's cards field is the collection status; errors pass
    // through unchanged.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("shuihu")});
    const auto answer = co_await sendDecoded<ShuihuStatusEnvelope>(
        url, QByteArrayLiteral("GET"), token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->cards;
}

QCoro::Task<CommunityAPI::Result<ShuihuDrawReceipt>> CommunityAPI::drawShuihuCard(QString token, QString requestID)
{
    // A POST with no body; the key comes from drawKey, so retrying with the same requestID sends
    // the same Idempotency-Key.
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("shuihu"), QStringLiteral("draw")});
    const auto answer = co_await sendDecoded<ShuihuDrawEnvelope>(
        url, QByteArrayLiteral("POST"), token,
        drawKey(requestID), std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->draw;
}
