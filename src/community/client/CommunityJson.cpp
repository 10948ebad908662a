#include "community/client/CommunityJson.h"

#include "platform/StrictJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace CommunityJson {

namespace {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString shown(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("the answer") : QStringLiteral("\"%1\"").arg(path);
}

qint64 toMilliseconds(const QDateTime &date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() : 0;
}

} // namespace

Reader::Reader(const QJsonValue &value, QString path, std::shared_ptr<QString> error)
    : m_path(std::move(path)), m_error(std::move(error))
{
    if (!ok())
        return;
    if (!value.isObject()) {
        fail(QStringLiteral("Expected an object for %1, found %2.").arg(shown(m_path), typeName(value)));
        return;
    }
    m_object = value.toObject();
}

QString Reader::memberPath(QLatin1StringView key) const
{
    return m_path.isEmpty() ? QString(key) : m_path + QLatin1Char('.') + key;
}

void Reader::fail(const QString &message)
{
    if (ok())
        *m_error = message;
}

QJsonValue Reader::required(QLatin1StringView key, const char *what, QJsonValue::Type type)
{
    if (!ok())
        return {};
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull()) {
        fail(QStringLiteral("The required member %1 is missing.").arg(shown(memberPath(key))));
        return {};
    }
    if (v.type() != type) {
        fail(QStringLiteral("Expected %1 for %2, found %3.")
                 .arg(QLatin1String(what), shown(memberPath(key)), typeName(v)));
        return {};
    }
    return v;
}

QString Reader::string(QLatin1StringView key)
{
    return required(key, "a string", QJsonValue::String).toString();
}

qint64 Reader::integer(QLatin1StringView key)
{
    const QJsonValue v = required(key, "an integer", QJsonValue::Double);
    if (!ok())
        return 0;
    const std::optional<qint64> n = exactInteger(v);
    if (!n) {
        fail(QStringLiteral("Expected a 64-bit integer for %1, found %2.")
                 .arg(shown(memberPath(key)), QString::number(v.toDouble(), 'g', 17)));
        return 0;
    }
    return *n;
}

bool Reader::boolean(QLatin1StringView key)
{
    return required(key, "a Boolean", QJsonValue::Bool).toBool();
}

QDateTime Reader::date(QLatin1StringView key)
{
    const QJsonValue v = required(key, "a date in milliseconds", QJsonValue::Double);
    if (!ok())
        return {};
    const std::optional<QDateTime> d = dateFromMilliseconds(v);
    if (!d) {
        fail(QStringLiteral("The date %1 is out of range.").arg(shown(memberPath(key))));
        return {};
    }
    return *d;
}

std::optional<QString> Reader::optionalString(QLatin1StringView key)
{
    const QJsonValue v = m_object.value(key);
    if (!ok() || v.isUndefined() || v.isNull())
        return std::nullopt;
    return string(key);
}

std::optional<qint64> Reader::optionalInteger(QLatin1StringView key)
{
    const QJsonValue v = m_object.value(key);
    if (!ok() || v.isUndefined() || v.isNull())
        return std::nullopt;
    const qint64 n = integer(key);
    if (!ok())
        return std::nullopt;
    return n;
}

std::optional<QDateTime> dateFromMilliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    qint64 ms = 0;
    if (const std::optional<qint64> whole = exactInteger(value)) {
        ms = *whole;
    } else {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::fabs(d) >= 9.0e18)
            return std::nullopt;
        ms = std::llround(d);
    }
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

Decoded<QJsonValue> parseValue(const QByteArray &body)
{
    // Qt's parser takes texts that are no JSON (a fraction without digits,
    // raw control characters in strings, unknown escapes): the strict check
    // decides what is JSON, Qt only builds the values.
    if (!StrictJson::isValid(std::string_view(body.constData(), std::size_t(body.size())))) {
        const bool blank = std::all_of(body.cbegin(), body.cend(),
                                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        return std::unexpected(blank ? QStringLiteral("The answer is empty.") : QStringLiteral("The answer is not valid JSON."));
    }
    // QJsonDocument only takes objects and arrays at the top: wrap the body in
    // an array so that any single JSON value parses, and insist on exactly one.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::unexpected(QStringLiteral("The answer is not valid JSON."));
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::unexpected(array.isEmpty() ? QStringLiteral("The answer is empty.")
                                               : QStringLiteral("The answer is not valid JSON."));
    return array.first();
}

void read(Reader &r, CommunityAccount &out)
{
    out.id = r.string(QLatin1StringView("id"));
    out.nickname = r.string(QLatin1StringView("nickname"));
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.pointsEarnedTotal = r.integer(QLatin1StringView("pointsEarnedTotal"));
    out.leaderboardVisible = r.boolean(QLatin1StringView("leaderboardVisible"));
}

void read(Reader &r, PokerPointsStatus &out)
{
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.dailyWon = r.integer(QLatin1StringView("dailyWon"));
    out.dailyLimit = r.integer(QLatin1StringView("dailyLimit"));
    out.dailyRemaining = r.integer(QLatin1StringView("dailyRemaining"));
    out.dayKey = r.string(QLatin1StringView("dayKey"));
    out.resetsAt = r.date(QLatin1StringView("resetsAt"));
}

void read(Reader &r, PokerSettlementReceipt &out)
{
    out.handId = r.string(QLatin1StringView("handId"));
    out.requestedDelta = r.integer(QLatin1StringView("requestedDelta"));
    out.appliedDelta = r.integer(QLatin1StringView("appliedDelta"));
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.dailyWon = r.integer(QLatin1StringView("dailyWon"));
    out.dailyLimit = r.integer(QLatin1StringView("dailyLimit"));
    out.dailyRemaining = r.integer(QLatin1StringView("dailyRemaining"));
    out.dayKey = r.string(QLatin1StringView("dayKey"));
    out.resetsAt = r.date(QLatin1StringView("resetsAt"));
}

void read(Reader &r, CommunityLeaderboardEntry &out)
{
    out.rank = r.integer(QLatin1StringView("rank"));
    out.publicId = r.string(QLatin1StringView("publicId"));
    out.nickname = r.string(QLatin1StringView("nickname"));
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.isCurrentUser = r.boolean(QLatin1StringView("isCurrentUser"));
}

void read(Reader &r, CommunityMessage &out)
{
    out.id = r.string(QLatin1StringView("id"));
    out.roomId = r.string(QLatin1StringView("roomId"));
    out.nickname = r.optionalString(QLatin1StringView("nickname"));
    out.text = r.string(QLatin1StringView("text"));
    out.createdAt = r.date(QLatin1StringView("createdAt"));
    out.expiresAt = r.date(QLatin1StringView("expiresAt"));
    out.authorKey = r.string(QLatin1StringView("authorKey"));
}

void read(Reader &r, ShuihuCollectionEntry &out)
{
    out.cardId = r.integer(QLatin1StringView("cardId"));
    out.copies = r.integer(QLatin1StringView("copies"));
}

void read(Reader &r, ShuihuCollectionStatus &out)
{
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.drawsUsed = r.integer(QLatin1StringView("drawsUsed"));
    out.dailyLimit = r.integer(QLatin1StringView("dailyLimit"));
    out.drawsRemaining = r.integer(QLatin1StringView("drawsRemaining"));
    out.dayKey = r.string(QLatin1StringView("dayKey"));
    out.resetsAt = r.date(QLatin1StringView("resetsAt"));
    out.uniqueCount = r.integer(QLatin1StringView("uniqueCount"));
    out.totalCopies = r.integer(QLatin1StringView("totalCopies"));
    out.rewardClaimed = r.boolean(QLatin1StringView("rewardClaimed"));
    out.collection = r.list<ShuihuCollectionEntry>(QLatin1StringView("collection"));
}

void read(Reader &r, ShuihuDrawReceipt &out)
{
    out.cardId = r.integer(QLatin1StringView("cardId"));
    out.isNew = r.boolean(QLatin1StringView("isNew"));
    out.copies = r.integer(QLatin1StringView("copies"));
    out.cost = r.integer(QLatin1StringView("cost"));
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.drawsUsed = r.integer(QLatin1StringView("drawsUsed"));
    out.dailyLimit = r.integer(QLatin1StringView("dailyLimit"));
    out.drawsRemaining = r.integer(QLatin1StringView("drawsRemaining"));
    out.dayKey = r.string(QLatin1StringView("dayKey"));
    out.resetsAt = r.date(QLatin1StringView("resetsAt"));
    out.uniqueCount = r.integer(QLatin1StringView("uniqueCount"));
    out.totalCopies = r.integer(QLatin1StringView("totalCopies"));
    out.rewardGranted = r.boolean(QLatin1StringView("rewardGranted"));
    out.rewardAmount = r.integer(QLatin1StringView("rewardAmount"));
    out.rewardClaimed = r.boolean(QLatin1StringView("rewardClaimed"));
    out.collection = r.list<ShuihuCollectionEntry>(QLatin1StringView("collection"));
}

void read(Reader &r, CommunityWire::AccountEnvelope &out)
{
    out.account = r.object<CommunityAccount>(QLatin1StringView("account"));
}

void read(Reader &r, CommunityWire::HeartbeatEnvelope &out)
{
    out.pointsBalance = r.integer(QLatin1StringView("pointsBalance"));
    out.activeSeconds = r.integer(QLatin1StringView("activeSeconds"));
    out.leaseVersion = r.integer(QLatin1StringView("leaseVersion"));
}

void read(Reader &r, CommunityWire::PokerStatusEnvelope &out)
{
    out.poker = r.object<PokerPointsStatus>(QLatin1StringView("poker"));
}

void read(Reader &r, CommunityWire::PokerSettlementEnvelope &out)
{
    out.settlement = r.object<PokerSettlementReceipt>(QLatin1StringView("settlement"));
}

void read(Reader &r, CommunityWire::ShuihuStatusEnvelope &out)
{
    out.cards = r.object<ShuihuCollectionStatus>(QLatin1StringView("cards"));
}

void read(Reader &r, CommunityWire::ShuihuDrawEnvelope &out)
{
    out.draw = r.object<ShuihuDrawReceipt>(QLatin1StringView("draw"));
}

void read(Reader &r, CommunityWire::LeaderboardEnvelope &out)
{
    out.entries = r.list<CommunityLeaderboardEntry>(QLatin1StringView("entries"));
    out.me = r.optionalObject<CommunityLeaderboardEntry>(QLatin1StringView("me"));
}

void read(Reader &r, CommunityWire::MessagesEnvelope &out)
{
    out.messages = r.list<CommunityMessage>(QLatin1StringView("messages"));
}

void read(Reader &r, CommunityWire::MessageMutationEnvelope &out)
{
    out.message = r.optionalObject<CommunityMessage>(QLatin1StringView("message"));
    out.pointsBalance = r.optionalInteger(QLatin1StringView("pointsBalance"));
    out.remainingCooldown = r.optionalInteger(QLatin1StringView("remainingCooldown"));
    out.error = r.optionalString(QLatin1StringView("error"));
}

void read(Reader &r, CommunityWire::ServerErrorEnvelope &out)
{
    out.error = r.string(QLatin1StringView("error"));
}

QJsonObject toJson(const CommunityAccount &value)
{
    return {{QStringLiteral("id"), value.id},
            {QStringLiteral("nickname"), value.nickname},
            {QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("pointsEarnedTotal"), value.pointsEarnedTotal},
            {QStringLiteral("leaderboardVisible"), value.leaderboardVisible}};
}

QJsonObject toJson(const PokerPointsStatus &value)
{
    return {{QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("dailyWon"), value.dailyWon},
            {QStringLiteral("dailyLimit"), value.dailyLimit},
            {QStringLiteral("dailyRemaining"), value.dailyRemaining},
            {QStringLiteral("dayKey"), value.dayKey},
            {QStringLiteral("resetsAt"), toMilliseconds(value.resetsAt)}};
}

QJsonObject toJson(const PokerSettlementReceipt &value)
{
    return {{QStringLiteral("handId"), value.handId},
            {QStringLiteral("requestedDelta"), value.requestedDelta},
            {QStringLiteral("appliedDelta"), value.appliedDelta},
            {QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("dailyWon"), value.dailyWon},
            {QStringLiteral("dailyLimit"), value.dailyLimit},
            {QStringLiteral("dailyRemaining"), value.dailyRemaining},
            {QStringLiteral("dayKey"), value.dayKey},
            {QStringLiteral("resetsAt"), toMilliseconds(value.resetsAt)}};
}

QJsonObject toJson(const CommunityLeaderboardEntry &value)
{
    return {{QStringLiteral("rank"), value.rank},
            {QStringLiteral("publicId"), value.publicId},
            {QStringLiteral("nickname"), value.nickname},
            {QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("isCurrentUser"), value.isCurrentUser}};
}

QJsonObject toJson(const CommunityMessage &value)
{
    QJsonObject o{{QStringLiteral("id"), value.id},
                  {QStringLiteral("roomId"), value.roomId},
                  {QStringLiteral("text"), value.text},
                  {QStringLiteral("createdAt"), toMilliseconds(value.createdAt)},
                  {QStringLiteral("expiresAt"), toMilliseconds(value.expiresAt)},
                  {QStringLiteral("authorKey"), value.authorKey}};
    if (value.nickname)
        o.insert(QStringLiteral("nickname"), *value.nickname);
    return o;
}

QJsonObject toJson(const ShuihuCollectionEntry &value)
{
    return {{QStringLiteral("cardId"), value.cardId}, {QStringLiteral("copies"), value.copies}};
}

static QJsonArray toJson(const QList<ShuihuCollectionEntry> &collection)
{
    QJsonArray array;
    for (const ShuihuCollectionEntry &entry : collection)
        array.append(toJson(entry));
    return array;
}

QJsonObject toJson(const ShuihuCollectionStatus &value)
{
    return {{QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("drawsUsed"), value.drawsUsed},
            {QStringLiteral("dailyLimit"), value.dailyLimit},
            {QStringLiteral("drawsRemaining"), value.drawsRemaining},
            {QStringLiteral("dayKey"), value.dayKey},
            {QStringLiteral("resetsAt"), toMilliseconds(value.resetsAt)},
            {QStringLiteral("uniqueCount"), value.uniqueCount},
            {QStringLiteral("totalCopies"), value.totalCopies},
            {QStringLiteral("rewardClaimed"), value.rewardClaimed},
            {QStringLiteral("collection"), toJson(value.collection)}};
}

QJsonObject toJson(const ShuihuDrawReceipt &value)
{
    return {{QStringLiteral("cardId"), value.cardId},
            {QStringLiteral("isNew"), value.isNew},
            {QStringLiteral("copies"), value.copies},
            {QStringLiteral("cost"), value.cost},
            {QStringLiteral("pointsBalance"), value.pointsBalance},
            {QStringLiteral("drawsUsed"), value.drawsUsed},
            {QStringLiteral("dailyLimit"), value.dailyLimit},
            {QStringLiteral("drawsRemaining"), value.drawsRemaining},
            {QStringLiteral("dayKey"), value.dayKey},
            {QStringLiteral("resetsAt"), toMilliseconds(value.resetsAt)},
            {QStringLiteral("uniqueCount"), value.uniqueCount},
            {QStringLiteral("totalCopies"), value.totalCopies},
            {QStringLiteral("rewardGranted"), value.rewardGranted},
            {QStringLiteral("rewardAmount"), value.rewardAmount},
            {QStringLiteral("rewardClaimed"), value.rewardClaimed},
            {QStringLiteral("collection"), toJson(value.collection)}};
}

QJsonObject toJson(const CommunityWire::LeasePayload &value)
{
    return {{QStringLiteral("leaseVersion"), value.leaseVersion}};
}

QJsonObject toJson(const CommunityWire::ProfilePayload &value)
{
    return {{QStringLiteral("nickname"), value.nickname},
            {QStringLiteral("leaderboardVisible"), value.leaderboardVisible}};
}

QJsonObject toJson(const CommunityWire::PokerSettlementPayload &value)
{
    return {{QStringLiteral("handId"), value.handId}, {QStringLiteral("delta"), value.delta}};
}

QJsonObject toJson(const CommunityWire::PostMessagePayload &value)
{
    return {{QStringLiteral("roomId"), value.roomId}, {QStringLiteral("text"), value.text}};
}

QJsonObject toJson(const CommunityWire::ReportPayload &value)
{
    return {{QStringLiteral("reporterId"), value.reporterId}, {QStringLiteral("reason"), value.reason}};
}

QByteArray encode(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace CommunityJson
