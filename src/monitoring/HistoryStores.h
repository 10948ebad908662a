#pragma once

// The three history files under the generic data folder ("Ostrivan/…"): the home
// volume's capacity, the disk counters and the cache total. Each record call loads
// the file, adds one record, drops what fell out of the retention window, sorts and
// writes the file back atomically.

#include "monitoring/MonitoringServices.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

// A history file whose content cannot be decoded.
struct SnapshotLoadError
{
    enum class Kind { corruptStore };
    Kind kind = Kind::corruptStore;
    QString underlyingError; // the decoding error

    QString localizedDescription() const;
};

// The JSON form of the history records: keys are the field names; dates are
// ISO 8601 internet date-times in UTC with whole seconds ("2026-01-31T08:05:00Z");
// byte counts are JSON integers in the unsigned 64-bit range.
namespace SnapshotJson {

// Whole seconds (a fraction is dropped), UTC, ending in "Z".
QString encodeDate(const QDateTime &date);
// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; a fraction of a
// second or any other form is refused.
std::optional<QDateTime> decodeDate(QStringView text);
// An integral, non-negative JSON number within the unsigned 64-bit range.
std::optional<quint64> decodeByteCount(const QJsonValue &value);

QJsonObject toJson(const DiskSnapshot &record);
QJsonObject toJson(const DiskIOTotalSnapshot &record);
QJsonObject toJson(const CacheSnapshot &record);

// Every key is required; keys that are not listed are ignored. The error names the fault.
std::expected<DiskSnapshot, QString> diskSnapshotFromJson(const QJsonValue &value);
std::expected<DiskIOTotalSnapshot, QString> diskIOTotalSnapshotFromJson(const QJsonValue &value);
std::expected<CacheSnapshot, QString> cacheSnapshotFromJson(const QJsonValue &value);

// The history file's encoder: one array, oldest first, pretty-printed (four spaces, one
// key per line) with each object's keys in sorted order; byte counts exact in 64 bits.
template <typename Record>
QByteArray encodeSnapshots(const QList<Record> &records);

// The whole file's content as a list of records, or the decoding error.
template <typename Record>
std::expected<QList<Record>, SnapshotLoadError> decodeSnapshots(const QByteArray &content);

} // namespace SnapshotJson

// The steps of one record call; each store runs them in this order.
namespace SnapshotHistory {

// Moves an undecodable file aside to `<storagePath>.corrupt`, replacing an earlier one.
ServiceResult quarantineCorruptStore(const QString &storagePath);

// Missing file: empty list. Unreadable file: the error. Undecodable file: quarantined,
// empty list (the quarantine's error when moving it aside fails). Sorted oldest first.
template <typename Record>
std::expected<QList<Record>, QString> load(const QString &storagePath);

// Appends `record`, keeps what is at or after record.timestamp - retention and sorts
// stably by timestamp (a stored record comes before a new one with an equal time).
template <typename Record>
QList<Record> merge(QList<Record> records, const Record &record, double retentionSeconds);

// Creates the folder and writes the file atomically (QSaveFile).
template <typename Record>
ServiceResult write(const QString &storagePath, const QList<Record> &records);

template <typename Record>
ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record);

// The generic data location ("~/.local/share" normally) followed by `relative`.
QString defaultPath(const QString &relative);

} // namespace SnapshotHistory

template <typename Protocol, typename Record>
class BasicHistoryStore : public Protocol
{
public:
    static constexpr double defaultRetention = 2'592'000; // 30 days
    static constexpr double defaultBaselineTolerance = 7'200;

    BasicHistoryStore(QString storagePath, double retentionSeconds, double tolerance)
        : storageURL(std::move(storagePath)), retention(retentionSeconds), baselineTolerance(tolerance)
    {
    }

    ServiceResult record(const Record &snapshot) override
    {
        return SnapshotHistory::record(storageURL, retention, snapshot);
    }

    QString storageURL;       // the history file
    double retention;         // seconds kept before the record being added
    double baselineTolerance; // kept with the store; nothing reads it yet
};

class DiskGrowthStore : public BasicHistoryStore<DiskGrowthStoring, DiskSnapshot>
{
public:
    explicit DiskGrowthStore(QString storagePath = defaultStorageURL(), double retentionSeconds = defaultRetention,
                             double tolerance = defaultBaselineTolerance)
        : BasicHistoryStore(std::move(storagePath), retentionSeconds, tolerance)
    {
    }
    static QString defaultStorageURL();
};

class DiskIOHistoryStore : public BasicHistoryStore<DiskIOHistoryStoring, DiskIOTotalSnapshot>
{
public:
    explicit DiskIOHistoryStore(QString storagePath = defaultStorageURL(), double retentionSeconds = defaultRetention,
                                double tolerance = defaultBaselineTolerance)
        : BasicHistoryStore(std::move(storagePath), retentionSeconds, tolerance)
    {
    }
    static QString defaultStorageURL();
};

class CacheGrowthStore : public BasicHistoryStore<CacheGrowthStoring, CacheSnapshot>
{
public:
    explicit CacheGrowthStore(QString storagePath = defaultStorageURL(), double retentionSeconds = defaultRetention,
                              double tolerance = defaultBaselineTolerance)
        : BasicHistoryStore(std::move(storagePath), retentionSeconds, tolerance)
    {
    }
    static QString defaultStorageURL();
};
