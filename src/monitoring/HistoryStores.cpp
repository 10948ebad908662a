#include "monitoring/HistoryStores.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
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

// Dates are the only texts written; they hold digits, "-", ":", "T" and "Z" and need no escaping.
QByteArray quoted(const QString &date) { return '"' + date.toLatin1() + '"'; }

// A byte count as a JSON value; beyond the signed range Qt only holds reals.
QJsonValue countValue(quint64 count)
{
    return count > quint64(std::numeric_limits<qint64>::max()) ? QJsonValue(double(count)) : QJsonValue(qint64(count));
}

using Field = std::pair<QByteArray, QByteArray>; // key, raw JSON value

QList<Field> fields(const DiskSnapshot &r)
{
    return {{"availableBytes", QByteArray::number(r.availableBytes)},
            {"timestamp", quoted(SnapshotJson::encodeDate(r.timestamp))},
            {"totalBytes", QByteArray::number(r.totalBytes)}};
}
QList<Field> fields(const DiskIOTotalSnapshot &r)
{
    return {{"readBytes", QByteArray::number(r.readBytes)},
            {"timestamp", quoted(SnapshotJson::encodeDate(r.timestamp))},
            {"writeBytes", QByteArray::number(r.writeBytes)}};
}
QList<Field> fields(const CacheSnapshot &r)
{
    return {{"timestamp", quoted(SnapshotJson::encodeDate(r.timestamp))},
            {"totalBytes", QByteArray::number(r.totalBytes)}};
}

std::expected<QJsonObject, QString> object(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(QStringLiteral("a record is not a JSON object"));
    return value.toObject();
}

std::expected<QDateTime, QString> dateField(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(key));
    if (!v.isString())
        return std::unexpected(QStringLiteral("\"%1\" is not a date text").arg(key));
    const auto date = SnapshotJson::decodeDate(v.toString());
    if (!date)
        return std::unexpected(QStringLiteral("\"%1\" is not an ISO 8601 date with whole seconds").arg(key));
    return *date;
}

std::expected<quint64, QString> byteField(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return std::unexpected(QStringLiteral("key \"%1\" not found").arg(key));
    const auto count = SnapshotJson::decodeByteCount(v);
    if (!count)
        return std::unexpected(QStringLiteral("\"%1\" is not a byte count").arg(key));
    return *count;
}

template <typename Record>
std::expected<Record, QString> fromJson(const QJsonValue &value);
template <>
std::expected<DiskSnapshot, QString> fromJson(const QJsonValue &v) { return SnapshotJson::diskSnapshotFromJson(v); }
template <>
std::expected<DiskIOTotalSnapshot, QString> fromJson(const QJsonValue &v) { return SnapshotJson::diskIOTotalSnapshotFromJson(v); }
template <>
std::expected<CacheSnapshot, QString> fromJson(const QJsonValue &v) { return SnapshotJson::cacheSnapshotFromJson(v); }

template <typename Record>
void sortByTimestamp(QList<Record> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.timestamp.toMSecsSinceEpoch() < b.timestamp.toMSecsSinceEpoch();
    });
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

// ---- Reading the file as its own writer wrote it, line by line ----

// The keys of each record type, in the order written.
const std::vector<const char *> &keysOf(const DiskSnapshot *) { static const std::vector<const char *> k{"availableBytes", "timestamp", "totalBytes"}; return k; }
const std::vector<const char *> &keysOf(const DiskIOTotalSnapshot *) { static const std::vector<const char *> k{"readBytes", "timestamp", "writeBytes"}; return k; }
const std::vector<const char *> &keysOf(const CacheSnapshot *) { static const std::vector<const char *> k{"timestamp", "totalBytes"}; return k; }

void assign(DiskSnapshot &r, int field, quint64 v) { (field == 0 ? r.availableBytes : r.totalBytes) = v; }
void assign(DiskIOTotalSnapshot &r, int field, quint64 v) { (field == 0 ? r.readBytes : r.writeBytes) = v; }
void assign(CacheSnapshot &r, int, quint64 v) { r.totalBytes = v; }

// A byte count exactly as the writer writes it and as the JSON reader would keep it:
// digits without a leading zero, within the signed 64-bit range.
bool plainCount(const char *b, const char *e, quint64 &value)
{
    if (b == e || e - b > 19 || (*b == '0' && e - b > 1))
        return false;
    for (const char *p = b; p < e; ++p)
        if (*p < '0' || *p > '9')
            return false;
    const auto r = std::from_chars(b, e, value);
    return r.ec == std::errc() && r.ptr == e && value <= quint64(std::numeric_limits<qint64>::max());
}

// Parses the writer's own form of the file. Anything else (another layout, escapes,
// large counts) gives nothing, and the file is then read by the full JSON reader.
template <typename Record>
class CanonicalReader
{
public:
    // Feeds one line without its "\n"; false when the text is not in the writer's form.
    bool line(const char *b, const char *e)
    {
        const auto is = [&](const char *text) { return std::size_t(e - b) == std::strlen(text) && std::memcmp(b, text, std::size_t(e - b)) == 0; };
        const auto &keys = keysOf(static_cast<const Record *>(nullptr));
        switch (m_state) {
        case State::start:
            if (!is("["))
                return false;
            m_state = State::open;
            return true;
        case State::open:
        case State::between:
            if (is("]") && m_state == State::open)
                return false; // the writer never writes an empty list
            if (!is("    {"))
                return false;
            m_state = State::field;
            m_field = 0;
            m_number = 0;
            m_current = Record{};
            return true;
        case State::field: {
            const bool last = m_field + 1 == int(keys.size());
            const std::size_t keyLen = std::strlen(keys[std::size_t(m_field)]);
            const std::size_t lead = 9 + keyLen + 3; // 8 spaces, quote, key, quote, colon, space
            if (std::size_t(e - b) < lead + 1 || std::memcmp(b, "        \"", 9) != 0
                || std::memcmp(b + 9, keys[std::size_t(m_field)], keyLen) != 0 || std::memcmp(b + 9 + keyLen, "\": ", 3) != 0)
                return false;
            const char *v = b + lead;
            const char *end = e;
            if (!last) {
                if (end[-1] != ',')
                    return false;
                --end;
            }
            if (std::strcmp(keys[std::size_t(m_field)], "timestamp") == 0) {
                if (end - v != 22 || v[0] != '"' || end[-1] != '"')
                    return false;
                const auto date = SnapshotJson::decodeDate(QString::fromLatin1(v + 1, 20));
                if (!date)
                    return false;
                m_current.timestamp = *date;
            } else {
                quint64 value = 0;
                if (!plainCount(v, end, value))
                    return false;
                assign(m_current, m_number++, value);
            }
            if (++m_field == int(keys.size()))
                m_state = State::close;
            return true;
        }
        case State::close:
            if (is("    },")) {
                m_records.append(m_current);
                m_state = State::between;
                return true;
            }
            if (is("    }")) {
                m_records.append(m_current);
                m_state = State::end;
                return true;
            }
            return false;
        case State::end:
            if (!is("]"))
                return false;
            m_state = State::done;
            return true;
        case State::done:
            return false;
        }
        return false;
    }
    bool finished() const { return m_state == State::done; }
    QList<Record> take() { return std::move(m_records); }

private:
    enum class State { start, open, field, close, between, end, done };
    State m_state = State::start;
    int m_field = 0;
    int m_number = 0;
    Record m_current{};
    QList<Record> m_records;
};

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

std::optional<quint64> decodeByteCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Integers within the signed range keep every digit.
    constexpr qint64 notInteger = -1;
    const qint64 exact = value.toInteger(notInteger);
    if (exact >= 0)
        return quint64(exact);
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 0 || std::trunc(d) != d)
        return std::nullopt;
    if (d < 9223372036854775808.0) // integral and in the signed range, but read as a real ("5.0", "1e3")
        return quint64(qint64(d));
    // Beyond 2^63 the parser keeps a real: 2^64 - 1 rounds to 2^64 and is taken as the maximum.
    if (d > 18446744073709551616.0)
        return std::nullopt;
    return d == 18446744073709551616.0 ? ~quint64(0) : quint64(d);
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

std::expected<DiskSnapshot, QString> diskSnapshotFromJson(const QJsonValue &value)
{
    const auto o = object(value);
    if (!o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(*o, QStringLiteral("timestamp"));
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto available = byteField(*o, QStringLiteral("availableBytes"));
    if (!available)
        return std::unexpected(available.error());
    const auto total = byteField(*o, QStringLiteral("totalBytes"));
    if (!total)
        return std::unexpected(total.error());
    return DiskSnapshot{*timestamp, *available, *total};
}

std::expected<DiskIOTotalSnapshot, QString> diskIOTotalSnapshotFromJson(const QJsonValue &value)
{
    const auto o = object(value);
    if (!o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(*o, QStringLiteral("timestamp"));
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto read = byteField(*o, QStringLiteral("readBytes"));
    if (!read)
        return std::unexpected(read.error());
    const auto written = byteField(*o, QStringLiteral("writeBytes"));
    if (!written)
        return std::unexpected(written.error());
    return DiskIOTotalSnapshot{*timestamp, *read, *written};
}

std::expected<CacheSnapshot, QString> cacheSnapshotFromJson(const QJsonValue &value)
{
    const auto o = object(value);
    if (!o)
        return std::unexpected(o.error());
    const auto timestamp = dateField(*o, QStringLiteral("timestamp"));
    if (!timestamp)
        return std::unexpected(timestamp.error());
    const auto total = byteField(*o, QStringLiteral("totalBytes"));
    if (!total)
        return std::unexpected(total.error());
    return CacheSnapshot{*timestamp, *total};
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
        QList<Field> fs = fields(records[i]);
        std::sort(fs.begin(), fs.end(), [](const Field &a, const Field &b) { return a.first < b.first; });
        out += "    {\n";
        for (qsizetype k = 0; k < fs.size(); ++k) {
            out += "        \"";
            out += fs[k].first;
            out += "\": ";
            out += fs[k].second;
            out += k + 1 < fs.size() ? ",\n" : "\n";
        }
        out += i + 1 < records.size() ? "    },\n" : "    }\n";
    }
    out += "]\n";
    return out;
}

template <typename Record>
std::expected<QList<Record>, SnapshotLoadError> decodeSnapshots(const QByteArray &content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(SnapshotLoadError{SnapshotLoadError::Kind::corruptStore, error.errorString()});
    if (!document.isArray())
        return std::unexpected(SnapshotLoadError{SnapshotLoadError::Kind::corruptStore, QStringLiteral("not a JSON array")});
    const QJsonArray array = document.array();
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &value : array) {
        auto record = fromJson<Record>(value);
        if (!record)
            return std::unexpected(SnapshotLoadError{SnapshotLoadError::Kind::corruptStore, record.error()});
        records.append(std::move(*record));
    }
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

// The file's content; absent when nothing exists at the path.
std::expected<std::optional<QByteArray>, QString> readFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<QByteArray>{};
        return std::unexpected(errnoText(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(errnoText(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errnoText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    QByteArray content;
    content.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(errnoText(error));
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    ::close(fd);
    return std::optional<QByteArray>{std::move(content)};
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
    if (::rename(from.constData(), to.constData()) != 0)
        return std::unexpected(errnoText(errno));
    return {};
}

template <typename Record>
std::expected<QList<Record>, QString> load(const QString &storagePath)
{
    const auto content = readFile(storagePath);
    if (!content)
        return std::unexpected(content.error());
    if (!*content)
        return QList<Record>{};
    auto records = SnapshotJson::decodeSnapshots<Record>(**content);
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
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(storagePath).toStdString()).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected(QString::fromStdString(ec.message()));
    }
    const QByteArray data = SnapshotJson::encodeSnapshots(records);
    QSaveFile file(storagePath);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return std::unexpected(error);
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

template <typename Record>
ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record)
{
    auto loaded = load<Record>(storagePath);
    if (!loaded)
        return std::unexpected(loaded.error());
    return write(storagePath, merge(std::move(*loaded), record, retentionSeconds));
}

namespace {

// `load` without holding the whole file: the writer's own form is read line by line
// in blocks; any other content is read in full by the JSON reader (and quarantined
// when that cannot decode it either).
template <typename Record>
std::expected<QList<Record>, QString> loadStreamed(const QString &storagePath)
{
    const QByteArray native = QFile::encodeName(storagePath);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return QList<Record>{};
        return std::unexpected(errnoText(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return load<Record>(storagePath); // the plain path reports the right error
    }
    CanonicalReader<Record> reader;
    bool canonical = true;
    QByteArray carry;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(errnoText(error));
        }
        if (n == 0)
            break;
        const char *p = buffer.data();
        const char *end = p + n;
        while (canonical && p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!nl) {
                carry.append(p, end - p);
                if (carry.size() > 4096)
                    canonical = false;
                break;
            }
            if (!carry.isEmpty()) {
                carry.append(p, nl - p);
                canonical = reader.line(carry.constData(), carry.constData() + carry.size());
                carry.clear();
            } else {
                canonical = reader.line(p, nl);
            }
            p = nl + 1;
        }
        if (!canonical)
            break;
    }
    ::close(fd);
    if (canonical && carry.isEmpty() && reader.finished()) {
        QList<Record> records = reader.take();
        sortByTimestamp(records);
        return records;
    }
    return load<Record>(storagePath);
}

// `write` without building the whole text: the same bytes, in blocks.
template <typename Record>
ServiceResult writeStreamed(const QString &storagePath, const QList<Record> &records)
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(storagePath).toStdString()).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected(QString::fromStdString(ec.message()));
    }
    QSaveFile file(storagePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::unexpected(file.errorString());
    QByteArray block;
    block.reserve((1 << 20) + 256);
    const auto put = [&](bool last) {
        if (block.size() < (1 << 20) && !last)
            return true;
        const bool ok = file.write(block) == block.size();
        block.clear();
        return ok;
    };
    bool ok = true;
    block += "[\n";
    for (qsizetype i = 0; ok && i < records.size(); ++i) {
        appendChunk(block, records[i]);
        block += i + 1 < records.size() ? ",\n" : "\n";
        ok = put(false);
    }
    block += "]\n";
    ok = ok && put(true);
    if (!ok) {
        const QString error = file.errorString();
        file.cancelWriting();
        return std::unexpected(error);
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A record as the file gives it back: its time in whole seconds.
template <typename Record>
Record asStored(Record r)
{
    r.timestamp = QDateTime::fromSecsSinceEpoch(floorDiv(r.timestamp.toMSecsSinceEpoch(), 1000), Qt::UTC);
    return r;
}

// merge() on a sorted list, in place: the same list, without sorting it again.
template <typename Record>
void mergeSorted(QList<Record> &records, const Record &record, double retentionSeconds)
{
    const qint64 t = record.timestamp.toMSecsSinceEpoch();
    const auto at = std::upper_bound(records.begin(), records.end(), t,
                                     [](qint64 v, const Record &r) { return v < r.timestamp.toMSecsSinceEpoch(); });
    records.insert(at - records.begin(), asStored(record));
    const qint64 cutoff = t - qint64(std::llround(retentionSeconds * 1000.0));
    const auto keep = std::lower_bound(records.begin(), records.end(), cutoff,
                                       [](const Record &r, qint64 v) { return r.timestamp.toMSecsSinceEpoch() < v; });
    if (keep != records.begin())
        records.remove(0, keep - records.begin());
}

} // namespace

template <typename Record>
typename KeptHistory<Record>::Stamp KeptHistory<Record>::stampOf(const QString &path)
{
    Stamp stamp;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.dev = quint64(st.st_dev);
    stamp.ino = quint64(st.st_ino);
    stamp.size = quint64(st.st_size);
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    return stamp;
}

template <typename Record>
ServiceResult KeptHistory<Record>::record(const QString &storagePath, double retentionSeconds, const Record &record,
                                          const WritePolicy &policy)
{
    m_retention = retentionSeconds;
    if (!m_loaded || m_path != storagePath || stampOf(storagePath) != m_stamp) {
        // First use, or something else changed the file: start from it again, with
        // the records not written yet on top.
        auto loaded = loadStreamed<Record>(storagePath);
        if (!loaded)
            return std::unexpected(loaded.error());
        if (m_path != storagePath)
            m_pending.clear();
        m_records = std::move(*loaded);
        for (const Record &p : std::as_const(m_pending))
            mergeSorted(m_records, p, retentionSeconds);
        m_path = storagePath;
        m_stamp = stampOf(storagePath);
        m_loaded = true;
    }
    mergeSorted(m_records, record, retentionSeconds);
    m_pending.append(record);

    const qint64 now = policy.clock ? policy.clock() : steadyMs();
    bool due = !m_attempted || now - m_lastAttemptMs >= policy.minimumIntervalMs;
    if (due && m_attempted && policy.bytesPerRecord > 0)
        due = qint64(m_pending.size()) * policy.bytesPerRecord >= qint64(m_stamp.size);
    if (!due)
        return {};
    m_attempted = true;
    m_lastAttemptMs = now;
    return writeNow(storagePath);
}

template <typename Record>
ServiceResult KeptHistory<Record>::writeNow(const QString &storagePath)
{
    if (auto written = writeStreamed(storagePath, m_records); !written) {
        m_loaded = false; // read again next time: the file is what it was
        return written;
    }
    m_pending.clear();
    m_stamp = stampOf(storagePath);
    return {};
}

template <typename Record>
ServiceResult KeptHistory<Record>::flush(const QString &storagePath)
{
    if (m_pending.isEmpty() || !m_loaded || m_path != storagePath)
        return {};
    if (stampOf(storagePath) != m_stamp) {
        // Another writer changed the file meanwhile: merge onto its content.
        auto loaded = loadStreamed<Record>(storagePath);
        if (!loaded)
            return std::unexpected(loaded.error());
        m_records = std::move(*loaded);
        for (const Record &p : std::as_const(m_pending))
            mergeSorted(m_records, p, m_retention);
    }
    return writeNow(storagePath);
}

template class KeptHistory<DiskSnapshot>;
template class KeptHistory<DiskIOTotalSnapshot>;
template class KeptHistory<CacheSnapshot>;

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
