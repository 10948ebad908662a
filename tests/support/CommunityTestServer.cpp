/*
 * Runs a local HTTP server that plays the community backend for tests. handleRequest decodes each
 * path under "/markets/" into an Endpoint and records the request. It then takes the fault set for
 * that endpoint, if one is still active, and answers through answer(), which replays idempotent
 * results, and route(), which reads and changes the seeded accounts, tokens and messages. write()
 * then frames the reply, or deliberately malforms, delays, trickles or streams it, as the fault
 * says. Call start() before url() and before sending any requests; seed accounts and faults
 * between requests as needed.
 */
#include "CommunityTestServer.h"

#include "community/client/CommunityJson.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

using Fault = CommunityTestServer::Fault;
using Endpoint = CommunityTestServer::Endpoint;

namespace {

// Any method not listed becomes "UNKNOWN". That matches no routing entry, so a known path answers
// 405.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "UNKNOWN";
    }
}

QJsonObject errorBody(const QString &code)
{
    return {{QStringLiteral("error"), code}};
}

// Removes (or replaces) the member at a dotted path such as "account.nickname".
QJsonObject editMember(QJsonObject object, QStringList path, const std::optional<QJsonValue> &replacement)
{
    if (path.isEmpty())
        return object;
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        if (replacement)
            object.insert(key, *replacement);
        else
            object.remove(key);
        return object;
    }
    // An intermediate key that is absent or not an object is treated as an empty object and
    // written back. For example, replacing "a.b" in {} gives {"a":{"b":value}}.
    object.insert(key, editMember(object.value(key).toObject(), path, replacement));
    return object;
}

// A status not listed gets the phrase "Status", so the status line stays well formed.
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

// For example, head(204, "", 0) gives "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection:
// keep-alive\r\n\r\n". An empty content type drops that header, but Content-Length is always sent.
QByteArray head(int status, const QByteArray &contentType, qsizetype length,
                const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &[name, value] : extra)
        out += name + ": " + value + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    return out;
}

} // namespace

// Error and body faults both count as refused in handleRequest, so the real handler never runs and
// server state stays unchanged.
Fault Fault::error(int status, const QString &code)
{
    Fault f;
    f.kind = Kind::error;
    f.status = status;
    f.body = QJsonDocument(errorBody(code)).toJson(QJsonDocument::Compact);
    return f;
}

Fault Fault::withBody(int status, const QByteArray &body, const QByteArray &contentType)
{
    Fault f;
    f.kind = Kind::body;
    f.status = status;
    f.body = body;
    f.contentType = contentType;
    return f;
}

// Member faults let the real handler run and change state. The dotted member is then removed from,
// or replaced in, the JSON it produced.
Fault Fault::missingMember(const QString &path)
{
    Fault f;
    f.kind = Kind::missingMember;
    f.member = path;
    return f;
}

Fault Fault::replaceMember(const QString &path, const QJsonValue &value)
{
    Fault f;
    f.kind = Kind::replaceMember;
    f.member = path;
    f.value = value;
    return f;
}

// The real answer is computed at once but written only after the given milliseconds.
Fault Fault::delay(int milliseconds)
{
    Fault f;
    f.kind = Kind::delay;
    f.milliseconds = milliseconds;
    return f;
}

// Headers go out immediately; the body then follows one byte per interval.
Fault Fault::trickle(int intervalMilliseconds)
{
    Fault f;
    f.kind = Kind::trickle;
    f.milliseconds = intervalMilliseconds;
    return f;
}

Fault Fault::closeConnection()
{
    Fault f;
    f.kind = Kind::closeConnection;
    return f;
}

// The bytes are written with no HTTP framing at all, followed by a disconnect.
Fault Fault::raw(const QByteArray &bytes)
{
    Fault f;
    f.kind = Kind::raw;
    f.body = bytes;
    return f;
}

// The location is kept in the body field and sent as a Location header with an empty body.
Fault Fault::redirect(int status, const QUrl &location)
{
    Fault f;
    f.kind = Kind::redirect;
    f.status = status;
    f.body = location.toEncoded();
    return f;
}

// Here bytes is the full body size. When announced is false, no Content-Length is sent and closing
// the connection marks the end of the body.
Fault Fault::stream(int status, qint64 bytes, bool announced)
{
    Fault f;
    f.kind = Kind::stream;
    f.status = status;
    f.bytes = bytes;
    f.announced = announced;
    return f;
}

// handleRequest applies a fault only while remaining is not zero, and decrements only positive
// counts. So times(2) fires twice, and a negative count fires on every request.
Fault Fault::times(int count) const
{
    Fault f = *this;
    f.remaining = count;
    return f;
}

bool CommunityTestServer::Request::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Returns the first case-insensitive match. An absent header and an empty one both give an empty
// array; use hasHeader to tell them apart.
QByteArray CommunityTestServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// A body that is invalid or not an object gives an empty object, so route's field checks then fail
// with invalid_request.
QJsonObject CommunityTestServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

CommunityTestServer::CommunityTestServer(QObject *parent) : QAbstractHttpServer(parent)
{}

CommunityTestServer::~CommunityTestServer() = default;

bool CommunityTestServer::start()
{
    // Port 0 lets the system choose a free port. listen returns 0 on failure, which start reports
    // as false.
    m_port = listen(QHostAddress::LocalHost, 0);
    return m_port != 0;
}

QUrl CommunityTestServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// An empty publicId is derived from the id, so "u1" gets "public-u1". An account with the same id
// is replaced and moves to the end, which changes how leaderboard ties are ordered.
QString CommunityTestServer::addAccount(Account account, QString token)
{
    if (account.publicId.isEmpty())
        account.publicId = QStringLiteral("public-") + account.id;
    m_accounts.removeIf([&](const Account &a) { return a.id == account.id; });
    m_accounts.append(account);
    return addToken(account.id, token);
}

std::optional<CommunityTestServer::Account> CommunityTestServer::account(const QString &id) const
{
    for (const Account &a : m_accounts) {
        if (a.id == id)
            return a;
    }
    return std::nullopt;
}

// An unknown id is silently ignored, and tokens are not touched.
void CommunityTestServer::updateAccount(const Account &account)
{
    for (Account &a : m_accounts) {
        if (a.id == account.id)
            a = account;
    }
}

QString CommunityTestServer::addToken(const QString &accountId, QString token)
{
    // An empty token gets a random "token-<uuid>". Reusing a token string rebinds it to the new
    // account.
    if (token.isEmpty())
        token = QStringLiteral("token-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_tokens.insert(token, accountId);
    return token;
}

void CommunityTestServer::revokeToken(const QString &token)
{
    m_tokens.remove(token);
}

bool CommunityTestServer::isTokenValid(const QString &token) const
{
    return m_tokens.contains(token);
}

void CommunityTestServer::addMessage(const CommunityMessage &message)
{
    m_messages.append(message);
}

// Each endpoint holds at most one fault; a new one replaces the old. Endpoint::unknown can carry a
// fault too, and it then hits unmatched paths.
void CommunityTestServer::setFault(Endpoint endpoint, const Fault &fault)
{
    m_faults.insert(endpoint, fault);
}

void CommunityTestServer::clearFaults()
{
    m_faults.clear();
}

// Requests come back in arrival order, including faulted and refused ones, since each is recorded
// before its fault applies.
QList<CommunityTestServer::Request> CommunityTestServer::requests(Endpoint endpoint) const
{
    QList<Request> out;
    for (const Request &r : m_requests) {
        if (r.endpoint == endpoint)
            out.append(r);
    }
    return out;
}

// Writes a fixed 404 JSON reply without recording a request or emitting any signal.
void CommunityTestServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    const QByteArray body = R"({"error":"not_found"})";
    socket->write(head(404, "application/json", body.size()) + body);
}

bool CommunityTestServer::handleRequest(const QHttpServerRequest &httpRequest, QTcpSocket *socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    request.path = httpRequest.url().path(QUrl::FullyEncoded);
    request.query = httpRequest.url().query(QUrl::FullyEncoded);
    request.headers = httpRequest.headers();
    request.body = httpRequest.body();

    QStringList segments;
    const QString prefix = QStringLiteral("/markets/");
    // The path is split while still encoded and each segment is decoded afterwards, so an escaped
    // slash stays inside its segment. For example, "/markets/messages/m%2F1/reports" gives
    // ["messages","m/1","reports"].
    if (request.path.startsWith(prefix)) {
        for (const QString &s : request.path.mid(prefix.size()).split(QLatin1Char('/')))
            segments.append(QUrl::fromPercentEncoding(s.toLatin1()));
    }

    // Only the message-id position is wildcarded. Paths outside "/markets/" leave segments empty
    // and join to "", which matches nothing.
    const QString joined =
        segments.size() == 3 && segments[0] == QLatin1String("messages") && segments[2] == QLatin1String("reports")
        ? QStringLiteral("messages/*/reports")
        : segments.join(QLatin1Char('/'));
    static const QHash<QString, QPair<QByteArray, Endpoint>> table{
        {QStringLiteral("account"), {"GET", Endpoint::account}},
        {QStringLiteral("account/profile"), {"PUT", Endpoint::updateProfile}},
        {QStringLiteral("auth/logout"), {"POST", Endpoint::logout}},
        {QStringLiteral("leaderboard"), {"GET", Endpoint::leaderboard}},
        {QStringLiteral("messages/*/reports"), {"POST", Endpoint::report}},
        {QStringLiteral("points/heartbeat"), {"POST", Endpoint::heartbeat}},
        {QStringLiteral("points/heartbeat/stop"), {"POST", Endpoint::heartbeatStop}},
        {QStringLiteral("points/poker"), {"GET", Endpoint::pokerStatus}},
        {QStringLiteral("points/poker/settle"), {"POST", Endpoint::pokerSettle}},
        {QStringLiteral("points/shuihu"), {"GET", Endpoint::shuihuStatus}},
        {QStringLiteral("points/shuihu/draw"), {"POST", Endpoint::shuihuDraw}},
    };
    Endpoint endpoint = Endpoint::unknown;
    // This 404 stays the answer when no route matches.
    Answer result{404, errorBody(QStringLiteral("not_found"))};
    // "messages" serves two endpoints by method, so it cannot live in the one-method table.
    if (joined == QLatin1String("messages")) {
        if (request.method == "GET")
            endpoint = Endpoint::messages;
        else if (request.method == "POST")
            endpoint = Endpoint::postMessage;
        else
            result = {405, errorBody(QStringLiteral("method_not_allowed"))};
    } else if (const auto it = table.constFind(joined); it != table.constEnd()) {
        if (request.method == it->first)
            endpoint = it->second;
        else
            result = {405, errorBody(QStringLiteral("method_not_allowed"))};
    }
    request.endpoint = endpoint;
    // The request is stored before any fault is applied, so tests see every request that arrived.
    m_requests.append(request);

    Fault fault;
    if (auto it = m_faults.find(endpoint); it != m_faults.end() && it->remaining != 0) {
        fault = *it;
        if (it->remaining > 0)
            --it->remaining;
    }

    // Refused kinds skip the handler entirely and leave state untouched. Delay, trickle, stream
    // and member faults still run it, and its state changes take effect.
    const bool refused = fault.kind == Fault::Kind::error || fault.kind == Fault::Kind::body
        || fault.kind == Fault::Kind::closeConnection || fault.kind == Fault::Kind::raw
        || fault.kind == Fault::Kind::redirect;
    if (endpoint != Endpoint::unknown && !refused)
        result = answer(endpoint, request, segments);

    // Member edits apply to whatever result is current, including the default 404 and 405 bodies.
    if (fault.kind == Fault::Kind::missingMember)
        result.body = editMember(result.body, fault.member.split(QLatin1Char('.')), std::nullopt);
    else if (fault.kind == Fault::Kind::replaceMember)
        result.body = editMember(result.body, fault.member.split(QLatin1Char('.')), fault.value);

    // requestReceived fires for every request. answerWritten fires only for plain replies,
    // member-edited replies and delayed replies.
    emit requestReceived(endpoint);
    write(socket, fault, result, endpoint);
    return true;
}

void CommunityTestServer::write(QTcpSocket *socket, const Fault &fault, const Answer &answer, Endpoint endpoint)
{
    const QByteArray json = QJsonDocument(answer.body).toJson(QJsonDocument::Compact);
    // Sockets can be deleted before a timer or bytesWritten callback runs, so the deferred paths
    // check this guard.
    QPointer<QTcpSocket> guard(socket);
    switch (fault.kind) {
    // Nothing is written; the client sees the connection close with no response.
    case Fault::Kind::closeConnection: socket->disconnectFromHost(); return;
    case Fault::Kind::raw:
        socket->write(fault.body);
        socket->disconnectFromHost();
        return;
    case Fault::Kind::error:
    case Fault::Kind::body:
        socket->write(head(fault.status, fault.contentType, fault.body.size()) + fault.body);
        return;
    case Fault::Kind::redirect: socket->write(head(fault.status, QByteArray(), 0, {{"Location", fault.body}})); return;
    case Fault::Kind::delay:
        // Status and JSON are captured by value. answerWritten fires even if the socket has gone
        // by then.
        QTimer::singleShot(fault.milliseconds, this, [this, guard, status = answer.status, json, endpoint] {
            if (guard)
                guard->write(head(status, "application/json", json.size()) + json);
            emit answerWritten(endpoint);
        });
        return;
    case Fault::Kind::trickle: {
        socket->write(head(answer.status, "application/json", json.size()));
        // The timer is parented to the socket, so it is deleted along with it. The counter is
        // shared because the connected lambda is copied.
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [guard, timer, sent, json] {
            if (!guard || *sent >= json.size()) {
                timer->stop();
                return;
            }
            // One byte per tick, so a 20-byte body at 10 ms takes about 200 ms after the headers.
            guard->write(json.mid((*sent)++, 1));
        });
        timer->start(fault.milliseconds);
        return;
    }
    case Fault::Kind::stream: {
        // {"pad":"aaa…"}: the filler fills what the brackets leave.
        const QByteArray opening = R"({"pad":")";
        const QByteArray closing = R"("})";
        // The opening is 8 bytes and the closing 2, so total is never below 10. With bytes = 100,
        // 90 filler bytes sit between them, making the body exactly 100 bytes.
        const qint64 total = std::max<qint64>(fault.bytes, opening.size() + closing.size());
        QByteArray start = "HTTP/1.1 " + QByteArray::number(fault.status) + ' ' + reason(fault.status) + "\r\n"
            + "Content-Type: application/json\r\n";
        if (fault.announced)
            start += "Content-Length: " + QByteArray::number(total) + "\r\n";
        start += fault.announced ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        socket->write(start + opening);
        // These members track one stream at a time, and the next stream fault resets them.
        m_streamedBytes = opening.size();
        m_streamCompleted = false;
        const bool announced = fault.announced;
        const QByteArray filler(64 * 1024, 'a');
        // Keeps at most a few chunks waiting in the socket, so what went out
        // is what the client read (give or take the kernel's buffers).
        auto pump = [this, guard, total, closing, filler, announced] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            // Writing pauses once four filler chunks (256 KiB) are queued, and resumes on the next
            // bytesWritten.
            while (guard->bytesToWrite() < 4 * filler.size() && m_streamedBytes < total) {
                // This is the filler still owed before the closing bytes. When it reaches zero,
                // the closing is written and the stream is marked complete.
                const qint64 fill = total - closing.size() - m_streamedBytes;
                if (fill > 0) {
                    const qint64 n = std::min<qint64>(fill, filler.size());
                    guard->write(filler.constData(), n);
                    m_streamedBytes += n;
                } else {
                    guard->write(closing);
                    m_streamedBytes += closing.size();
                    m_streamCompleted = true;
                    // Without Content-Length, closing the connection is what tells the client the
                    // body has ended.
                    if (!announced)
                        guard->disconnectFromHost();
                }
            }
        };
        // The connection stays in place after completion; the loop condition then stops any
        // further writes.
        connect(socket, &QTcpSocket::bytesWritten, this, pump);
        pump();
        return;
    }
    case Fault::Kind::none:
    case Fault::Kind::missingMember:
    case Fault::Kind::replaceMember: break;
    }
    socket->write(head(answer.status, "application/json", json.size()) + json);
    emit answerWritten(endpoint);
}

// Expects "Bearer " (7 bytes) followed by a token. An unknown token maps to an empty id, which
// matches no account. The returned pointer is into m_accounts, so it stays valid only until that
// list changes.
CommunityTestServer::Account *CommunityTestServer::accountFor(const Request &request)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    const QString id = m_tokens.value(QString::fromUtf8(authorization.mid(7)));
    for (Account &a : m_accounts) {
        if (!id.isEmpty() && a.id == id)
            return &a;
    }
    return nullptr;
}

QJsonObject CommunityTestServer::pokerStatusJson(const Account &a) const
{
    // Remaining winnings are clamped at 0, even if the amount won exceeds the limit.
    PokerPointsStatus status{a.pointsBalance, a.pokerDailyWon,
                             pokerDailyLimit, std::max<qint64>(0, pokerDailyLimit - a.pokerDailyWon),
                             dayKey,          resetsAt};
    return CommunityJson::toJson(status);
}

QJsonObject CommunityTestServer::shuihuStatusJson(const Account &a) const
{
    ShuihuCollectionStatus status;
    status.pointsBalance = a.pointsBalance;
    status.drawsUsed = a.drawsUsed;
    status.dailyLimit = drawDailyLimit;
    status.drawsRemaining = std::max<qint64>(0, drawDailyLimit - a.drawsUsed);
    status.dayKey = dayKey;
    status.resetsAt = resetsAt;
    for (const ShuihuCollectionEntry &e : a.collection) {
        // uniqueCount counts only entries with copies above zero, while totalCopies sums every
        // entry.
        status.uniqueCount += e.copies > 0 ? 1 : 0;
        status.totalCopies += e.copies;
    }
    status.rewardClaimed = a.rewardClaimed;
    status.collection = a.collection;
    return CommunityJson::toJson(status);
}

QList<CommunityLeaderboardEntry> CommunityTestServer::rankedEntries(const QString &currentId) const
{
    QList<Account> sorted = m_accounts;
    // Sorts by balance, highest first; the stable sort keeps insertion order among ties. For
    // balances 50, 80, 50, the ranks are 1 for 80, then 2 and 3 for the two 50s. Hidden accounts
    // still take a rank.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Account &a, const Account &b) { return a.pointsBalance > b.pointsBalance; });
    QList<CommunityLeaderboardEntry> out;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const Account &a = sorted[i];
        out.append({i + 1, a.publicId, a.nickname, a.pointsBalance, a.id == currentId});
    }
    return out;
}

CommunityTestServer::Answer CommunityTestServer::answer(Endpoint endpoint, const Request &request,
                                                        const QStringList &segments)
{
    const QByteArray key = request.header("Idempotency-Key");
    // Keys are scoped by endpoint number, for example "<endpoint>:abc". Reusing a key on another
    // endpoint does not replay.
    const QString replayKey = QString::number(int(endpoint)) + QLatin1Char(':') + QString::fromUtf8(key);
    if (!key.isEmpty() && m_replays.contains(replayKey))
        return m_replays.value(replayKey);
    Answer result = route(request, endpoint, segments);
    // Only 2xx results are stored, so a failed call with a key can be retried and run the handler
    // again. A stored result is returned without touching state.
    if (!key.isEmpty() && result.status >= 200 && result.status <= 299)
        m_replays.insert(replayKey, result);
    return result;
}

CommunityTestServer::Answer CommunityTestServer::route(const Request &request, Endpoint endpoint,
                                                       const QStringList &segments)
{
    const QJsonObject body = request.json();
    const Answer loginRequired{401, errorBody(QStringLiteral("login_required"))};
    const Answer badRequest{400, errorBody(QStringLiteral("invalid_request"))};
    Account *me = accountFor(request);

    auto accountJson = [](const Account &a) {
        return CommunityJson::toJson(
            CommunityAccount{a.id, a.nickname, a.pointsBalance, a.pointsEarnedTotal, a.leaderboardVisible});
    };

    switch (endpoint) {
    // Messages, reports and the leaderboard work without login. The leaderboard uses the caller
    // only to mark "me".
    case Endpoint::messages: {
        QJsonArray list;
        for (const CommunityMessage &m : m_messages)
            list.append(CommunityJson::toJson(m));
        return {200, {{QStringLiteral("messages"), list}}};
    }
    case Endpoint::report: {
        const QString id = segments.value(1);
        const bool known =
            std::any_of(m_messages.begin(), m_messages.end(), [&](const CommunityMessage &m) { return m.id == id; });
        // An unknown message id gives 404 before the body is checked.
        if (!known)
            return {404, errorBody(QStringLiteral("message_not_found"))};
        if (!body.value(QStringLiteral("reporterId")).isString() || !body.value(QStringLiteral("reason")).isString())
            return badRequest;
        m_reports.append(
            {id, body.value(QStringLiteral("reporterId")).toString(), body.value(QStringLiteral("reason")).toString()});
        return {200, {}};
    }
    case Endpoint::leaderboard: {
        QJsonArray entries;
        std::optional<CommunityLeaderboardEntry> mine;
        for (const CommunityLeaderboardEntry &e : rankedEntries(me ? me->id : QString())) {
            if (e.isCurrentUser)
                mine = e;
            const auto a = std::find_if(m_accounts.begin(), m_accounts.end(),
                                        [&](const Account &x) { return x.publicId == e.publicId; });
            // Hidden accounts are left out of "entries", but the caller's own entry still appears
            // under "me" with its rank.
            if (a != m_accounts.end() && a->leaderboardVisible)
                entries.append(CommunityJson::toJson(e));
        }
        QJsonObject out{{QStringLiteral("entries"), entries}};
        if (mine)
            out.insert(QStringLiteral("me"), CommunityJson::toJson(*mine));
        return {200, out};
    }
    default: break;
    }

    // Every endpoint below needs a valid bearer token.
    if (!me)
        return loginRequired;
    Account &a = *me;

    switch (endpoint) {
    case Endpoint::account: return {200, {{QStringLiteral("account"), accountJson(a)}}};
    case Endpoint::updateProfile: {
        if (!body.value(QStringLiteral("nickname")).isString()
            || !body.value(QStringLiteral("leaderboardVisible")).isBool())
            return badRequest;
        // The nickname is trimmed before the check, so one of only spaces is rejected as
        // invalid_nickname.
        const QString nickname = body.value(QStringLiteral("nickname")).toString().trimmed();
        if (nickname.isEmpty())
            return {400, errorBody(QStringLiteral("invalid_nickname"))};
        a.nickname = nickname;
        a.leaderboardVisible = body.value(QStringLiteral("leaderboardVisible")).toBool();
        return {200, {{QStringLiteral("account"), accountJson(a)}}};
    }
    case Endpoint::logout:
        // accountFor has already confirmed the "Bearer " prefix, so dropping 7 bytes leaves the
        // token.
        m_tokens.remove(QString::fromUtf8(request.header("Authorization").mid(7)));
        return {200, {{QStringLiteral("ok"), true}}};
    case Endpoint::postMessage: {
        if (!body.value(QStringLiteral("roomId")).isString() || !body.value(QStringLiteral("text")).isString())
            return badRequest;
        const QString text = body.value(QStringLiteral("text")).toString();
        if (text.trimmed().isEmpty())
            return {400, errorBody(QStringLiteral("empty_message"))};
        // Checks run in a fixed order: shape, empty text, blocked words, cooldown, then balance. A
        // user in cooldown gets 429 even when short of points.
        for (const QString &word : objectionableWords) {
            if (text.contains(word, Qt::CaseInsensitive))
                return {400, errorBody(QStringLiteral("objectionable_content"))};
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (postCooldownSeconds > 0 && m_lastPost.contains(a.id)
            && m_lastPost.value(a.id).secsTo(now) < postCooldownSeconds) {
            return {429,
                    {{QStringLiteral("error"), QStringLiteral("cooldown")},
                     {QStringLiteral("remainingCooldown"),
                      qint64(postCooldownSeconds - m_lastPost.value(a.id).secsTo(now))}}};
        }
        if (a.pointsBalance < postCost)
            return {400, errorBody(QStringLiteral("insufficient_points"))};
        a.pointsBalance -= postCost;
        m_lastPost.insert(a.id, now);
        // Ids come from a counter ("message-1", "message-2", …), and each message expires 24 hours
        // after it is posted.
        CommunityMessage message{QStringLiteral("message-%1").arg(++m_messageCount),
                                 body.value(QStringLiteral("roomId")).toString(),
                                 a.nickname,
                                 text,
                                 now,
                                 now.addSecs(24 * 3600),
                                 QStringLiteral("author-") + a.publicId};
        m_messages.append(message);
        return {200,
                {{QStringLiteral("message"), CommunityJson::toJson(message)},
                 {QStringLiteral("pointsBalance"), a.pointsBalance},
                 {QStringLiteral("remainingCooldown"), qint64(postCooldownSeconds)}}};
    }
    case Endpoint::heartbeat:
    case Endpoint::heartbeatStop: {
        // leaseVersion must be an exact integer, but its value is never compared. Stop only
        // reports the counters and changes nothing.
        if (!CommunityJson::exactInteger(body.value(QStringLiteral("leaseVersion"))))
            return badRequest;
        if (endpoint == Endpoint::heartbeat) {
            a.pointsBalance += heartbeatPoints;
            a.pointsEarnedTotal += heartbeatPoints;
            a.activeSeconds += heartbeatSeconds;
            a.leaseVersion += 1;
        }
        return {200,
                {{QStringLiteral("pointsBalance"), a.pointsBalance},
                 {QStringLiteral("activeSeconds"), a.activeSeconds},
                 {QStringLiteral("leaseVersion"), a.leaseVersion}}};
    }
    case Endpoint::pokerStatus: return {200, {{QStringLiteral("poker"), pokerStatusJson(a)}}};
    case Endpoint::pokerSettle: {
        const std::optional<qint64> delta = CommunityJson::exactInteger(body.value(QStringLiteral("delta")));
        if (!body.value(QStringLiteral("handId")).isString() || !delta)
            return badRequest;
        // A loss cannot exceed the balance: a delta of -60 on a balance of 50 is rejected.
        if (*delta < -a.pointsBalance)
            return {400, errorBody(QStringLiteral("invalid_hand_delta"))};
        const qint64 remaining = std::max<qint64>(0, pokerDailyLimit - a.pokerDailyWon);
        // A win is capped by what remains of the daily limit. With limit 100, 80 already won and
        // delta 50, only 20 is applied. Losses apply in full and never lower pokerDailyWon.
        const qint64 applied = *delta > 0 ? std::min(*delta, remaining) : *delta;
        a.pointsBalance += applied;
        if (applied > 0)
            a.pokerDailyWon += applied;
        PokerSettlementReceipt receipt{body.value(QStringLiteral("handId")).toString(),
                                       *delta,
                                       applied,
                                       a.pointsBalance,
                                       a.pokerDailyWon,
                                       pokerDailyLimit,
                                       std::max<qint64>(0, pokerDailyLimit - a.pokerDailyWon),
                                       dayKey,
                                       resetsAt};
        return {200, {{QStringLiteral("settlement"), CommunityJson::toJson(receipt)}}};
    }
    case Endpoint::shuihuStatus: return {200, {{QStringLiteral("cards"), shuihuStatusJson(a)}}};
    case Endpoint::shuihuDraw: {
        // The daily limit is checked before the balance, so an exhausted user gets 429 even when
        // short of points.
        if (a.drawsUsed >= drawDailyLimit)
            return {429, errorBody(QStringLiteral("daily_draw_limit"))};
        if (a.pointsBalance < drawCost)
            return {400, errorBody(QStringLiteral("insufficient_points"))};
        // Queued nextCards come first. Otherwise ids cycle 1 to 108 from the draw count: count 0
        // gives 1, 107 gives 108, 108 gives 1 again. The count advances on queued draws too.
        const qint64 cardId = nextCards.isEmpty() ? (m_drawCount % 108) + 1 : nextCards.takeFirst();
        ++m_drawCount;
        a.pointsBalance -= drawCost;
        a.drawsUsed += 1;
        auto entry = std::find_if(a.collection.begin(), a.collection.end(),
                                  [&](const ShuihuCollectionEntry &e) { return e.cardId == cardId; });
        const bool isNew = entry == a.collection.end() || entry->copies == 0;
        if (entry == a.collection.end())
            a.collection.append({cardId, 1});
        else
            entry->copies += 1;
        const QJsonObject status = shuihuStatusJson(a);
        bool granted = false;
        // The reward is granted at most once, on the draw that brings uniqueCount to 108 or more.
        // The receipt reflects the balance after the reward.
        if (status.value(QStringLiteral("uniqueCount")).toInteger() >= 108 && !a.rewardClaimed) {
            granted = true;
            a.rewardClaimed = true;
            a.pointsBalance += completionReward;
        }
        ShuihuDrawReceipt receipt;
        receipt.cardId = cardId;
        receipt.isNew = isNew;
        for (const ShuihuCollectionEntry &e : a.collection) {
            if (e.cardId == cardId)
                receipt.copies = e.copies;
        }
        receipt.cost = drawCost;
        receipt.pointsBalance = a.pointsBalance;
        receipt.drawsUsed = a.drawsUsed;
        receipt.dailyLimit = drawDailyLimit;
        receipt.drawsRemaining = std::max<qint64>(0, drawDailyLimit - a.drawsUsed);
        receipt.dayKey = dayKey;
        receipt.resetsAt = resetsAt;
        receipt.uniqueCount = status.value(QStringLiteral("uniqueCount")).toInteger();
        receipt.totalCopies = status.value(QStringLiteral("totalCopies")).toInteger();
        receipt.rewardGranted = granted;
        receipt.rewardAmount = granted ? completionReward : 0;
        receipt.rewardClaimed = a.rewardClaimed;
        receipt.collection = a.collection;
        return {200, {{QStringLiteral("draw"), CommunityJson::toJson(receipt)}}};
    }
    default: return {404, errorBody(QStringLiteral("not_found"))};
    }
}
