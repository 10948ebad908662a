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
#include <cmath>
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
