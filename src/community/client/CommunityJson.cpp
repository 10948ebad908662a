/*
 * Implements the out-of-line parts of strict JSON decoding and encoding for the community client.
 * A Reader checks the members of one object in turn. It stores the first failure in a string
 * shared with every nested Reader, so once it is set, later reads on any of them return defaults.
 * parseValue turns a body into exactly one JSON value: StrictJson decides what is valid and Qt
 * only builds the values. dateFromMilliseconds and toMilliseconds convert between JSON numbers and
 * UTC dates, and encode writes compact text; the header's field tables drive all of these.
 */
#include "community/client/CommunityJson.h"

#include "system/StrictJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace CommunityJson {

namespace {

// Gives the wording for a value's JSON kind in error messages. Undefined, which QJsonObject::value
// returns for an absent key, falls through to "nothing".
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

QString shown(const QString &path)
{
    // The root Reader has an empty path, so its errors say "the answer" instead of showing an
    // empty quoted path.
    return path.isEmpty() ? QStringLiteral("the answer") : QStringLiteral("\"%1\"").arg(path);
}

} // namespace

Reader::Reader(const QJsonValue &value, QString path, std::shared_ptr<QString> error)
    : m_path(std::move(path)), m_error(std::move(error))
{
    // A Reader built after an earlier failure keeps an empty object and records nothing, so the
    // first error is what survives.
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
    // Paths nest as dotted keys: path "draw" and key "collection" give "draw.collection". The
    // header appends list indices as "[i]".
    return m_path.isEmpty() ? QString(key) : m_path + QLatin1Char('.') + key;
}

void Reader::fail(const QString &message)
{
    // Only the first message is stored. A non-empty shared string is what makes ok() false for
    // every Reader that shares it.
    if (ok())
        *m_error = message;
}

QJsonValue Reader::required(QLatin1StringView key, const char *what, QJsonValue::Type type)
{
    if (!ok())
        return {};
    const QJsonValue v = m_object.value(key);
    // Null counts as missing, so a required member sent as null gets the missing message rather
    // than a type mismatch.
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
    // JSON numbers arrive as doubles: 3.0 passes as 3, while 3.5 fails here and is printed with 17
    // significant digits.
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
    // Unlike integer(), a value with a fraction is accepted and rounded; only non-finite, very
    // large or Qt-invalid dates fail.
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
    // An absent or null member yields none without an error. Any other value goes through the
    // required reader, so a present value of the wrong type still fails the answer.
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
    // integer() returns 0 on failure, which could not otherwise be told apart from a real zero.
    if (!ok())
        return std::nullopt;
    return n;
}

std::optional<QDateTime> dateFromMilliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    qint64 ms = 0;
    // Whole numbers are taken exactly; 1500.6 takes the else branch, where llround gives 1501.
    if (const std::optional<qint64> whole = exactInteger(value)) {
        ms = *whole;
    } else {
        const double d = value.toDouble();
        // The 9e18 bound keeps llround inside the qint64 range (about 9.22e18), where its result
        // would otherwise be unspecified.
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
        // When the strict check rejects the body, a body of only JSON whitespace, or no bytes at
        // all, is reported as empty rather than invalid.
        const bool blank = std::all_of(body.cbegin(), body.cend(),
                                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        return std::unexpected(blank ? QStringLiteral("The answer is empty.")
                                     : QStringLiteral("The answer is not valid JSON."));
    }
    // QJsonDocument only takes objects and arrays at the top: wrap the body in
    // an array so that any single JSON value parses, and insist on exactly one.
    QJsonParseError error{};
    // Wrapping a body such as 42 gives [42], an array of one element, which QJsonDocument accepts.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::unexpected(QStringLiteral("The answer is not valid JSON."));
    const QJsonArray array = doc.array();
    // Exactly one element is required; an empty array is reported as an empty answer.
    if (array.size() != 1)
        return std::unexpected(array.isEmpty() ? QStringLiteral("The answer is empty.")
                                               : QStringLiteral("The answer is not valid JSON."));
    return array.first();
}

qint64 toMilliseconds(const QDateTime &date)
{
    // An invalid date is written as 0, the header's convention for no date.
    return date.isValid() ? date.toMSecsSinceEpoch() : 0;
}

QByteArray encode(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace CommunityJson
