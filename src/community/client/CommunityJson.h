#pragma once

// Strict JSON reading and writing of the community records. Keys match
// exactly; keys a record does not name are ignored; a required member that is
// missing, null or of another type fails the whole answer. Integers are
// 64-bit and exact (a number with a fraction is no integer); dates are
// milliseconds since 1970-01-01 00:00:00 UTC, a fraction allowed.

#include "community/client/CommunityModels.h"
#include "community/client/CommunityWire.h"
#include "community/client/ShuihuModels.h"
#include "platform/StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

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

void read(Reader &r, CommunityAccount &out);
void read(Reader &r, PokerPointsStatus &out);
void read(Reader &r, PokerSettlementReceipt &out);
void read(Reader &r, CommunityLeaderboardEntry &out);
void read(Reader &r, CommunityMessage &out);
void read(Reader &r, ShuihuCollectionEntry &out);
void read(Reader &r, ShuihuCollectionStatus &out);
void read(Reader &r, ShuihuDrawReceipt &out);
void read(Reader &r, CommunityWire::AccountEnvelope &out);
void read(Reader &r, CommunityWire::HeartbeatEnvelope &out);
void read(Reader &r, CommunityWire::PokerStatusEnvelope &out);
void read(Reader &r, CommunityWire::PokerSettlementEnvelope &out);
void read(Reader &r, CommunityWire::ShuihuStatusEnvelope &out);
void read(Reader &r, CommunityWire::ShuihuDrawEnvelope &out);
void read(Reader &r, CommunityWire::LeaderboardEnvelope &out);
void read(Reader &r, CommunityWire::MessagesEnvelope &out);
void read(Reader &r, CommunityWire::MessageMutationEnvelope &out);
void read(Reader &r, CommunityWire::ServerErrorEnvelope &out);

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

// Encoders. Dates are written as whole milliseconds since 1970.
QJsonObject toJson(const CommunityAccount &value);
QJsonObject toJson(const PokerPointsStatus &value);
QJsonObject toJson(const PokerSettlementReceipt &value);
QJsonObject toJson(const CommunityLeaderboardEntry &value);
QJsonObject toJson(const CommunityMessage &value);
QJsonObject toJson(const ShuihuCollectionEntry &value);
QJsonObject toJson(const ShuihuCollectionStatus &value);
QJsonObject toJson(const ShuihuDrawReceipt &value);
QJsonObject toJson(const CommunityWire::LeasePayload &value);
QJsonObject toJson(const CommunityWire::ProfilePayload &value);
QJsonObject toJson(const CommunityWire::PokerSettlementPayload &value);
QJsonObject toJson(const CommunityWire::PostMessagePayload &value);
QJsonObject toJson(const CommunityWire::ReportPayload &value);

// Compact UTF-8 JSON text of an object.
QByteArray encode(const QJsonObject &object);

} // namespace CommunityJson
