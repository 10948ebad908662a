#pragma once

// The three history files under the generic data folder ("Ostrivan/…"): the home
// volume's capacity, the disk counters and the cache total. Each record adds one
// record, drops what fell out of the retention window and keeps the list sorted; the
// file is written back atomically with exactly that list. The stores keep the list in
// memory and write at most once a minute (less often for a large file), and at
// flush (the stop sequence) or destruction.

#include "monitoring/MonitoringServices.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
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

// When a store with its records kept in memory writes its file.
struct WritePolicy
{
    // At most one write in this time (the first record of a store writes at once).
    qint64 minimumIntervalMs = 60'000;
    // And only once the records since the last write have earned the file's size at
    // this many bytes per record, so that a large file is rewritten less often; 0
    // writes at every interval.
    qint64 bytesPerRecord = 16 * 1024;
    // A monotonic clock in milliseconds; the steady clock when empty.
    std::function<qint64()> clock;

    // Every record written at once, as the stores without a kept list do.
    static WritePolicy everyRecord() { return WritePolicy{0, 0, {}}; }
};

// One store's records kept in memory after the first load. The file holds, after
// each write, exactly what `record` would have written at that record; it is read
// again when its size, modification time or identity show that another writer
// changed it. Records not yet written are written by `flush`.
template <typename Record>
class KeptHistory
{
public:
    ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record,
                         const WritePolicy &policy);
    ServiceResult flush(const QString &storagePath);
    qsizetype pendingCount() const { return m_pending.size(); }

private:
    struct Stamp
    {
        bool exists = false;
        quint64 dev = 0, ino = 0, size = 0;
        qint64 mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);
    ServiceResult writeNow(const QString &storagePath);

    bool m_loaded = false;
    QString m_path;
    Stamp m_stamp;
    QList<Record> m_records; // what the file would hold after the last record, sorted
    QList<Record> m_pending; // records since the last successful write
    double m_retention = 0;
    bool m_attempted = false;
    qint64 m_lastAttemptMs = 0;
};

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

    // Writes what is not written yet.
    ~BasicHistoryStore() override { (void)flush(); }

    ServiceResult record(const Record &snapshot) override
    {
        return m_kept.record(storageURL, retention, snapshot, writePolicy);
    }
    ServiceResult flush() override { return m_kept.flush(storageURL); }

    QString storageURL;       // the history file
    double retention;         // seconds kept before the record being added
    double baselineTolerance; // kept with the store; nothing reads it yet
    SnapshotHistory::WritePolicy writePolicy;

private:
    SnapshotHistory::KeptHistory<Record> m_kept;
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
