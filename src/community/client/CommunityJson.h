#pragma once

// Strict JSON reading and writing of the community records. Keys match
// exactly; keys a record does not name are ignored; a required member that is
// missing, null or of another type fails the whole answer. Integers are
// 64-bit and exact (a number with a fraction is no integer); dates are
// milliseconds since 1970-01-01 00:00:00 UTC, a fraction allowed.

#include "community/client/CommunityModels.h"
#include "community/client/CommunityWire.h"
#include "community/client/ShuihuModels.h"
#include "system/StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <tuple>

namespace CommunityJson {

template <typename T>
using Decoded = std::expected<T, QString>;

// Reads the members of one JSON object. The first failure is kept (with the
// member's path) and every later read returns a default value.
class Reader
{
public:
    Reader(const QJsonValue &value, QString path, std::shared_ptr<QString> error);

    bool ok() const { return m_error->isEmpty(); }
    QString error() const { return *m_error; }

    QString string(QLatin1StringView key);
    qint64 integer(QLatin1StringView key);
    bool boolean(QLatin1StringView key);
    QDateTime date(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    std::optional<qint64> optionalInteger(QLatin1StringView key);

    template <typename T>
    T object(QLatin1StringView key)
    {
        T out{};
        const QJsonValue v = required(key, "an object", QJsonValue::Object);
        if (ok()) {
            Reader inner(v, memberPath(key), m_error);
            read(inner, out);
        }
        return out;
    }

    template <typename T>
    std::optional<T> optionalObject(QLatin1StringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!ok() || v.isUndefined() || v.isNull())
            return std::nullopt;
        T out{};
        Reader inner(v, memberPath(key), m_error);
        read(inner, out);
        if (!ok())
            return std::nullopt;
        return out;
    }

    template <typename T>
    QList<T> list(QLatin1StringView key)
    {
        QList<T> out;
        const QJsonValue v = required(key, "an array", QJsonValue::Array);
        const QJsonArray array = v.toArray();
        for (qsizetype i = 0; ok() && i < array.size(); ++i) {
            T item{};
            Reader inner(array.at(i), memberPath(key) + QStringLiteral("[%1]").arg(i), m_error);
            read(inner, item);
            out.append(item);
        }
        return out;
    }

private:
    QString memberPath(QLatin1StringView key) const;
    QJsonValue required(QLatin1StringView key, const char *what, QJsonValue::Type type);
    void fail(const QString &message);

    QJsonObject m_object;
    QString m_path;
    std::shared_ptr<QString> m_error;
};

// Exact 64-bit integer of a JSON number, or none when it has a fraction or is out of range.
using StrictJson::exactInteger;
// A JSON number of milliseconds since 1970 as a UTC date, or none.
std::optional<QDateTime> dateFromMilliseconds(const QJsonValue &value);

// One JSON value of any kind from a whole body (an empty body is no value).
Decoded<QJsonValue> parseValue(const QByteArray &body);

// --- The wire types' fields, described once for both directions.
//
// Each wire type has one table: its members in the order they are read (the
// first failure names the first member that fails), each with its key. What
// a member's C++ type is says how it travels: QString, qint64 and bool as
// themselves (required), QDateTime as whole milliseconds since 1970 (read with
// a fraction allowed), std::optional of a text or an integer as a member that
// may be missing or null (and is written only when present), another wire
// type as an object, std::optional of one as an object that may be missing or
// null, and QList of one as an array of them.

template <typename T>
struct Tag
{
};

template <typename T, typename M>
struct Field
{
    QLatin1StringView key;
    M T::*member;
};

template <typename T, typename M>
Field<T, M> field(const char *key, M T::*member)
{
    return Field<T, M>{QLatin1StringView(key), member};
}

inline auto fieldsOf(Tag<CommunityAccount>)
{
    using T = CommunityAccount;
    return std::tuple{field("id", &T::id), field("nickname", &T::nickname), field("pointsBalance", &T::pointsBalance),
                      field("pointsEarnedTotal", &T::pointsEarnedTotal),
                      field("leaderboardVisible", &T::leaderboardVisible)};
}

inline auto fieldsOf(Tag<PokerPointsStatus>)
{
    using T = PokerPointsStatus;
    return std::tuple{field("pointsBalance", &T::pointsBalance),
                      field("dailyWon", &T::dailyWon),
                      field("dailyLimit", &T::dailyLimit),
                      field("dailyRemaining", &T::dailyRemaining),
                      field("dayKey", &T::dayKey),
                      field("resetsAt", &T::resetsAt)};
}

inline auto fieldsOf(Tag<PokerSettlementReceipt>)
{
    using T = PokerSettlementReceipt;
    return std::tuple{field("handId", &T::handId),
                      field("requestedDelta", &T::requestedDelta),
                      field("appliedDelta", &T::appliedDelta),
                      field("pointsBalance", &T::pointsBalance),
                      field("dailyWon", &T::dailyWon),
                      field("dailyLimit", &T::dailyLimit),
                      field("dailyRemaining", &T::dailyRemaining),
                      field("dayKey", &T::dayKey),
                      field("resetsAt", &T::resetsAt)};
}

inline auto fieldsOf(Tag<CommunityLeaderboardEntry>)
{
    using T = CommunityLeaderboardEntry;
    return std::tuple{field("rank", &T::rank), field("publicId", &T::publicId), field("nickname", &T::nickname),
                      field("pointsBalance", &T::pointsBalance), field("isCurrentUser", &T::isCurrentUser)};
}

inline auto fieldsOf(Tag<CommunityMessage>)
{
    using T = CommunityMessage;
    return std::tuple{field("id", &T::id),
                      field("roomId", &T::roomId),
                      field("nickname", &T::nickname),
                      field("text", &T::text),
                      field("createdAt", &T::createdAt),
                      field("expiresAt", &T::expiresAt),
                      field("authorKey", &T::authorKey)};
}

inline auto fieldsOf(Tag<ShuihuCollectionEntry>)
{
    using T = ShuihuCollectionEntry;
    return std::tuple{field("cardId", &T::cardId), field("copies", &T::copies)};
}

inline auto fieldsOf(Tag<ShuihuCollectionStatus>)
{
    using T = ShuihuCollectionStatus;
    return std::tuple{field("pointsBalance", &T::pointsBalance),
                      field("drawsUsed", &T::drawsUsed),
                      field("dailyLimit", &T::dailyLimit),
                      field("drawsRemaining", &T::drawsRemaining),
                      field("dayKey", &T::dayKey),
                      field("resetsAt", &T::resetsAt),
                      field("uniqueCount", &T::uniqueCount),
                      field("totalCopies", &T::totalCopies),
                      field("rewardClaimed", &T::rewardClaimed),
                      field("collection", &T::collection)};
}

inline auto fieldsOf(Tag<ShuihuDrawReceipt>)
{
    using T = ShuihuDrawReceipt;
    return std::tuple{field("cardId", &T::cardId),
                      field("isNew", &T::isNew),
                      field("copies", &T::copies),
                      field("cost", &T::cost),
                      field("pointsBalance", &T::pointsBalance),
                      field("drawsUsed", &T::drawsUsed),
                      field("dailyLimit", &T::dailyLimit),
                      field("drawsRemaining", &T::drawsRemaining),
                      field("dayKey", &T::dayKey),
                      field("resetsAt", &T::resetsAt),
                      field("uniqueCount", &T::uniqueCount),
                      field("totalCopies", &T::totalCopies),
                      field("rewardGranted", &T::rewardGranted),
                      field("rewardAmount", &T::rewardAmount),
                      field("rewardClaimed", &T::rewardClaimed),
                      field("collection", &T::collection)};
}

inline auto fieldsOf(Tag<CommunityWire::AccountEnvelope>)
{
    return std::tuple{field("account", &CommunityWire::AccountEnvelope::account)};
}

inline auto fieldsOf(Tag<CommunityWire::HeartbeatEnvelope>)
{
    using T = CommunityWire::HeartbeatEnvelope;
    return std::tuple{field("pointsBalance", &T::pointsBalance), field("activeSeconds", &T::activeSeconds),
                      field("leaseVersion", &T::leaseVersion)};
}

inline auto fieldsOf(Tag<CommunityWire::PokerStatusEnvelope>)
{
    return std::tuple{field("poker", &CommunityWire::PokerStatusEnvelope::poker)};
}

inline auto fieldsOf(Tag<CommunityWire::PokerSettlementEnvelope>)
{
    return std::tuple{field("settlement", &CommunityWire::PokerSettlementEnvelope::settlement)};
}

inline auto fieldsOf(Tag<CommunityWire::ShuihuStatusEnvelope>)
{
    return std::tuple{field("cards", &CommunityWire::ShuihuStatusEnvelope::cards)};
}

inline auto fieldsOf(Tag<CommunityWire::ShuihuDrawEnvelope>)
{
    return std::tuple{field("draw", &CommunityWire::ShuihuDrawEnvelope::draw)};
}

inline auto fieldsOf(Tag<CommunityWire::LeaderboardEnvelope>)
{
    using T = CommunityWire::LeaderboardEnvelope;
    return std::tuple{field("entries", &T::entries), field("me", &T::me)};
}

inline auto fieldsOf(Tag<CommunityWire::MessagesEnvelope>)
{
    return std::tuple{field("messages", &CommunityWire::MessagesEnvelope::messages)};
}

inline auto fieldsOf(Tag<CommunityWire::MessageMutationEnvelope>)
{
    using T = CommunityWire::MessageMutationEnvelope;
    return std::tuple{field("message", &T::message), field("pointsBalance", &T::pointsBalance),
                      field("remainingCooldown", &T::remainingCooldown), field("error", &T::error)};
}

inline auto fieldsOf(Tag<CommunityWire::ServerErrorEnvelope>)
{
    return std::tuple{field("error", &CommunityWire::ServerErrorEnvelope::error)};
}

inline auto fieldsOf(Tag<CommunityWire::LeasePayload>)
{
    return std::tuple{field("leaseVersion", &CommunityWire::LeasePayload::leaseVersion)};
}

inline auto fieldsOf(Tag<CommunityWire::ProfilePayload>)
{
    using T = CommunityWire::ProfilePayload;
    return std::tuple{field("nickname", &T::nickname), field("leaderboardVisible", &T::leaderboardVisible)};
}

inline auto fieldsOf(Tag<CommunityWire::PokerSettlementPayload>)
{
    using T = CommunityWire::PokerSettlementPayload;
    return std::tuple{field("handId", &T::handId), field("delta", &T::delta)};
}

inline auto fieldsOf(Tag<CommunityWire::PostMessagePayload>)
{
    using T = CommunityWire::PostMessagePayload;
    return std::tuple{field("roomId", &T::roomId), field("text", &T::text)};
}

inline auto fieldsOf(Tag<CommunityWire::ReportPayload>)
{
    using T = CommunityWire::ReportPayload;
    return std::tuple{field("reporterId", &T::reporterId), field("reason", &T::reason)};
}

template <typename T>
concept WireType = requires
{
    fieldsOf(Tag<T>{});
};

// A date as the wire writes it: whole milliseconds since 1970 (0 for no date).
qint64 toMilliseconds(const QDateTime &date);

template <WireType T>
void read(Reader &r, T &out);
template <WireType T>
QJsonObject toJson(const T &value);

namespace detail {

inline void readMember(Reader &r, QLatin1StringView key, QString &out)
{
    out = r.string(key);
}
inline void readMember(Reader &r, QLatin1StringView key, qint64 &out)
{
    out = r.integer(key);
}
inline void readMember(Reader &r, QLatin1StringView key, bool &out)
{
    out = r.boolean(key);
}
inline void readMember(Reader &r, QLatin1StringView key, QDateTime &out)
{
    out = r.date(key);
}
inline void readMember(Reader &r, QLatin1StringView key, std::optional<QString> &out)
{
    out = r.optionalString(key);
}
inline void readMember(Reader &r, QLatin1StringView key, std::optional<qint64> &out)
{
    out = r.optionalInteger(key);
}
template <WireType T>
void readMember(Reader &r, QLatin1StringView key, T &out)
{
    out = r.object<T>(key);
}
template <WireType T>
void readMember(Reader &r, QLatin1StringView key, std::optional<T> &out)
{
    out = r.optionalObject<T>(key);
}
template <WireType T>
void readMember(Reader &r, QLatin1StringView key, QList<T> &out)
{
    out = r.list<T>(key);
}

inline QJsonValue written(const QString &value)
{
    return value;
}
inline QJsonValue written(qint64 value)
{
    return value;
}
inline QJsonValue written(bool value)
{
    return value;
}
inline QJsonValue written(const QDateTime &value)
{
    return toMilliseconds(value);
}
template <WireType T>
QJsonValue written(const T &value)
{
    return toJson(value);
}
template <WireType T>
QJsonValue written(const QList<T> &values)
{
    QJsonArray array;
    for (const T &value : values)
        array.append(toJson(value));
    return array;
}

template <typename M>
void writeMember(QJsonObject &out, QLatin1StringView key, const M &value)
{
    out.insert(key, written(value));
}
template <typename M>
void writeMember(QJsonObject &out, QLatin1StringView key, const std::optional<M> &value)
{
    if (value)
        out.insert(key, written(*value));
}

} // namespace detail

// Reads every member of the type's table, in its order.
template <WireType T>
void read(Reader &r, T &out)
{
    std::apply([&](const auto &...fields) { (detail::readMember(r, fields.key, out.*(fields.member)), ...); },
               fieldsOf(Tag<T>{}));
}

// Encoders. Dates are written as whole milliseconds since 1970.
template <WireType T>
QJsonObject toJson(const T &value)
{
    QJsonObject out;
    std::apply([&](const auto &...fields) { (detail::writeMember(out, fields.key, value.*(fields.member)), ...); },
               fieldsOf(Tag<T>{}));
    return out;
}

// Decodes one record from a JSON value; the error text names the failing member.
template <typename T>
Decoded<T> decodeValue(const QJsonValue &value)
{
    auto error = std::make_shared<QString>();
    Reader reader(value, QString(), error);
    T out{};
    if (reader.ok())
        read(reader, out);
    if (!reader.ok())
        return std::unexpected(reader.error());
    return out;
}

template <typename T>
Decoded<T> decode(const QByteArray &body)
{
    const Decoded<QJsonValue> value = parseValue(body);
    if (!value)
        return std::unexpected(value.error());
    return decodeValue<T>(*value);
}

// EmptyResponse reads nothing: any JSON value will do, but there must be one.
template <>
inline Decoded<CommunityWire::EmptyResponse> decode<CommunityWire::EmptyResponse>(const QByteArray &body)
{
    const Decoded<QJsonValue> value = parseValue(body);
    if (!value)
        return std::unexpected(value.error());
    return CommunityWire::EmptyResponse{};
}

// Compact UTF-8 JSON text of an object.
QByteArray encode(const QJsonObject &object);

} // namespace CommunityJson
