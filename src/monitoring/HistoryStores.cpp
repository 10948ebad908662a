#include "monitoring/HistoryStores.h"

#include "monitoring/HistorySyncLog.h"
#include "platform/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

QString SnapshotLoadError::localizedDescription() const
{
    return QStringLiteral("The history file could not be decoded: %1").arg(underlyingError);
}

namespace {
QString errnoText(int error) { return QString::fromStdString(std::error_code(error, std::generic_category()).message()); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digits(QStringView text, qsizetype from, qsizetype count, int &value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}


// A byte count as a JSON value; beyond the signed range Qt only holds reals.
QJsonValue countValue(quint64 count)
{
    return count > quint64(std::numeric_limits<qint64>::max()) ? QJsonValue(double(count)) : QJsonValue(qint64(count));
}

template <typename Record>
void sortByTimestamp(QList<Record> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.timestamp.toMSecsSinceEpoch() < b.timestamp.toMSecsSinceEpoch();
    });
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch, checked as decodeDate checks it.
std::optional<qint64> zuluSeconds(const char *t)
{
    const auto num = [&](int from, int count, int &value) {
        value = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!num(0, 4, year) || t[4] != '-' || !num(5, 2, month) || t[7] != '-' || !num(8, 2, day) || t[10] != 'T'
        || !num(11, 2, hour) || t[13] != ':' || !num(14, 2, minute) || t[16] != ':' || !num(17, 2, second) || t[19] != 'Z')
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59
        || !QDate::isValid(year, month, day))
        return std::nullopt;
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

// A byte count exactly as the writer writes it: digits without a leading zero, within
// the unsigned 64-bit range.
bool plainCount(const char *b, const char *e, quint64 &value)
{
    if (b == e || e - b > 20 || (*b == '0' && e - b > 1))
        return false;
    for (const char *p = b; p < e; ++p)
        if (*p < '0' || *p > '9')
            return false;
    const auto r = std::from_chars(b, e, value);
    return r.ec == std::errc() && r.ptr == e;
}

template <typename Record>
std::expected<Record, QString> fromJson(const StrictJson::Value &value);

std::expected<QDateTime, QString> dateField(const StrictJson::Value &o, std::string_view key)
{
    const auto v = o.member(key);
    if (!v)
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(QLatin1StringView(key)));
    if (!v->isString())
        return std::unexpected(QStringLiteral("\"%1\" is not a date text").arg(QLatin1StringView(key)));
    const auto date = SnapshotJson::decodeDate(QString::fromStdString(v->node().text));
    if (!date)
        return std::unexpected(QStringLiteral("\"%1\" is not an ISO 8601 date with whole seconds").arg(QLatin1StringView(key)));
    return *date;
}

std::expected<quint64, QString> byteField(const StrictJson::Value &o, std::string_view key)
{
    const auto v = o.member(key);
    if (!v)
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(QLatin1StringView(key)));
    const auto count = v->isNumber() ? SnapshotJson::decodeByteCount(v->node().text) : std::nullopt;
    if (!count)
        return std::unexpected(QStringLiteral("\"%1\" is not a byte count in the unsigned 64-bit range").arg(QLatin1StringView(key)));
    return *count;
}

std::expected<void, QString> needObject(const StrictJson::Value &v)
{
    if (!v.isObject())
        return std::unexpected(QStringLiteral("a record is not a JSON object"));
    return {};
}

template <>
std::expected<DiskSnapshot, QString> fromJson(const StrictJson::Value &v)
{
    if (auto o = needObject(v); !o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(v, "timestamp");
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto available = byteField(v, "availableBytes");
    if (!available)
        return std::unexpected(available.error());
    const auto total = byteField(v, "totalBytes");
    if (!total)
        return std::unexpected(total.error());
    return DiskSnapshot{*timestamp, *available, *total};
}
template <>
std::expected<DiskIOTotalSnapshot, QString> fromJson(const StrictJson::Value &v)
{
    if (auto o = needObject(v); !o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(v, "timestamp");
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto read = byteField(v, "readBytes");
    if (!read)
        return std::unexpected(read.error());
    const auto written = byteField(v, "writeBytes");
    if (!written)
        return std::unexpected(written.error());
    return DiskIOTotalSnapshot{*timestamp, *read, *written};
}
template <>
std::expected<CacheSnapshot, QString> fromJson(const StrictJson::Value &v)
{
    if (auto o = needObject(v); !o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(v, "timestamp");
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto total = byteField(v, "totalBytes");
    if (!total)
        return std::unexpected(total.error());
    return CacheSnapshot{*timestamp, *total};
}

// The top-level elements of a text that is known to be strict JSON and to begin with
// "[": each element's byte range, found without building anything.
template <typename Each>
bool forEachElement(std::string_view text, Each each)
{
    std::size_t p = 0;
    const auto blank = [&] {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
            ++p;
    };
    blank();
    if (p >= text.size() || text[p] != '[')
        return false;
    ++p;
    blank();
    if (p < text.size() && text[p] == ']')
        return true;
    for (;;) {
        const std::size_t start = p;
        std::size_t depth = 0;
        for (; p < text.size(); ++p) {
            const char c = text[p];
            if (c == '"') {
                for (++p; p < text.size() && text[p] != '"'; ++p)
                    if (text[p] == '\\')
                        ++p;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (p >= text.size())
            return false;
        std::size_t end = p;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
            --end;
        if (!each(text.substr(start, end - start)))
            return false;
        if (text[p] == ']')
            return true;
        ++p; // ","
        blank();
    }
}

// ---- The file's text, record by record, without building the whole file ----

// The date as encodeDate writes it; years outside 0...9999 go through encodeDate.
void appendDate(QByteArray &out, const QDateTime &date)
{
    const qint64 secs = floorDiv(date.toMSecsSinceEpoch(), 1000);
    const qint64 days = floorDiv(secs, 86400);
    const qint64 rest = secs - days * 86400;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) {
        out += SnapshotJson::encodeDate(date).toLatin1();
        return;
    }
    char b[20];
    auto two = [&](int at, unsigned v) {
        b[at] = char('0' + v / 10);
        b[at + 1] = char('0' + v % 10);
    };
    two(0, unsigned(y / 100));
    two(2, unsigned(y % 100));
    b[4] = '-';
    two(5, m);
    b[7] = '-';
    two(8, d);
    b[10] = 'T';
    two(11, unsigned(rest / 3600));
    b[13] = ':';
    two(14, unsigned(rest / 60 % 60));
    b[16] = ':';
    two(17, unsigned(rest % 60));
    b[19] = 'Z';
    out.append(b, 20);
}

void appendCount(QByteArray &out, quint64 v)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr - b);
}

void appendKey(QByteArray &out, const char *key)
{
    out += "        \"";
    out += key;
    out += "\": ";
}

// One record's text, "    {" to "    }", keys sorted.
void appendChunk(QByteArray &out, const DiskSnapshot &r)
{
    out += "    {\n";
    appendKey(out, "availableBytes");
    appendCount(out, r.availableBytes);
    out += ",\n";
    appendKey(out, "timestamp");
    out += '"';
    appendDate(out, r.timestamp);
    out += "\",\n";
    appendKey(out, "totalBytes");
    appendCount(out, r.totalBytes);
    out += "\n    }";
}
void appendChunk(QByteArray &out, const DiskIOTotalSnapshot &r)
{
    out += "    {\n";
    appendKey(out, "readBytes");
    appendCount(out, r.readBytes);
    out += ",\n";
    appendKey(out, "timestamp");
    out += '"';
    appendDate(out, r.timestamp);
    out += "\",\n";
    appendKey(out, "writeBytes");
    appendCount(out, r.writeBytes);
    out += "\n    }";
}
void appendChunk(QByteArray &out, const CacheSnapshot &r)
{
    out += "    {\n";
    appendKey(out, "timestamp");
    out += '"';
    appendDate(out, r.timestamp);
    out += "\",\n";
    appendKey(out, "totalBytes");
    appendCount(out, r.totalBytes);
    out += "\n    }";
}


// ---- Reading the file as its own writer wrote it, record by record ----

const std::vector<const char *> &keysOf(const DiskSnapshot *) { static const std::vector<const char *> k{"availableBytes", "timestamp", "totalBytes"}; return k; }
const std::vector<const char *> &keysOf(const DiskIOTotalSnapshot *) { static const std::vector<const char *> k{"readBytes", "timestamp", "writeBytes"}; return k; }
const std::vector<const char *> &keysOf(const CacheSnapshot *) { static const std::vector<const char *> k{"timestamp", "totalBytes"}; return k; }

// Follows the writer's own form of the file line by line, and gives each record's
// text ("    {" to "    }") with its time. That text is exactly what the writer
// writes for the record, so a fold copies it as it stands. Anything else (another
// layout, escapes, offsets, fractions) stops it, and the file is then read in full
// by the strict JSON reader.
template <typename Record>
class CanonicalChunks
{
public:
    enum class Step { more, record, bad };

    // One line without its "\n".
    Step line(const char *b, const char *e)
    {
        const auto is = [&](const char *text) { return std::size_t(e - b) == std::strlen(text) && std::memcmp(b, text, std::size_t(e - b)) == 0; };
        const auto &keys = keysOf(static_cast<const Record *>(nullptr));
        switch (m_state) {
        case State::start:
            if (!is("["))
                return Step::bad;
            m_state = State::open;
            return Step::more;
        case State::open:
        case State::between:
            if (!is("    {")) // the writer never writes an empty list
                return Step::bad;
            m_state = State::field;
            m_field = 0;
            m_chunk.resize(0);
            m_chunk.append("    {", 5);
            return Step::more;
        case State::field: {
            const bool last = m_field + 1 == int(keys.size());
            const char *key = keys[std::size_t(m_field)];
            const std::size_t keyLen = std::strlen(key);
            const std::size_t lead = 9 + keyLen + 3; // 8 spaces, quote, key, quote, colon, space
            if (std::size_t(e - b) < lead + 1 || std::memcmp(b, "        \"", 9) != 0 || std::memcmp(b + 9, key, keyLen) != 0
                || std::memcmp(b + 9 + keyLen, "\": ", 3) != 0)
                return Step::bad;
            const char *v = b + lead;
            const char *end = e;
            if (!last) {
                if (end[-1] != ',')
                    return Step::bad;
                --end;
            }
            if (std::strcmp(key, "timestamp") == 0) {
                if (end - v != 22 || v[0] != '"' || end[-1] != '"')
                    return Step::bad;
                const auto secs = zuluSeconds(v + 1);
                if (!secs)
                    return Step::bad;
                m_ms = *secs * 1000;
            } else {
                quint64 value = 0;
                if (!plainCount(v, end, value))
                    return Step::bad;
            }
            m_chunk.append('\n');
            m_chunk.append(b, e - b);
            if (++m_field == int(keys.size()))
                m_state = State::close;
            return Step::more;
        }
        case State::close:
            if (is("    },")) {
                m_state = State::between;
            } else if (is("    }")) {
                m_state = State::end;
            } else {
                return Step::bad;
            }
            m_chunk.append("\n    }", 6);
            return Step::record;
        case State::end:
            if (!is("]"))
                return Step::bad;
            m_state = State::done;
            return Step::more;
        case State::done:
            return Step::bad;
        }
        return Step::bad;
    }
    bool finished() const { return m_state == State::done; }
    qint64 ms() const { return m_ms; }
    const QByteArray &chunk() const { return m_chunk; }

private:
    enum class State { start, open, field, close, between, end, done };
    State m_state = State::start;
    int m_field = 0;
    qint64 m_ms = 0;
    QByteArray m_chunk;
};

// ---- The journal: one line a record, and one a fold about to be committed ----
//   r <ms> <cutoff ms> <count> [<count>] <check>
//   f <dev> <ino> <check>
//   q <check>
// "f" comes before a fold's new file replaces the old one: when the file is that new
// one, everything before the line is in it. "q" ends a run that stopped cleanly with
// records left for a later fold. <check> is the FNV-1a hash (hexadecimal) of the line before it; a line that does
// not pass is skipped.

quint32 fnv1a(const char *b, std::size_t n)
{
    quint32 h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= quint8(b[i]);
        h *= 16777619u;
    }
    return h;
}

QByteArray checkedLine(QByteArray body)
{
    const quint32 h = fnv1a(body.constData(), std::size_t(body.size()));
    body += ' ';
    body += QByteArray::number(h, 16);
    body += '\n';
    return body;
}

void appendNumber(QByteArray &out, qint64 v)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr - b);
}

QByteArray journalLine(const DiskSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.availableBytes), b += ' ', appendCount(b, r.totalBytes);
    return checkedLine(std::move(b));
}
QByteArray journalLine(const DiskIOTotalSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.readBytes), b += ' ', appendCount(b, r.writeBytes);
    return checkedLine(std::move(b));
}
QByteArray journalLine(const CacheSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.totalBytes);
    return checkedLine(std::move(b));
}

constexpr int countsOf(const DiskSnapshot *) { return 2; }
constexpr int countsOf(const DiskIOTotalSnapshot *) { return 2; }
constexpr int countsOf(const CacheSnapshot *) { return 1; }

DiskSnapshot recordOf(const DiskSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0], c[1]}; }
DiskIOTotalSnapshot recordOf(const DiskIOTotalSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0], c[1]}; }
CacheSnapshot recordOf(const CacheSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0]}; }

struct JournalEntry
{
    bool fold = false;
    bool quit = false;
    qint64 ms = 0, cutoff = 0;
    quint64 counts[2] = {0, 0};
    quint64 dev = 0, ino = 0;
};

// One line without its "\n"; nothing when it is torn or not a journal line.
template <typename Record>
std::optional<JournalEntry> parseJournalLine(std::string_view line)
{
    const std::size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string_view::npos || lastSpace == 0)
        return std::nullopt;
    quint32 check = 0;
    const std::string_view checkText = line.substr(lastSpace + 1);
    const auto cr = std::from_chars(checkText.data(), checkText.data() + checkText.size(), check, 16);
    if (cr.ec != std::errc() || cr.ptr != checkText.data() + checkText.size() || check != fnv1a(line.data(), lastSpace))
        return std::nullopt;
    std::vector<std::string_view> words;
    std::string_view body = line.substr(0, lastSpace);
    while (!body.empty()) {
        const std::size_t sp = body.find(' ');
        words.push_back(body.substr(0, sp));
        body = sp == std::string_view::npos ? std::string_view() : body.substr(sp + 1);
    }
    const auto integer = [](std::string_view w, auto &out) {
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
    };
    JournalEntry entry;
    const int counts = countsOf(static_cast<const Record *>(nullptr));
    if (words.size() == 1 && words[0] == "q") {
        entry.quit = true;
        return entry;
    }
    if (words.size() == 3 && words[0] == "f") {
        entry.fold = true;
        if (!integer(words[1], entry.dev) || !integer(words[2], entry.ino))
            return std::nullopt;
        return entry;
    }
    if (words.size() != std::size_t(3 + counts) || words[0] != "r" || !integer(words[1], entry.ms) || !integer(words[2], entry.cutoff))
        return std::nullopt;
    for (int i = 0; i < counts; ++i)
        if (!integer(words[std::size_t(3 + i)], entry.counts[i]))
            return std::nullopt;
    return entry;
}

} // namespace

namespace SnapshotJson {

QString encodeDate(const QDateTime &date)
{
    const qint64 secs = floorDiv(date.toMSecsSinceEpoch(), 1000);
    const qint64 days = floorDiv(secs, 86400);
    const qint64 rest = secs - days * 86400;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m,
                                d, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                                static_cast<long long>(rest % 60));
    return QString::fromLatin1(buffer, n);
}

std::optional<QDateTime> decodeDate(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text[4] != u'-' || !digits(text, 5, 2, month) || text[7] != u'-'
        || !digits(text, 8, 2, day) || text[10] != u'T' || !digits(text, 11, 2, hour) || text[13] != u':'
        || !digits(text, 14, 2, minute) || text[16] != u':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    qint64 offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z')
            return std::nullopt;
    } else {
        int oh, om;
        const QChar sign = text[19];
        if ((sign != u'+' && sign != u'-') || !digits(text, 20, 2, oh) || text[22] != u':' || !digits(text, 23, 2, om)
            || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (sign == u'+' ? 1 : -1);
    }
    const qint64 secs = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second
        - offsetSeconds;
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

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
    long long point = (long long)intDigits + exponent; // digits before the decimal point
    const std::string significant = digits.substr(first);
    point -= (long long)first;
    // Whole only when every digit after the point is zero.
    const std::size_t lastNonZero = significant.find_last_not_of('0');
    if ((long long)lastNonZero + 1 > point)
        return std::nullopt;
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

QJsonObject toJson(const DiskSnapshot &r)
{
    return {{QStringLiteral("timestamp"), encodeDate(r.timestamp)},
            {QStringLiteral("availableBytes"), countValue(r.availableBytes)},
            {QStringLiteral("totalBytes"), countValue(r.totalBytes)}};
}
QJsonObject toJson(const DiskIOTotalSnapshot &r)
{
    return {{QStringLiteral("timestamp"), encodeDate(r.timestamp)},
            {QStringLiteral("readBytes"), countValue(r.readBytes)},
            {QStringLiteral("writeBytes"), countValue(r.writeBytes)}};
}
QJsonObject toJson(const CacheSnapshot &r)
{
    return {{QStringLiteral("timestamp"), encodeDate(r.timestamp)}, {QStringLiteral("totalBytes"), countValue(r.totalBytes)}};
}

template <typename Record>
QByteArray encodeSnapshots(const QList<Record> &records)
{
    // The same text QJsonDocument::toJson(Indented) writes, with byte counts beyond
    // the signed range kept exact.
    QByteArray out;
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
    const auto fail = [](QString why) { return std::unexpected(SnapshotLoadError{SnapshotLoadError::Kind::corruptStore, std::move(why)}); };
    const std::string_view text(content.constData(), std::size_t(content.size()));
    if (!StrictJson::isValid(text))
        return fail(QStringLiteral("not strict JSON"));
    QList<Record> records;
    QString error;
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
    if (!error.isEmpty())
        return fail(error);
    if (!array)
        return fail(QStringLiteral("not a JSON array"));
    return records;
}

template QByteArray encodeSnapshots(const QList<DiskSnapshot> &);
template QByteArray encodeSnapshots(const QList<DiskIOTotalSnapshot> &);
template QByteArray encodeSnapshots(const QList<CacheSnapshot> &);
template std::expected<QList<DiskSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);
template std::expected<QList<DiskIOTotalSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);
template std::expected<QList<CacheSnapshot>, SnapshotLoadError> decodeSnapshots(const QByteArray &);

} // namespace SnapshotJson

namespace SnapshotHistory {

namespace {

// What stands at a history path, opened without waiting and without following a link.
struct Opened
{
    enum class What { absent, link, file } what = What::absent;
    int fd = -1;
    struct stat st{};
};

std::expected<Opened, QString> openHistory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    Opened o;
    o.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (o.fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return o;
        struct stat st;
        if (error == ELOOP && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            o.what = Opened::What::link;
            o.st = st;
            return o;
        }
        return std::unexpected(errnoText(error));
    }
    if (::fstat(o.fd, &o.st) != 0) {
        const int error = errno;
        ::close(o.fd);
        return std::unexpected(errnoText(error));
    }
    if (!S_ISREG(o.st.st_mode)) {
        ::close(o.fd);
        return std::unexpected(S_ISDIR(o.st.st_mode) ? errnoText(EISDIR) : QStringLiteral("Not a regular file"));
    }
    o.what = Opened::What::file;
    return o;
}

std::expected<QByteArray, QString> readAllFrom(int fd)
{
    QByteArray content;
    struct stat st;
    if (::fstat(fd, &st) == 0)
        content.reserve(qsizetype(st.st_size));
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return std::unexpected(errnoText(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errnoText(errno));
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

ServiceResult makeFolder(const QString &storagePath)
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(storagePath).toStdString()).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected(QString::fromStdString(ec.message()));
    }
    return {};
}

bool writeFully(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// A new file beside the target, written in blocks and put in the target's place by
// rename: a reader sees the old file or the whole new one, and a link at the target
// is replaced, never written through. Unnamed (O_TMPFILE) where the file system
// allows it, so that a crash leaves nothing behind.
class AtomicFile
{
public:
    explicit AtomicFile(QString target) : m_target(std::move(target)) {}
    ~AtomicFile() { cancel(); }

    ServiceResult open()
    {
        const QByteArray native = QFile::encodeName(m_target);
        const std::string folder = std::filesystem::path(native.toStdString()).parent_path().string();
        const std::string dir = folder.empty() ? std::string(".") : folder;
        // The mode the file has now, or what a new file would get.
        struct stat st;
        const bool existing = ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
        // An unnamed file is given its name through /proc at commit.
        if (::access("/proc/self/fd", X_OK) == 0)
            m_fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            static std::atomic<unsigned> serial{0};
            const std::string base = std::filesystem::path(native.toStdString()).filename().string();
            for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
                m_named = dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
                m_fd = ::open(m_named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
                if (m_fd < 0 && errno != EEXIST)
                    break;
            }
            if (m_fd < 0) {
                m_named.clear();
                return std::unexpected(errnoText(errno));
            }
        }
        if (existing)
            (void)::fchmod(m_fd, st.st_mode & 07777);
        return {};
    }
    bool write(const QByteArray &data) { return writeFully(m_fd, data.constData(), std::size_t(data.size())); }
    // Back to an empty file.
    bool restart() { return ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0; }
    // Synced to the disk; the identity the file will have at the target.
    std::expected<std::pair<quint64, quint64>, QString> finish()
    {
        if (::fdatasync(m_fd) != 0)
            return std::unexpected(errnoText(errno));
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return std::unexpected(errnoText(errno));
        return std::pair<quint64, quint64>{quint64(st.st_dev), quint64(st.st_ino)};
    }
    ServiceResult commit()
    {
        const QByteArray target = QFile::encodeName(m_target);
        if (m_named.empty()) {
            const std::string folder = std::filesystem::path(target.toStdString()).parent_path().string();
            const std::string dir = folder.empty() ? std::string(".") : folder;
            const std::string base = std::filesystem::path(target.toStdString()).filename().string();
            const std::string proc = "/proc/self/fd/" + std::to_string(m_fd);
            static std::atomic<unsigned> serial{0};
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string name = dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    m_named = name;
                    break;
                }
                if (errno != EEXIST)
                    return std::unexpected(errnoText(errno));
            }
            if (m_named.empty())
                return std::unexpected(errnoText(EEXIST));
        }
        if (::rename(m_named.c_str(), target.constData()) != 0)
            return std::unexpected(errnoText(errno));
        m_named.clear();
        ::close(m_fd);
        m_fd = -1;
        return {};
    }
    void cancel()
    {
        if (!m_named.empty())
            ::unlink(m_named.c_str());
        m_named.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_target;
    std::string m_named;
    int m_fd = -1;
};

// The merged list going out: "[\n", the records' texts joined by ",\n", "\n]\n".
class Output
{
public:
    explicit Output(AtomicFile &file) : m_file(file) { m_block.reserve((1 << 20) + 4096); m_block += "[\n"; }
    bool put(const QByteArray &chunk)
    {
        if (m_count++ > 0)
            m_block += ",\n";
        m_block += chunk;
        return m_block.size() < (1 << 20) || drain();
    }
    bool finish()
    {
        m_block += m_count > 0 ? "\n]\n" : "]\n";
        return drain();
    }
    bool restart()
    {
        m_block = "[\n";
        m_count = 0;
        return m_file.restart();
    }

private:
    bool drain()
    {
        const bool ok = m_file.write(m_block);
        m_block.resize(0);
        return ok;
    }
    AtomicFile &m_file;
    QByteArray m_block;
    qint64 m_count = 0;
};

template <typename Record>
QByteArray chunkOf(const Record &r)
{
    QByteArray out;
    appendChunk(out, r);
    return out;
}

struct Identity
{
    bool exists = false;
    quint64 dev = 0, ino = 0, size = 0;
    qint64 mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const struct stat &st)
{
    return {true, quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Identity identityAt(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return identityOf(st);
}

// A record of the fold's list: its time as the file keeps it, and its text.
template <typename Record>
struct Kept
{
    qint64 ms;
    Record record;
};

} // namespace

// A record's time as the file keeps it (whole seconds).
inline qint64 storedMs(qint64 ms) { return floorDiv(ms, 1000) * 1000; }

// The records a fold adds to the file, in the file's order (by time, and in the
// order they came among equal times): the journal's lines in [from, end), which hold
// `count` records in time order, read a block at a time, merged with `later`, the
// records that came after them, already sorted. A record of the journal stays when
// no record after it has a cutoff later than its time: the cutoffs of the journal's
// records only grow, so that is `cutoffMs` (its last record's) for all but its last,
// and `laterCutoffMs` (the largest of `later`) for every one.
template <typename Record>
class PendingStream
{
public:
    PendingStream(int journal, qint64 from, qint64 end, qint64 count, qint64 cutoffMs, qint64 laterCutoffMs,
                  std::vector<Kept<Record>> later)
        : m_fd(journal >= 0 && count > 0 ? ::fcntl(journal, F_DUPFD_CLOEXEC, 0) : -1), m_from(from), m_end(end),
          m_count(count), m_cutoffMs(cutoffMs), m_laterCutoffMs(laterCutoffMs), m_later(std::move(later))
    {
        if (count > 0 && m_fd < 0)
            m_error = errnoText(errno);
        rewind();
    }
    ~PendingStream()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PendingStream(const PendingStream &) = delete;
    PendingStream &operator=(const PendingStream &) = delete;

    void rewind()
    {
        m_offset = m_from;
        m_index = 0;
        m_block.clear();
        m_at = 0;
        m_haveJournal = false;
        m_next = 0;
    }
    // The next record, or none at the end or on a read error (`error`).
    const Kept<Record> *peek()
    {
        if (!m_haveJournal && m_index < m_count && m_error.isEmpty())
            readJournalRecord();
        const Kept<Record> *later = m_next < m_later.size() ? &m_later[m_next] : nullptr;
        if (m_haveJournal && (!later || m_journalRecord->ms <= later->ms))
            return &*m_journalRecord;
        return later;
    }
    void pop()
    {
        const Kept<Record> *later = m_next < m_later.size() ? &m_later[m_next] : nullptr;
        if (m_haveJournal && (!later || m_journalRecord->ms <= later->ms))
            m_haveJournal = false;
        else
            ++m_next;
    }
    const QString &error() const { return m_error; }

private:
    // The next line of the range, without its "\n"; false at its end.
    bool nextLine(std::string_view &line)
    {
        for (;;) {
            const char *b = m_block.constData() + m_at;
            const char *nl = static_cast<const char *>(std::memchr(b, '\n', std::size_t(m_block.size() - m_at)));
            if (nl) {
                line = std::string_view(b, std::size_t(nl - b));
                m_at = nl + 1 - m_block.constData();
                return true;
            }
            if (m_offset >= m_end)
                return false;
            m_block.remove(0, m_at);
            m_at = 0;
            const qsizetype had = m_block.size();
            const qint64 want = std::min<qint64>(m_end - m_offset, 1 << 16);
            m_block.resize(had + qsizetype(want));
            const ssize_t n = ::pread(m_fd, m_block.data() + had, std::size_t(want), off_t(m_offset));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    m_block.resize(had);
                    continue;
                }
                m_error = n < 0 ? errnoText(errno) : QStringLiteral("The history journal was cut short");
                return false;
            }
            m_block.resize(had + n);
            m_offset += n;
        }
    }
    void readJournalRecord()
    {
        std::string_view line;
        while (m_index < m_count && nextLine(line)) {
            const auto entry = parseJournalLine<Record>(line);
            if (!entry || entry->fold || entry->quit)
                continue;
            const qint64 stored = storedMs(entry->ms);
            const bool last = ++m_index == m_count;
            if (stored < m_laterCutoffMs || (!last && stored < m_cutoffMs))
                continue;
            Record record = recordOf(static_cast<const Record *>(nullptr), stored, entry->counts);
            m_journalRecord.emplace(Kept<Record>{stored, std::move(record)});
            m_haveJournal = true;
            return;
        }
        if (m_index < m_count && m_error.isEmpty())
            m_error = QStringLiteral("The history journal was cut short");
    }

    int m_fd;
    qint64 m_from, m_end, m_count, m_cutoffMs, m_laterCutoffMs;
    std::vector<Kept<Record>> m_later;
    qint64 m_offset = 0, m_index = 0;
    QByteArray m_block;
    qsizetype m_at = 0;
    std::optional<Kept<Record>> m_journalRecord;
    bool m_haveJournal = false;
    std::size_t m_next = 0;
    QString m_error;
};

// Writes the history file anew: its records at or after `floorMs`, merged with
// `pending` (a file's record before a pending one with an equal time), with an
// atomic replace. A file in the writer's own form is streamed, a slice at a time; any
// other is decoded in full by the strict reader, and quarantined when it does not
// decode; a link is quarantined as it is. `commit` runs `beforeCommit` once the new
// file is on the disk and before it replaces the old one, with the identity the new
// file will have.
template <typename Record>
class FoldJob
{
public:
    FoldJob(QString path, std::unique_ptr<PendingStream<Record>> pending, qint64 floorMs)
        : m_path(std::move(path)), m_pending(std::move(pending)), m_floorMs(floorMs), m_file(m_path), m_out(m_file)
    {
    }
    ~FoldJob()
    {
        if (m_input.fd >= 0)
            ::close(m_input.fd);
    }

    ServiceResult start()
    {
        if (auto made = makeFolder(m_path); !made)
            return made;
        auto opened = openHistory(m_path);
        if (!opened)
            return std::unexpected(opened.error());
        m_input = *opened;
        if (m_input.what == Opened::What::link) {
            if (auto moved = quarantineCorruptStore(m_path); !moved)
                return moved;
            m_input.what = Opened::What::absent;
        }
        m_before = m_input.what == Opened::What::file ? identityOf(m_input.st) : Identity{};
        return m_file.open();
    }

    // Reads about `bytes` more of the old file (all of it for 0); true once the new
    // file is complete.
    std::expected<bool, QString> step(qint64 bytes)
    {
        if (m_done)
            return true;
        qint64 read = 0;
        if (m_input.what == Opened::What::file) {
            while (m_canonical && m_ok && (bytes <= 0 || read < bytes)) {
                const ssize_t n = ::read(m_input.fd, m_buffer.data(), m_buffer.size());
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return std::unexpected(errnoText(errno));
                }
                if (n == 0) {
                    m_eof = true;
                    break;
                }
                read += n;
                feedBlock(m_buffer.data(), m_buffer.data() + n);
            }
            if (!m_pending->error().isEmpty())
                return std::unexpected(m_pending->error());
            if (!m_ok)
                return std::unexpected(errnoText(errno));
            if (m_canonical && !m_eof)
                return false;
            if (!(m_canonical && m_carry.isEmpty() && m_reader.finished()))
                if (auto whole = readWhole(); !whole)
                    return std::unexpected(whole.error());
        }
        while (m_ok && m_pending->peek()) {
            m_ok = m_out.put(chunkOf(m_pending->peek()->record));
            m_pending->pop();
        }
        if (!m_pending->error().isEmpty())
            return std::unexpected(m_pending->error());
        if (!(m_ok && m_out.finish()))
            return std::unexpected(errnoText(errno));
        m_done = true;
        return true;
    }

    ServiceResult commit(const std::function<ServiceResult(quint64, quint64)> &beforeCommit)
    {
        const auto identity = m_file.finish();
        if (!identity)
            return std::unexpected(identity.error());
        // The file must still be the one read (or still absent).
        struct stat now;
        const bool present = ::lstat(QFile::encodeName(m_path).constData(), &now) == 0;
        const bool quarantined = m_before.exists && !present;
        if (!quarantined && (present ? identityOf(now) : Identity{}) != m_before)
            return std::unexpected(QStringLiteral("The history file changed while it was written"));
        if (beforeCommit)
            if (auto marked = beforeCommit(identity->first, identity->second); !marked)
                return marked;
        return m_file.commit();
    }

private:
    void putFileRecord(qint64 ms, const QByteArray &chunk)
    {
        if (ms < m_floorMs)
            return;
        for (const Kept<Record> *p; m_ok && (p = m_pending->peek()) && p->ms < ms; m_pending->pop())
            m_ok = m_out.put(chunkOf(p->record));
        m_ok = m_ok && m_pending->error().isEmpty() && m_out.put(chunk);
    }

    bool feedLine(const char *b, const char *e)
    {
        switch (m_reader.line(b, e)) {
        case CanonicalChunks<Record>::Step::more:
            return true;
        case CanonicalChunks<Record>::Step::bad:
            return false;
        case CanonicalChunks<Record>::Step::record:
            if (m_reader.ms() < m_lastMs)
                return false; // out of order: sorted by the full reader
            m_lastMs = m_reader.ms();
            putFileRecord(m_reader.ms(), m_reader.chunk());
            return true;
        }
        return false;
    }

    void feedBlock(const char *p, const char *end)
    {
        while (m_canonical && p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!nl) {
                m_carry.append(p, end - p);
                m_canonical = m_carry.size() <= 4096;
                return;
            }
            if (!m_carry.isEmpty()) {
                m_carry.append(p, nl - p);
                m_canonical = feedLine(m_carry.constData(), m_carry.constData() + m_carry.size());
                m_carry.clear();
            } else {
                m_canonical = feedLine(p, nl);
            }
            p = nl + 1;
        }
    }

    // Another form: the whole content through the strict reader.
    ServiceResult readWhole()
    {
        if (!m_out.restart())
            return std::unexpected(errnoText(errno));
        m_pending->rewind();
        const auto content = readAllFrom(m_input.fd);
        if (!content)
            return std::unexpected(content.error());
        auto records = SnapshotJson::decodeSnapshots<Record>(*content);
        if (!records) {
            if (auto moved = quarantineCorruptStore(m_path); !moved)
                return moved;
            records = QList<Record>{};
        }
        sortByTimestamp(*records);
        for (const Record &r : std::as_const(*records)) {
            putFileRecord(r.timestamp.toMSecsSinceEpoch(), chunkOf(r));
            if (!m_pending->error().isEmpty())
                return std::unexpected(m_pending->error());
            if (!m_ok)
                return std::unexpected(errnoText(errno));
        }
        return {};
    }

    QString m_path;
    std::unique_ptr<PendingStream<Record>> m_pending;
    qint64 m_floorMs;
    AtomicFile m_file;
    Output m_out;
    Opened m_input;
    Identity m_before;
    CanonicalChunks<Record> m_reader;
    bool m_canonical = true, m_eof = false, m_ok = true, m_done = false;
    qint64 m_lastMs = std::numeric_limits<qint64>::min();
    QByteArray m_carry;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
};

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// New files that a process killed during a fold left under their temporary names
// (".<name>.new-<pid>-<n>"), where no process of that id runs any more.
void removeLeftovers(const QString &storagePath)
{
    const QFileInfo info(storagePath);
    const QString prefix = u'.' + info.fileName() + QStringLiteral(".new-");
    const QStringList names = QDir(info.absolutePath()).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringView rest = QStringView(name).mid(prefix.size());
        bool ok = false;
        const qint64 pid = rest.left(rest.indexOf(u'-')).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        ::unlink(QFile::encodeName(info.absolutePath() + u'/' + name).constData());
    }
}

} // namespace

ServiceResult quarantineCorruptStore(const QString &storagePath)
{
    const QByteArray from = QFile::encodeName(storagePath);
    const QByteArray to = QFile::encodeName(storagePath + QStringLiteral(".corrupt"));
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        if (::unlink(to.constData()) != 0)
            return std::unexpected(errnoText(errno));
    } else if (errno != ENOENT) {
        return std::unexpected(errnoText(errno));
    }
    // rename moves a link itself, never its target.
    if (::rename(from.constData(), to.constData()) != 0)
        return std::unexpected(errnoText(errno));
    return {};
}

QString journalPath(const QString &storagePath) { return storagePath + QStringLiteral(".journal"); }

template <typename Record>
std::expected<QList<Record>, QString> load(const QString &storagePath)
{
    auto opened = openHistory(storagePath);
    if (!opened)
        return std::unexpected(opened.error());
    if (opened->what == Opened::What::absent)
        return QList<Record>{};
    if (opened->what == Opened::What::link) {
        if (const auto moved = quarantineCorruptStore(storagePath); !moved)
            return std::unexpected(moved.error());
        return QList<Record>{};
    }
    const auto content = readAllFrom(opened->fd);
    ::close(opened->fd);
    if (!content)
        return std::unexpected(content.error());
    auto records = SnapshotJson::decodeSnapshots<Record>(*content);
    if (!records) {
        if (const auto moved = quarantineCorruptStore(storagePath); !moved)
            return std::unexpected(moved.error());
        return QList<Record>{};
    }
    sortByTimestamp(*records);
    return std::move(*records);
}

template <typename Record>
QList<Record> merge(QList<Record> records, const Record &record, double retentionSeconds)
{
    records.append(record);
    const qint64 cutoff = record.timestamp.toMSecsSinceEpoch() - qint64(std::llround(retentionSeconds * 1000.0));
    records.removeIf([cutoff](const Record &r) { return r.timestamp.toMSecsSinceEpoch() < cutoff; });
    sortByTimestamp(records);
    return records;
}

template <typename Record>
ServiceResult write(const QString &storagePath, const QList<Record> &records)
{
    if (auto made = makeFolder(storagePath); !made)
        return made;
    AtomicFile file(storagePath);
    if (auto opened = file.open(); !opened)
        return opened;
    Output out(file);
    bool ok = true;
    for (const Record &r : records) {
        ok = out.put(chunkOf(r));
        if (!ok)
            break;
    }
    if (!(ok && out.finish()))
        return std::unexpected(errnoText(errno));
    if (const auto done = file.finish(); !done)
        return std::unexpected(done.error());
    return file.commit();
}

template <typename Record>
ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record)
{
    auto loaded = load<Record>(storagePath);
    if (!loaded)
        return std::unexpected(loaded.error());
    return write(storagePath, merge(std::move(*loaded), record, retentionSeconds));
}

// ---- JournaledHistory ----

template <typename Record>
JournaledHistory<Record>::JournaledHistory() = default;

template <typename Record>
JournaledHistory<Record>::~JournaledHistory()
{
    closeJournal();
}

template <typename Record>
void JournaledHistory<Record>::closeJournal()
{
    if (m_journal >= 0) {
        if (m_unsynced)
            (void)::fdatasync(m_journal);
        ::close(m_journal);
    }
    m_journal = -1;
    m_unsynced = false;
}

template <typename Record>
void JournaledHistory<Record>::Segment::add(qint64 ms, qint64 cutoffMs)
{
    if (count++ == 0)
        firstMs = ms, firstCutoffMs = cutoffMs;
    lastMs = ms;
    lastCutoffMs = cutoffMs;
}

namespace {

// What the records after the journal's segment leave, in the order they came: each
// one's cutoff drops the records before it, then it joins after every record not
// later than it (the file's list as the plain `record` keeps it); and their largest
// cutoff.
template <typename Later, typename Record>
std::vector<Kept<Record>> replay(const std::vector<Later> &later, qint64 &largestCutoffMs)
{
    std::vector<Kept<Record>> list;
    largestCutoffMs = std::numeric_limits<qint64>::min();
    for (const Later &l : later) {
        largestCutoffMs = std::max(largestCutoffMs, l.cutoffMs);
        const qint64 cutoff = l.cutoffMs;
        std::erase_if(list, [cutoff](const Kept<Record> &k) { return k.ms < cutoff; });
        if (l.ms < l.cutoffMs)
            continue;
        const auto at = std::upper_bound(list.begin(), list.end(), l.ms, [](qint64 v, const Kept<Record> &k) { return v < k.ms; });
        Record stored = l.record;
        stored.timestamp = QDateTime::fromMSecsSinceEpoch(storedMs(l.ms), Qt::UTC);
        list.insert(at, Kept<Record>{storedMs(l.ms), std::move(stored)});
    }
    return list;
}

} // namespace

template <typename Record>
ServiceResult JournaledHistory<Record>::open(const QString &storagePath)
{
    if (m_open && m_path == storagePath)
        return {};
    closeJournal();
    m_job.reset();
    m_jobLater.clear();
    m_open = false;
    m_path = storagePath;
    m_segment = Segment{};
    m_later.clear();
    recountLater();
    m_journalSize = 0;
    m_trim = false;
    m_foldAtOnce = false;
    if (auto made = makeFolder(storagePath); !made)
        return made;
    removeLeftovers(storagePath);
    m_sync = HistorySyncLog::attach(storagePath); // puts back what a power loss took, before the scan
    m_open = true;
    // No journal, or one that cannot be used: the first record makes one, or its
    // records wait in memory for the quit's fold.
    if (auto opened = openJournal(false); !opened || m_journal < 0)
        return {};
    if (auto scanned = scanJournal(); !scanned) {
        closeJournal();
        m_open = false;
        return scanned;
    }
    return {};
}

// A journal left behind: its records after the last fold that was committed, read a
// block at a time. Those in time order stay in the journal as its segment; from the
// first that is not, they are held in memory until the next fold.
template <typename Record>
ServiceResult JournaledHistory<Record>::scanJournal()
{
    struct stat file;
    const bool haveFile = ::lstat(QFile::encodeName(m_path).constData(), &file) == 0 && S_ISREG(file.st_mode);
    bool crashed = false; // records after the last clean stop
    qint64 offset = 0;    // of the block's first byte
    qint64 whole = 0;     // the end of the last whole line
    bool skipping = false; // within a line longer than any the journal holds
    QByteArray block;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::pread(m_journal, buffer.data(), buffer.size(), off_t(offset + block.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errnoText(errno));
        }
        if (n == 0)
            break;
        block.append(buffer.data(), n);
        qsizetype from = 0;
        for (qsizetype nl; (nl = block.indexOf('\n', from)) >= 0; from = nl + 1) {
            const qint64 lineAt = offset + from;
            const qint64 lineEnd = offset + nl + 1;
            whole = lineEnd;
            const auto entry = skipping ? std::nullopt
                                        : parseJournalLine<Record>(std::string_view(block.constData() + from, std::size_t(nl - from)));
            skipping = false;
            if (entry && entry->fold && haveFile && entry->dev == quint64(file.st_dev) && entry->ino == quint64(file.st_ino)) {
                m_segment = Segment{lineEnd, lineEnd}; // that fold holds everything before it
                m_later.clear();
                crashed = false;
            } else if (entry && !entry->fold && !entry->quit) {
                crashed = true;
                if (m_later.empty() && m_segment.takes(entry->ms, entry->cutoff))
                    m_segment.add(entry->ms, entry->cutoff);
                else
                    pushLater(Later{recordOf(static_cast<const Record *>(nullptr), entry->ms, entry->counts), entry->ms,
                                            entry->cutoff, block.mid(from, nl + 1 - from), lineAt});
            } else if (entry && entry->quit) {
                crashed = false;
            }
            if (m_later.empty())
                m_segment.end = lineEnd;
        }
        offset += from;
        block.remove(0, from);
        if (block.size() > 4096) { // no line of ours: skipped up to its end
            offset += block.size();
            block.clear();
            skipping = true;
        }
    }
    m_journalSize = whole;
    m_foldAtOnce = crashed;
    struct stat st;
    if (::fstat(m_journal, &st) == 0 && st.st_size > whole && ::ftruncate(m_journal, off_t(whole)) != 0)
        m_trim = true; // a torn last line, cut before the next one goes on
    if (m_segment.count == 0 && m_later.empty() && whole > 0) {
        if (::ftruncate(m_journal, 0) == 0) {
            m_journalSize = 0;
            m_segment = Segment{};
            m_trim = false;
        }
    }
    return {};
}

template <typename Record>
ServiceResult JournaledHistory<Record>::openJournal(bool create)
{
    const QString path = journalPath(m_path);
    const QByteArray journal = QFile::encodeName(path);
    // Anything in the journal's place that is not a regular file of a size the stores
    // write (a link, a FIFO, a folder, a device, a huge file) is moved aside as it is,
    // unread, and a new journal begins.
    struct stat st;
    if (::lstat(journal.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > largestJournalBytes))
        if (auto moved = quarantineCorruptStore(path); !moved)
            return moved;
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | (create ? O_CREAT : 0);
    m_journal = ::open(journal.constData(), flags, 0666);
    if (m_journal < 0)
        return errno == ENOENT && !create ? ServiceResult{} : std::unexpected(errnoText(errno));
    if (::fstat(m_journal, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestJournalBytes) {
        closeJournal();
        return std::unexpected(QStringLiteral("The history journal is not a regular file of a journal's size"));
    }
    if (create) {
        // A journal that was not there when the store started, or after a fold.
        m_journalSize = qint64(st.st_size);
        m_trim = false;
        if (m_segment.count == 0 && m_later.empty())
            m_segment = Segment{m_journalSize, m_journalSize};
    }
    return {};
}

template <typename Record>
ServiceResult JournaledHistory<Record>::append(const QByteArray &line, Sync sync, qint64 nowMs)
{
    if (m_journal < 0)
        if (auto opened = openJournal(true); !opened)
            return opened;
    // A line that was written only in part (a full disk) is cut off before the next
    // one goes on, so that no line is glued to a torn one.
    if (m_trim) {
        if (::ftruncate(m_journal, off_t(m_journalSize)) != 0)
            return std::unexpected(errnoText(errno));
        m_trim = false;
    }
    if (!writeFully(m_journal, line.constData(), std::size_t(line.size()))) {
        const int error = errno;
        if (::ftruncate(m_journal, off_t(m_journalSize)) != 0)
            m_trim = true;
        return std::unexpected(errnoText(error));
    }
    m_journalSize += line.size();
    if (sync == Sync::MayWait && m_sync && m_sync->take(m_journal, journalPath(m_path), m_journalSize - line.size(), line, nowMs))
        return {}; // the folder's sync file takes it to the disk
    if (sync == Sync::MayWait) {
        // Records a second apart share one sync, so a line waits at most one refresh
        // for the disk; a line after a longer pause, or when the clock went back, or
        // while another waits, is synced at once.
        const bool wait = !m_unsynced && m_lastAppendMs && nowMs >= *m_lastAppendMs && nowMs - *m_lastAppendMs < 1500;
        m_lastAppendMs = nowMs;
        if (wait) {
            m_unsynced = true;
            return {};
        }
    }
    if (sync != Sync::None) {
        if (::fdatasync(m_journal) != 0)
            return std::unexpected(errnoText(errno));
        m_unsynced = false;
    }
    return {};
}

// A line that is no record ("q", "f"): the segment goes on past it.
template <typename Record>
ServiceResult JournaledHistory<Record>::appendMark(const QByteArray &line, Sync sync)
{
    if (auto appended = append(line, sync); !appended)
        return appended;
    if (m_later.empty())
        m_segment.end = m_journalSize;
    return {};
}

template <typename Record>
void JournaledHistory<Record>::pushLater(Later later)
{
    if (m_later.empty()) {
        m_chain = m_segment;
        m_laterBroken = false;
        m_unwritten = 0;
        m_writeFrom = 0;
    }
    if (m_chain.takes(later.ms, later.cutoffMs))
        m_chain.add(later.ms, later.cutoffMs);
    else
        m_laterBroken = true;
    m_unwritten += later.offset < 0;
    m_later.push_back(std::move(later));
}

// After the records held in memory changed as a whole.
template <typename Record>
void JournaledHistory<Record>::recountLater()
{
    std::vector<Later> later = std::move(m_later);
    m_later.clear();
    m_unwritten = 0;
    m_laterBroken = false;
    m_writeFrom = 0;
    for (Later &l : later)
        pushLater(std::move(l));
}

// The records held in memory go on once their lines are in the journal right after
// the segment, in the order they came and in time order.
template <typename Record>
void JournaledHistory<Record>::absorbLater()
{
    Segment chain = m_segment;
    qint64 at = m_segment.end;
    for (const Later &l : m_later) {
        if (l.offset != at || !chain.takes(l.ms, l.cutoffMs))
            return;
        chain.add(l.ms, l.cutoffMs);
        at += l.line.size();
    }
    if (at != m_journalSize)
        return;
    chain.end = at;
    m_segment = chain;
    m_later.clear();
    recountLater();
}

// The records that could not be written, as soon as the journal takes them again.
template <typename Record>
ServiceResult JournaledHistory<Record>::writeLater(const WritePolicy &policy)
{
    bool wrote = false;
    for (; m_writeFrom < m_later.size(); ++m_writeFrom) {
        Later &l = m_later[m_writeFrom];
        if (l.offset >= 0)
            continue;
        const qint64 at = m_journalSize;
        if (auto appended = append(l.line, Sync::None); !appended)
            return appended;
        l.offset = at;
        --m_unwritten;
        wrote = true;
    }
    if (wrote && policy.syncJournal) {
        if (::fdatasync(m_journal) != 0)
            return std::unexpected(errnoText(errno));
        m_unsynced = false;
    }
    absorbLater();
    return {};
}

// The records of the segment's lines, held in memory again.
template <typename Record>
auto JournaledHistory<Record>::readBack(const Segment &segment) const -> std::vector<Later>
{
    std::vector<Later> out;
    if (segment.count == 0 || m_journal < 0)
        return out;
    QByteArray bytes(qsizetype(segment.end - segment.from), Qt::Uninitialized);
    const ssize_t n = ::pread(m_journal, bytes.data(), std::size_t(bytes.size()), off_t(segment.from));
    bytes.resize(std::max<qsizetype>(0, n));
    qsizetype from = 0;
    for (qsizetype nl; (nl = bytes.indexOf('\n', from)) >= 0; from = nl + 1) {
        const auto entry = parseJournalLine<Record>(std::string_view(bytes.constData() + from, std::size_t(nl - from)));
        if (!entry || entry->fold || entry->quit)
            continue;
        const QByteArray line = bytes.mid(from, nl + 1 - from);
        out.push_back(Later{recordOf(static_cast<const Record *>(nullptr), entry->ms, entry->counts), entry->ms,
                            entry->cutoff, line, segment.from + from});
    }
    return out;
}

template <typename Record>
ServiceResult JournaledHistory<Record>::startFold()
{
    qint64 laterCutoff = 0;
    std::vector<Kept<Record>> later = replay<Later, Record>(m_later, laterCutoff);
    const qint64 cutoff = m_segment.count > 0 ? m_segment.lastCutoffMs : std::numeric_limits<qint64>::min();
    auto pending = std::make_unique<PendingStream<Record>>(m_journal, m_segment.from, m_segment.end, m_segment.count, cutoff,
                                                           laterCutoff, std::move(later));
    if (!pending->error().isEmpty())
        return std::unexpected(pending->error());
    auto job = std::make_unique<FoldJob<Record>>(m_path, std::move(pending), std::max(cutoff, laterCutoff));
    if (auto started = job->start(); !started)
        return started;
    m_job = std::move(job);
    m_jobSegment = m_segment;
    m_jobLater = std::move(m_later);
    m_jobEnd = m_journalSize;
    m_jobAtOnce = m_foldAtOnce;
    m_markAt = -1;
    m_segment = Segment{m_journalSize, m_journalSize};
    recountLater();
    m_foldAtOnce = false;
    return {};
}

template <typename Record>
void JournaledHistory<Record>::abandonFold()
{
    m_job.reset();
    // What came meanwhile follows what the fold took.
    const Segment &a = m_jobSegment;
    const Segment &b = m_segment;
    if (m_jobLater.empty() && a.end == b.from && (b.count == 0 || a.takes(b.firstMs, b.firstCutoffMs))) {
        Segment joined = a;
        joined.end = b.end;
        if (b.count > 0) {
            if (joined.count == 0)
                joined.firstMs = b.firstMs, joined.firstCutoffMs = b.firstCutoffMs;
            joined.count += b.count;
            joined.lastMs = b.lastMs;
            joined.lastCutoffMs = b.lastCutoffMs;
        }
        m_segment = joined;
    } else {
        std::vector<Later> later = std::move(m_jobLater);
        for (Later &l : readBack(b))
            later.push_back(std::move(l));
        for (Later &l : m_later)
            later.push_back(std::move(l));
        m_later = std::move(later);
        m_segment = a;
    }
    recountLater();
    m_jobLater.clear();
    m_foldAtOnce = m_foldAtOnce || m_jobAtOnce;
}

template <typename Record>
void JournaledHistory<Record>::finishFold()
{
    m_job.reset();
    m_jobLater.clear();
    if (m_sync && !m_sync->checkpoint())
        return; // the journal stays as it is: its fold line tells the next start what the file holds
    // The journal keeps only what came during the fold, without the fold's own line.
    // Should this fail, that line still tells the next start what the file holds.
    const qint64 keepEnd = m_markAt >= 0 ? m_markAt : m_journalSize;
    if (keepEnd <= m_jobEnd) {
        if (m_journal >= 0 && ::ftruncate(m_journal, 0) == 0) {
            m_journalSize = 0;
            m_trim = false;
            for (Later &l : m_later)
                l.offset = -1; // none can be in the journal
            m_segment = Segment{};
            recountLater();
        }
        m_unsynced = false; // what it held is in the synced file
        return;
    }
    QByteArray kept(qsizetype(keepEnd - m_jobEnd), Qt::Uninitialized);
    if (::pread(m_journal, kept.data(), std::size_t(kept.size()), off_t(m_jobEnd)) != ssize_t(kept.size()))
        return;
    AtomicFile journal(journalPath(m_path));
    const bool ok = journal.open().has_value() && journal.write(kept) && journal.finish() && journal.commit();
    if (!ok)
        return;
    const qint64 shift = m_jobEnd;
    closeJournal();
    m_journalSize = kept.size();
    m_trim = false;
    m_segment.from -= shift;
    m_segment.end = std::min(m_segment.end, keepEnd) - shift;
    for (Later &l : m_later)
        if (l.offset >= 0)
            l.offset = l.offset < keepEnd ? l.offset - shift : -1;
    recountLater();
    (void)openJournal(false); // should it fail, the next record opens it again
}

template <typename Record>
ServiceResult JournaledHistory<Record>::advance(qint64 bytes)
{
    const auto done = m_job->step(bytes);
    if (!done) {
        abandonFold();
        return std::unexpected(done.error());
    }
    if (!*done)
        return {};
    const auto mark = [this](quint64 dev, quint64 ino) -> ServiceResult {
        if (m_journal < 0)
            return {}; // no journal to tell what the file holds (its records are in memory)
        QByteArray body("f ");
        appendCount(body, dev);
        body += ' ';
        appendCount(body, ino);
        const qint64 at = m_journalSize;
        auto appended = appendMark(checkedLine(std::move(body)), Sync::Now);
        if (appended)
            m_markAt = at;
        return appended;
    };
    if (auto committed = m_job->commit(mark); !committed) {
        abandonFold();
        return committed;
    }
    finishFold();
    return {};
}

template <typename Record>
ServiceResult JournaledHistory<Record>::record(const QString &storagePath, double retentionSeconds, const Record &record,
                                               const WritePolicy &policy)
{
    if (auto opened = open(storagePath); !opened)
        return opened;
    const qint64 ms = record.timestamp.toMSecsSinceEpoch();
    const qint64 cutoff = ms - qint64(std::llround(retentionSeconds * 1000.0));
    const qint64 now = policy.clock ? policy.clock() : steadyMs();
    // The record is durable first; records that found no room before go on ahead of
    // it, and should the journal fail, they all wait in memory.
    Later entry{record, ms, cutoff, journalLine(record, ms, cutoff)};
    ServiceResult journaled = anyUnwritten() ? writeLater(policy) : ServiceResult{};
    if (journaled) {
        const qint64 at = m_journalSize;
        journaled = append(entry.line, policy.syncJournal ? Sync::MayWait : Sync::None, now);
        if (m_journalSize > at)
            entry.offset = at; // written, even should its sync have failed
    }
    if (entry.offset >= 0 && m_later.empty() && m_segment.takes(ms, cutoff)) {
        m_segment.add(ms, cutoff);
        m_segment.end = m_journalSize;
    } else {
        pushLater(std::move(entry));
    }
    if (m_job) {
        if (auto advanced = advance(policy.foldSliceBytes); !advanced)
            return advanced;
        return journaled;
    }

    bool due = m_foldAtOnce || !m_attempted || now - m_lastAttemptMs >= policy.minimumIntervalMs;
    // Records out of time order are held in memory, so they are folded at the next
    // interval whatever the budget.
    if (due && !m_foldAtOnce)
        due = withinBudget(policy) || laterOutOfOrder();
    if (!due)
        return journaled;
    m_attempted = true;
    m_lastAttemptMs = now;
    if (auto started = startFold(); !started)
        return started;
    if (auto advanced = advance(policy.foldSliceBytes); !advanced)
        return advanced;
    return journaled;
}

template <typename Record>
bool JournaledHistory<Record>::withinBudget(const WritePolicy &policy) const
{
    const qint64 size = qint64(identityAt(m_path).size);
    return policy.bytesPerRecord <= 0 || size <= policy.smallFileBytes || recordsSinceFold() * policy.bytesPerRecord >= size
        || (policy.journalFoldBytes > 0 && m_journalSize >= policy.journalFoldBytes);
}

template <typename Record>
ServiceResult JournaledHistory<Record>::flush(const QString &storagePath, const WritePolicy &policy)
{
    if (auto opened = open(storagePath); !opened)
        return opened;
    const auto checkpoint = qScopeGuard([this] { if (m_sync) (void)m_sync->checkpoint(); });
    if (m_job)
        if (auto finished = advance(0); !finished)
            return finished;
    if (anyUnwritten())
        (void)writeLater(policy);
    if (recordsSinceFold() == 0)
        return {}; // nothing changed: the file stays as it is
    if (!m_foldAtOnce && !anyUnwritten() && !withinBudget(policy)) {
        // The records are safe in the journal; a later run folds them when they have
        // earned the file's size, so that a quit does not rewrite a large file for a
        // few records. Should not even that line go in, they are folded now.
        if (appendMark(checkedLine(QByteArray("q")), policy.syncJournal ? Sync::Now : Sync::None))
            return {};
    }
    ServiceResult folded;
    for (int attempt = 0; attempt < 2; ++attempt) { // twice, should another writer change the file meanwhile
        folded = startFold();
        if (folded)
            folded = advance(0);
        if (folded)
            break;
    }
    return folded;
}

template class JournaledHistory<DiskSnapshot>;
template class JournaledHistory<DiskIOTotalSnapshot>;
template class JournaledHistory<CacheSnapshot>;

QString defaultPath(const QString &relative)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/share");
    return folder + u'/' + relative;
}

#define TAMBREL_HISTORY_INSTANTIATE(Record)                                                                     \
    template std::expected<QList<Record>, QString> load<Record>(const QString &);                              \
    template QList<Record> merge<Record>(QList<Record>, const Record &, double);                               \
    template ServiceResult write<Record>(const QString &, const QList<Record> &);                              \
    template ServiceResult record<Record>(const QString &, double, const Record &);
TAMBREL_HISTORY_INSTANTIATE(DiskSnapshot)
TAMBREL_HISTORY_INSTANTIATE(DiskIOTotalSnapshot)
TAMBREL_HISTORY_INSTANTIATE(CacheSnapshot)
#undef TAMBREL_HISTORY_INSTANTIATE

} // namespace SnapshotHistory

QString DiskGrowthStore::defaultStorageURL() { return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/disk-snapshots.json")); }
QString DiskIOHistoryStore::defaultStorageURL() { return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/disk-io-history.json")); }
QString CacheGrowthStore::defaultStorageURL() { return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/cache-snapshots.json")); }
