/*
 * Turns lists of history records into indented JSON array text and back. Encoding writes each
 * record through appendChunk between the array brackets. Decoding walks the array one element at a
 * time, parses each element strictly and builds a record from its timestamp and the byte counts
 * listed in RecordFields. Byte counts are read from the number's own text, not through a
 * floating-point value, so counts above the signed 64-bit range come back exactly. Only the three
 * record types instantiated at the end are built.
 */
#include "monitoring/history/RecordJson.h"

#include "monitoring/history/CanonicalReader.h"
#include "monitoring/history/HistoryDates.h"
#include "system/StrictJson.h"

#include <charconv>
#include <string>

namespace HistoryDetail {

namespace {

// A missing key, a non-string value and unparsable text each get their own message. A parsed date
// becomes a UTC QDateTime from its count since the epoch.
std::expected<QDateTime, QString> dateField(const StrictJson::Value &o, std::string_view key)
{
    const auto v = o.member(key);
    if (!v)
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(QLatin1StringView(key)));
    if (!v->isString())
        return std::unexpected(QStringLiteral("\"%1\" is not a date text").arg(QLatin1StringView(key)));
    const auto date = parseDate(v->node().text);
    if (!date)
        return std::unexpected(
            QStringLiteral("\"%1\" is not an ISO 8601 date with whole seconds").arg(QLatin1StringView(key)));
    return QDateTime::fromSecsSinceEpoch(date->time_since_epoch().count(), Qt::UTC);
}

// The number's literal text goes to decodeByteCount, so a value such as 18446744073709551615 is
// judged exactly. A fractional, negative or out-of-range number and a non-number all share one
// message.
std::expected<quint64, QString> byteField(const StrictJson::Value &o, std::string_view key)
{
    const auto v = o.member(key);
    if (!v)
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(QLatin1StringView(key)));
    const auto count = v->isNumber() ? SnapshotJson::decodeByteCount(v->node().text) : std::nullopt;
    if (!count)
        return std::unexpected(
            QStringLiteral("\"%1\" is not a byte count in the unsigned 64-bit range").arg(QLatin1StringView(key)));
    return *count;
}

// The time first, then the counts in the table's order.
template <typename Record>
std::expected<Record, QString> fromJson(const StrictJson::Value &v)
{
    if (!v.isObject())
        return std::unexpected(QStringLiteral("a record is not a JSON object"));
    const auto timestamp = dateField(v, timestampKey);
    if (!timestamp)
        return std::unexpected(timestamp.error());
    Record record{};
    record.timestamp = *timestamp;
    // Keys outside the table are never looked up here. The first missing or bad count ends the
    // record with its message.
    for (const auto &field : RecordFields<Record>::counts) {
        const auto count = byteField(v, field.key);
        if (!count)
            return std::unexpected(count.error());
        record.*field.member = *count;
    }
    return record;
}

} // namespace

// A byte count exactly as the writer writes it: digits without a leading zero, within
// the unsigned 64-bit range.
bool plainCount(const char *b, const char *e, quint64 &value)
{
    // Twenty characters is the length of the largest unsigned 64-bit value, so longer text cannot
    // fit. Twenty-digit text above that value is left for from_chars to reject. A lone "0" passes
    // and "01" does not.
    if (b == e || e - b > 20 || (*b == '0' && e - b > 1))
        return false;
    for (const char *p = b; p < e; ++p)
        if (*p < '0' || *p > '9')
            return false;
    const auto r = std::from_chars(b, e, value);
    return r.ec == std::errc() && r.ptr == e;
}

void appendCount(QByteArray &out, quint64 v)
{
    // A value has twenty digits at most, so 24 bytes always hold the result.
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr - b);
}

} // namespace HistoryDetail

namespace SnapshotJson {

using namespace HistoryDetail;

std::optional<quint64> decodeByteCount(std::string_view t)
{
    // Strict JSON number text: -?int(.frac)?([eE][+-]?digits)?
    std::size_t p = 0;
    const bool negative = p < t.size() && t[p] == '-';
    if (negative)
        ++p;
    std::string digits; // integer and fraction digits together
    std::size_t intDigits = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9')
        digits += t[p++], ++intDigits;
    if (intDigits == 0)
        return std::nullopt;
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9')
            digits += t[p++];
    }
    long long exponent = 0;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        bool minus = false;
        if (p < t.size() && (t[p] == '+' || t[p] == '-'))
            minus = t[p++] == '-';
        bool any = false;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
            any = true;
            // The cap keeps the exponent from overflowing. An exponent this large already puts the
            // point past 20 digits or before every digit, so the text is rejected either way.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (t[p] - '0');
        }
        if (!any)
            return std::nullopt;
        if (minus)
            exponent = -exponent;
    }
    if (p != t.size())
        return std::nullopt;
    // The value is digits × 10^(exponent − fraction digits).
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return quint64(0); // zero, "-0" included
    if (negative)
        return std::nullopt;
    // Worked case "0.05e2": digits is "005", intDigits is 1 and exponent is 2, so point is 3.
    // Dropping the two leading zeros gives significant "5" and point 1, which yields 5.
    long long point = (long long)intDigits + exponent; // digits before the decimal point
    const std::string significant = digits.substr(first);
    point -= (long long)first;
    // Whole only when every digit after the point is zero.
    const std::size_t lastNonZero = significant.find_last_not_of('0');
    // For "2.5", significant is "25" with point 1, so a non-zero digit lies past the point and the
    // text is rejected. "1.00" passes, and the resize below cuts its zeros off.
    if ((long long)lastNonZero + 1 > point)
        return std::nullopt;
    // More than 20 digits before the point cannot fit. A 20-digit value above the range is caught
    // by from_chars below.
    if (point > 20)
        return std::nullopt;
    std::string whole = significant;
    whole.resize(std::size_t(point), '0');
    quint64 value = 0;
    const auto r = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    if (r.ec != std::errc() || r.ptr != whole.data() + whole.size())
        return std::nullopt;
    return value;
}
template <typename Record>
QByteArray encodeSnapshots(const QList<Record> &records)
{
    // The same text QJsonDocument::toJson(Indented) writes, with byte counts beyond
    // the signed range kept exact.
    QByteArray out;
    // Reserves about 110 bytes per record. Records are joined by a comma and newline, so the last
    // record has none.
    out.reserve(records.size() * 110 + 4);
    out += "[\n";
    for (qsizetype i = 0; i < records.size(); ++i) {
        appendChunk(out, records[i]);
        out += i + 1 < records.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

template <typename Record>
std::expected<QList<Record>, SnapshotLoadError> decodeSnapshots(const QByteArray &content)
{
    // Every decoding failure is reported as a corrupt store.
    const auto fail = [](QString why) {
        return std::unexpected(SnapshotLoadError{SnapshotLoadError::Kind::corruptStore, std::move(why)});
    };
    const std::string_view text(content.constData(), std::size_t(content.size()));
    QList<Record> records;
    QString error;
    // Each element is parsed on its own. On the first failure the callback keeps that message and
    // returns false, and the records collected so far are discarded.
    const bool array = forEachElement(text, [&](std::string_view element) {
        const auto document = StrictJson::Document::parse(element);
        if (!document) {
            error = QStringLiteral("not strict JSON");
            return false;
        }
        auto record = fromJson<Record>(document->root());
        if (!record) {
            error = record.error();
            return false;
        }
        records.append(std::move(*record));
        return true;
    });
    if (array)
        return records;
    // The text is judged as a whole only once it failed: text that is not strict JSON
    // anywhere in it says so before what a record lacks.
    if (!StrictJson::isValid(text))
        return fail(QStringLiteral("not strict JSON"));
    // Otherwise the element's own message stands. With no such message, the text was valid strict
    // JSON but not an array.
    if (!error.isEmpty())
        return fail(error);
    return fail(QStringLiteral("not a JSON array"));
}

// Only these three record types are instantiated, one for each RecordFields table.
template QByteArray encodeSnapshots(const QList<DiskSnapshot> &);
template QByteArray encodeSnapshots(const QList<DiskIOTotalSnapshot> &);
template QByteArray encodeSnapshots(const QList<CacheSnapshot> &);
template std::expected<QList<DiskSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);
template std::expected<QList<DiskIOTotalSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);
template std::expected<QList<CacheSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);

} // namespace SnapshotJson
