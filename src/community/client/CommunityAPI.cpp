#include "community/client/CommunityAPI.h"

#include "community/client/CommunityJson.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <QCoroNetworkReply>
#include <QCoroSignal>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#ifndef TAMBREL_COMMUNITY_BASE_URL
#define TAMBREL_COMMUNITY_BASE_URL "https://community.tambrel.app"
#endif

namespace {

// Keeps nothing and offers nothing: the client sends no cookies.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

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
    if (!url.isValid() || url.host().isEmpty())
        return CommunityServiceError::transport(QStringLiteral("The community service address is not a valid URL."));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return std::nullopt;
    return CommunityServiceError::transport(
        QStringLiteral("The community service must be reached over HTTPS; nothing was sent."));
}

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
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// The body of every request, also an empty one. Qt's HTTP layer sends a
// request again by itself, on a new connection, when it sees the connection
// close while it still counts the request as in flight, rewinding the body
// first. That happens before an answer (a kept-alive connection closed under
// the request) and also after one: an answer without a Content-Length ends
// when the server closes, and Qt can take that close for a lost connection,
// finish the answer and schedule the request once more. This body refuses to
// rewind for a resend, so the service is reached once.
// The one rewind it allows is the one Qt makes on a 307 or 308 answer even
// when it does not follow the redirect: that answer is in, and no resend
// follows it.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    void setReply(QNetworkReply *reply)
    {
        m_reply = reply;
        setParent(reply);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool reset() override
    {
        const QVariant status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
        const int code = status.toInt();
        if (status.isValid() && (code == 307 || code == 308) && !m_rewoundForRedirect) {
            m_rewoundForRedirect = true;
            return QIODevice::reset();
        }
        if (status.isValid())
            m_refusedResendAfterAnswer = true;
        return false;
    }
    // Qt wanted to send the request again after the answer's headers were in.
    bool refusedResendAfterAnswer() const { return m_refusedResendAfterAnswer; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_bytes.size() - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + pos(), std::size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    QPointer<QNetworkReply> m_reply;
    bool m_rewoundForRedirect = false;
    bool m_refusedResendAfterAnswer = false;
};

// What the network part of a call ends with: the status and the whole body,
// or only the status when the body was refused for its size.
struct Exchange
{
    int status = 0;
    QByteArray body;
    bool oversized = false;
    std::optional<QUrl> redirect; // the target a redirect status names
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Why the client ended a reply early.
enum class Ending { none, deadline, oversized };

// Whether an answer that Qt ended with ContentReSendError after its headers
// (see OneShotBody) came in whole: the close Qt saw was its end. A body of
// announced length is whole at that length; one without a length and not
// chunked ends with the close; for a redirect only the Location is used.
bool answerCameInWhole(const QNetworkReply &reply, int status, const QByteArray &body)
{
    if (isRedirect(status))
        return true;
    bool known = false;
    const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known)
        return announced == body.size();
    return !reply.hasRawHeader("Transfer-Encoding");
}

CommunityAPI::Result<Exchange> interpret(QNetworkReply &reply, Ending ending, QByteArray body,
                                         bool refusedResendAfterAnswer)
{
    QNetworkReply::NetworkError error = reply.error();
    // Our deadline and Qt's transfer timeout both end the reply by aborting it.
    if (ending == Ending::deadline || error == QNetworkReply::TimeoutError
        || (error == QNetworkReply::OperationCanceledError && ending == Ending::none))
        return std::unexpected(CommunityServiceError::requestTimedOut());

    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    bool isNumber = false;
    const int status = statusAttribute.toInt(&isNumber);
    const bool validStatus = statusAttribute.isValid() && isNumber && status >= 100 && status <= 599;
    if (ending == Ending::oversized) {
        // The status line and the headers came in whole; only the body was refused.
        if (!validStatus)
            return std::unexpected(CommunityServiceError::invalidResponse());
        return Exchange{status, QByteArray(), true, std::nullopt};
    }
    // A connection closed under the request: Qt would have sent it again, and
    // stopped there because the body refuses to rewind. When the answer was
    // already in whole, it is the answer.
    if (error == QNetworkReply::ContentReSendError) {
        if (!refusedResendAfterAnswer || !answerCameInWhole(reply, status, body))
            return std::unexpected(CommunityServiceError::transport(
                QStringLiteral("The connection closed before the community service answered.")));
        error = QNetworkReply::NoError;
    }
    if (!errorRestatesStatus(error) || (error != QNetworkReply::NoError && !statusAttribute.isValid()))
        return std::unexpected(CommunityServiceError::transport(reply.errorString()));
    if (!validStatus)
        return std::unexpected(CommunityServiceError::invalidResponse());
    Exchange out{status, std::move(body), false, std::nullopt};
    const QByteArray location = reply.rawHeader("Location");
    if (isRedirect(status) && !location.isEmpty())
        out.redirect = reply.url().resolved(QUrl::fromEncoded(location));
    return out;
}

// Sends one request and collects its answer, refusing a body beyond the cap
// as soon as it is announced or exceeded. Ends by the deadline in any case.
QCoro::Task<CommunityAPI::Result<Exchange>> exchange(QNetworkAccessManager *session, QNetworkRequest request,
                                                     QByteArray method, QByteArray body, QDeadlineTimer deadline)
{
    // Every request goes out with a body device, an empty one too: see OneShotBody.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *upload = new OneShotBody(std::move(body));
    QNetworkReply *started = session->sendCustomRequest(request, method, upload);
    upload->setReply(started);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(started);
    // Qt stops reading from the socket while this much is waiting for us.
    started->setReadBufferSize(256 * 1024);

    struct Collected
    {
        QByteArray body;
        Ending ending = Ending::none;

        // Moves what has arrived into the body, growing it geometrically (an
        // append per chunk would copy the body again for each one); false when
        // the body would pass the cap.
        bool take(QIODevice &from)
        {
            const qint64 available = from.bytesAvailable();
            if (available <= 0)
                return true;
            const qint64 needed = body.size() + available;
            if (needed > CommunityAPI::maximumAnswerBytes)
                return false;
            if (body.capacity() < needed)
                body.reserve(qsizetype(
                    std::min(CommunityAPI::maximumAnswerBytes, std::max<qint64>(needed, 2 * qint64(body.capacity())))));
            const qsizetype before = body.size();
            body.resize(qsizetype(needed));
            const qint64 read = from.read(body.data() + before, available);
            body.resize(before + qsizetype(std::max<qint64>(0, read)));
            return true;
        }
    };
    auto collected = std::make_shared<Collected>();
    auto end = [started, collected](Ending why) {
        if (collected->ending != Ending::none)
            return;
        collected->ending = why;
        collected->body = QByteArray();
        started->abort();
    };
    QObject::connect(started, &QNetworkReply::metaDataChanged, started, [started, collected, end] {
        bool known = false;
        const qint64 announced = started->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (!known || announced < 0)
            return;
        if (announced > CommunityAPI::maximumAnswerBytes)
            end(Ending::oversized);
        else if (collected->body.capacity() < announced)
            collected->body.reserve(qsizetype(announced));
    });
    QObject::connect(started, &QIODevice::readyRead, started, [started, collected, end] {
        if (collected->ending == Ending::none && !collected->take(*started))
            end(Ending::oversized);
    });

    // The transfer timeout only measures silence; this limits the whole request.
    auto *timer = new QTimer(started);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, started, [end] { end(Ending::deadline); });
    timer->start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));

    if (!started->isFinished())
        co_await qCoro(started).waitForFinished();
    timer->stop();
    if (collected->ending == Ending::none && !collected->take(*started))
        collected->ending = Ending::oversized;
    if (collected->ending == Ending::oversized)
        collected->body = QByteArray();
    co_return interpret(*reply, collected->ending, std::move(collected->body), upload->refusedResendAfterAnswer());
}

QString oversizedText()
{
    return QStringLiteral("The answer is larger than %1 bytes; it was not read.").arg(CommunityAPI::maximumAnswerBytes);
}

// The call's result from a finished exchange: a 2xx body checked and decoded
// as T, any other status read as the service's error envelope.
template <typename T>
CommunityAPI::Result<T> settle(const Exchange &exchange)
{
    if (exchange.status >= 200 && exchange.status <= 299) {
        if (exchange.oversized)
            return std::unexpected(CommunityServiceError::decoding(oversizedText()));
        if constexpr (std::is_same_v<T, CommunityAPI::Answer>) {
            return CommunityAPI::Answer{exchange.body};
        } else {
            CommunityJson::Decoded<T> decoded = CommunityJson::decode<T>(exchange.body);
            if (!decoded)
                return std::unexpected(CommunityServiceError::decoding(decoded.error()));
            return std::move(*decoded);
        }
    }
    // An error body too large to read is one that does not decode.
    std::optional<QString> code;
    if (!exchange.oversized) {
        if (const auto envelope = CommunityJson::decode<CommunityWire::ServerErrorEnvelope>(exchange.body))
            code = envelope->error;
    }
    return std::unexpected(
        CommunityServiceError::server(exchange.status, code.value_or(QStringLiteral("http_%1").arg(exchange.status))));
}

// The strict check and the decoding of a few megabytes take longer than a
// frame: they run on a pool thread of their own. The pool is small and used
// for nothing else, so no other work delays an answer.
QThreadPool *decodingPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

template <typename T>
QFuture<CommunityAPI::Result<T>> settleOnPool(Exchange exchange)
{
    auto promise = std::make_shared<QPromise<CommunityAPI::Result<T>>>();
    QFuture<CommunityAPI::Result<T>> future = promise->future();
    promise->start();
    decodingPool()->start([promise, exchange = std::move(exchange)] {
        promise->addResult(settle<T>(exchange));
        promise->finish();
    });
    return future;
}

} // namespace

QUrl CommunityAPI::defaultServiceUrl()
{
    return QUrl(QStringLiteral(TAMBREL_COMMUNITY_BASE_URL));
}

CommunityAPI::CommunityAPI(const QUrl &serviceUrl, QObject *parent)
    : QObject(parent), m_session(new QNetworkAccessManager(this))
{
    m_baseURL =
        serviceUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    QString path = m_baseURL.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_baseURL.setPath(path + QStringLiteral("/markets"), QUrl::StrictMode);

    m_session->setCookieJar(new NoCookieJar(m_session));
    m_session->setCache(nullptr);
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_session->setTransferTimeout(timeoutMilliseconds);
}

CommunityAPI::~CommunityAPI() = default;

void CommunityAPI::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = std::max(timeout, std::chrono::milliseconds(1));
}

QUrl CommunityAPI::endpointUrl(const QStringList &segments) const
{
    QByteArray path = m_baseURL.path(QUrl::FullyEncoded).toLatin1();
    for (const QString &segment : segments)
        path += '/' + QUrl::toPercentEncoding(segment);
    QUrl url = m_baseURL;
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    return url;
}

QString CommunityAPI::makeHeartbeatKey()
{
    return QStringLiteral("quenfold-heartbeat-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString CommunityAPI::settlementKey(const QString &handId)
{
    return QStringLiteral("quenfold-poker-") + handId;
}

QString CommunityAPI::drawKey(const QString &requestID)
{
    return QStringLiteral("pellmarch-shuihu-") + requestID;
}

QString CommunityAPI::makePostKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QCoro::Task<CommunityAPI::Result<CommunityAPI::Answer>> CommunityAPI::send(QUrl url, QByteArray method,
                                                                           std::optional<QString> token,
                                                                           std::optional<QString> idempotencyKey,
                                                                           std::optional<QByteArray> body)
{
    co_return co_await sendDecoded<Answer>(std::move(url), std::move(method), std::move(token),
                                           std::move(idempotencyKey), std::move(body));
}

template <typename T>
QCoro::Task<CommunityAPI::Result<T>>
CommunityAPI::sendDecoded(QUrl url, QByteArray method, std::optional<QString> token,
                          std::optional<QString> idempotencyKey, std::optional<QByteArray> body)
{
    // From here on the call has its time (8 seconds), for the transfer and the decoding together.
    const std::chrono::milliseconds timeout = m_timeout;
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    if (const std::optional<CommunityServiceError> refused = refusal(url))
        co_return std::unexpected(*refused);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(std::min<qint64>(timeout.count(), std::numeric_limits<int>::max())));

    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    request.setRawHeader("Pragma", "no-cache");
    if (body)
        request.setRawHeader("Content-Type", "application/json");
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

    // Redirects are followed here, not by Qt, which would rewind the body to
    // follow one (see OneShotBody); only to the same origin, as new requests.
    Result<Exchange> exchanged;
    for (int redirects = 0;; ++redirects) {
        exchanged = co_await exchange(m_session, request, method, body.value_or(QByteArray()), deadline);
        if (!exchanged)
            co_return std::unexpected(exchanged.error());
        if (!exchanged->redirect)
            break;
        if (redirects >= maximumRedirects)
            co_return std::unexpected(
                CommunityServiceError::transport(QStringLiteral("The community service redirected too many times.")));
        if (!isSameOrigin(*exchanged->redirect, request.url()))
            co_return std::unexpected(CommunityServiceError::transport(
                QStringLiteral("The community service redirected to another origin; the redirect was not followed.")));
        request.setUrl(*exchanged->redirect);
        const int status = exchanged->status;
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = QByteArrayLiteral("GET");
            body.reset();
            request.setRawHeader("Content-Type", QByteArray());
        }
    }

    QFutureWatcher<Result<T>> watcher;
    const QFuture<Result<T>> settled = settleOnPool<T>(std::move(*exchanged));
    watcher.setFuture(settled);
    if (!settled.isFinished()) {
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, remaining);
    }
    // A decoding still running at the deadline finishes unseen on its thread.
    if (!settled.isFinished())
        co_return std::unexpected(CommunityServiceError::requestTimedOut());
    co_return settled.result();
}

// Each operation builds its URL in a statement of its own: g++ 12 rejects an
// initializer list inside a co_await expression.

QCoro::Task<CommunityAPI::Result<CommunityAccount>> CommunityAPI::fetchAccount(QString token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("account")});
    const auto answer =
        co_await sendDecoded<AccountEnvelope>(url, QByteArrayLiteral("GET"), token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->account;
}

QCoro::Task<CommunityAPI::Result<CommunityAccount>> CommunityAPI::updateProfile(QString token, QString nickname,
                                                                                bool leaderboardVisible)
{
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(ProfilePayload{nickname, leaderboardVisible}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("account"), QStringLiteral("profile")});
    const auto answer = co_await sendDecoded<AccountEnvelope>(url, QByteArrayLiteral("PUT"), token, std::nullopt, body);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->account;
}

QCoro::Task<void> CommunityAPI::logout(QString token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("auth"), QStringLiteral("logout")});
    // Whatever happens, the caller ends its session locally.
    co_await sendDecoded<EmptyResponse>(url, QByteArrayLiteral("POST"), token, std::nullopt, std::nullopt);
}

QCoro::Task<CommunityAPI::Result<CommunityAPI::LeaderboardEnvelope>>
CommunityAPI::fetchLeaderboard(std::optional<QString> token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("leaderboard")});
    co_return co_await sendDecoded<LeaderboardEnvelope>(url, QByteArrayLiteral("GET"), token, std::nullopt,
                                                        std::nullopt);
}

QCoro::Task<CommunityAPI::Result<QList<CommunityMessage>>> CommunityAPI::fetchMessages(QString room)
{
    QUrl url = endpointUrl({QStringLiteral("messages")});
    url.setQuery(QStringLiteral("room=") + QString::fromLatin1(QUrl::toPercentEncoding(room)), QUrl::StrictMode);
    const auto answer =
        co_await sendDecoded<MessagesEnvelope>(url, QByteArrayLiteral("GET"), std::nullopt, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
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
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(PostMessagePayload{defaultRoom(), text}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("messages")});
    co_return co_await sendDecoded<MessageMutationEnvelope>(url, QByteArrayLiteral("POST"), token, makePostKey(), body);
}

QCoro::Task<CommunityAPI::Result<void>> CommunityAPI::reportMessage(CommunityMessage message,
                                                                    CommunityReportReason reason, QString reporterId)
{
    if (isPathStep(message.id))
        co_return std::unexpected(CommunityServiceError::transport(
            QStringLiteral("The post's identifier cannot be used in a request path; nothing was sent.")));
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(ReportPayload{reporterId, rawValue(reason)}));
    const QUrl url = endpointUrl(QStringList{QStringLiteral("messages"), message.id, QStringLiteral("reports")});
    const auto answer =
        co_await sendDecoded<MessageMutationEnvelope>(url, QByteArrayLiteral("POST"), std::nullopt, std::nullopt, body);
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
    co_return co_await sendDecoded<HeartbeatEnvelope>(url, QByteArrayLiteral("POST"), token, key, body);
}

QCoro::Task<void> CommunityAPI::stopHeartbeat(QString token, qint64 leaseVersion)
{
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(LeasePayload{leaseVersion}));
    // The answer (a heartbeat envelope, or null) and every failure are dropped.
    const QUrl url =
        endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("heartbeat"), QStringLiteral("stop")});
    co_await send(url, QByteArrayLiteral("POST"), token, std::nullopt, body);
}

QCoro::Task<CommunityAPI::Result<PokerPointsStatus>> CommunityAPI::fetchPokerStatus(QString token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("poker")});
    const auto answer =
        co_await sendDecoded<PokerStatusEnvelope>(url, QByteArrayLiteral("GET"), token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->poker;
}

QCoro::Task<CommunityAPI::Result<PokerSettlementReceipt>> CommunityAPI::settlePokerHand(QString token, QString handId,
                                                                                        qint64 delta)
{
    const QByteArray body = CommunityJson::encode(CommunityJson::toJson(PokerSettlementPayload{handId, delta}));
    const QUrl url =
        endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("poker"), QStringLiteral("settle")});
    const auto answer = co_await sendDecoded<PokerSettlementEnvelope>(url, QByteArrayLiteral("POST"), token,
                                                                      settlementKey(handId), body);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->settlement;
}

QCoro::Task<CommunityAPI::Result<ShuihuCollectionStatus>> CommunityAPI::fetchShuihuStatus(QString token)
{
    const QUrl url = endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("shuihu")});
    const auto answer =
        co_await sendDecoded<ShuihuStatusEnvelope>(url, QByteArrayLiteral("GET"), token, std::nullopt, std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->cards;
}

QCoro::Task<CommunityAPI::Result<ShuihuDrawReceipt>> CommunityAPI::drawShuihuCard(QString token, QString requestID)
{
    const QUrl url =
        endpointUrl(QStringList{QStringLiteral("points"), QStringLiteral("shuihu"), QStringLiteral("draw")});
    const auto answer = co_await sendDecoded<ShuihuDrawEnvelope>(url, QByteArrayLiteral("POST"), token,
                                                                 drawKey(requestID), std::nullopt);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return answer->draw;
}
