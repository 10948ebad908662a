#pragma once

// The three history files under the generic data folder ("Ostrivan/…"): the home
// volume's capacity, the disk counters and the cache total. A file holds what adding
// each record, dropping what fell out of the retention window and keeping the list
// sorted leaves. Each record reaches a journal beside the file at once; the journal is
// folded into the file, streamed and replaced atomically, when the write budget
// allows (also at flush, in the stop sequence, and at destruction), and at the next
// start after a crash. The code behind this header is in monitoring/history/.

#include "monitoring/MonitoringServices.h"
#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// A history file whose content cannot be decoded.
namespace HistoryDetail {
struct JournalEntry;
} // namespace HistoryDetail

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
// An integral, non-negative JSON number (its text as written) within the unsigned
// 64-bit range, exactly: "5.0" and "1e3" are whole numbers, 2^64 is out of range.
std::optional<quint64> decodeByteCount(std::string_view numberText);

// The history file's encoder: one array, oldest first, pretty-printed (four spaces, one
// key per line) with each object's keys in sorted order; byte counts exact in 64 bits.
template <typename Record>
QByteArray encodeSnapshots(const QList<Record> &records);

// The whole file's content as a list of records, or the decoding error. The content
// must be strict JSON (StrictJson::isValid).
template <typename Record>
std::expected<QList<Record>, SnapshotLoadError> decodeSnapshots(const QByteArray &content);

} // namespace SnapshotJson

// The history file as a whole: read, one record merged in, written back atomically.
// The stores run none of this at a record (they journal it, and a fold streams the
// file); `record` is what a fold's file is measured against, and how tests and
// benchmarks make files. The quarantine is shared: a fold moves an undecodable file
// or a link aside with it.
namespace SnapshotHistory {

// Moves an undecodable file aside to `<storagePath>.corrupt`, replacing an earlier one.
ServiceResult quarantineCorruptStore(const QString &storagePath);

// Missing file: empty list. Unreadable file, or one that is not a regular file (a
// FIFO is never waited for): the error. A symbolic link, or undecodable content:
// moved aside as it is (a link's target is never touched), empty list (the
// quarantine's error when moving it aside fails). Sorted oldest first.
template <typename Record>
std::expected<QList<Record>, QString> load(const QString &storagePath);

// Appends `record`, keeps what is at or after record.timestamp - retention and sorts
// stably by timestamp (a stored record comes before a new one with an equal time).
template <typename Record>
QList<Record> merge(QList<Record> records, const Record &record, double retentionSeconds);

// Creates the folder and writes the file atomically: a new file beside it, synced, put
// in its place by rename (which replaces a link, never writes through it).
template <typename Record>
ServiceResult write(const QString &storagePath, const QList<Record> &records);

template <typename Record>
ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record);

// The generic data location ("~/.local/share" normally) followed by `relative`.
QString defaultPath(const QString &relative);

// When a store folds its journal into its file.
struct WritePolicy
{
    // At most one fold in this time.
    qint64 minimumIntervalMs = 60'000;
    // And only once the records since the last fold have earned the file's size at
    // this many bytes per record, so that a large file is rewritten seldom (a start
    // with a large file rewrites nothing); 0 folds at every interval. The folds of a
    // store so write about this much for each record: at 30 days of one-second
    // records (a file of 240 to 350 MB) a file is rewritten every 11 to 16 days, and
    // its journal then holds 50 to 90 MB.
    qint64 bytesPerRecord = 256;
    // A file up to this size is folded at every interval.
    qint64 smallFileBytes = 16 << 10;
    // Or once the journal has grown to this size, whatever the file's.
    qint64 journalFoldBytes = 128 << 20;
    // Journal lines reach the disk: through the folder's sync file (HistorySyncLog),
    // which syncs the lines of all three stores at the end of every second refresh,
    // or, where it cannot be used, with the journal's own fdatasync, a line before
    // `record` returns, or, when it follows the last one within a refresh or so, with
    // the next one; so that at most the records of the last two refreshes (through the
    // sync file), or the newest (through the journal's own sync), are not yet on the disk.
    bool syncJournal = true;
    // A fold reads this much of the old file at each record, so that no refresh waits
    // for a whole large file; 0 folds in one go. A flush finishes a fold at once.
    qint64 foldSliceBytes = 16 << 20;
    // A monotonic clock in milliseconds; the steady clock when empty.
    std::function<qint64()> clock;

    // Every record folded at once.
    static WritePolicy everyRecord()
    {
        WritePolicy policy;
        policy.minimumIntervalMs = 0;
        policy.bytesPerRecord = 0;
        policy.foldSliceBytes = 0;
        return policy;
    }
};

// The journal beside a history file: `<storagePath>.journal`.
QString journalPath(const QString &storagePath);

// No journal the stores write comes near this size (the journal is folded at
// `WritePolicy::journalFoldBytes`); a larger one is moved aside unread, as an
// undecodable history file is.
inline constexpr qint64 largestJournalBytes = qint64(256) << 20;

// One store's records since the file was last written. Each record is appended to
// the journal at once (one short line, synced through the folder's sync file), and the journal is folded into the
// file, streamed and with an atomic replace, when the write policy allows it: the
// fold reads the old file a slice at each record, and the journal's records as it
// needs them, and commits once it has read it all; a flush finishes it. A fold's file
// holds exactly what the plain `record` would have left at the record that started
// it; the records that came meanwhile wait for the next fold. A journal left by a
// crash is folded from the next start on, without the records a committed fold
// already holds. The records since the last fold stay in the journal, not in memory:
// only those that came out of time order (until the next fold, which comes at the
// next interval) and those that could not be written (a full disk: until there is
// room again, or the quit's fold) are held in memory. The file is read only while it
// is folded, so a change made to it by another writer is taken as it is then.
template <typename Record>
class FoldJob;
class HistorySyncLog;

template <typename Record>
class JournaledHistory
{
public:
    JournaledHistory();
    ~JournaledHistory();
    ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record,
                         const WritePolicy &policy);
    // Writes what waits in memory and folds the records since the last fold when the
    // budget allows it (or a crash left them, or they could not be written to the
    // journal); otherwise they stay in the journal, marked as left by a clean stop.
    ServiceResult flush(const QString &storagePath, const WritePolicy &policy);

private:
    // Journal lines that hold records in time order (each record's time and cutoff
    // not before the one's before it), with lines of other kinds among them.
    struct Segment
    {
        qint64 from = 0, end = 0; // the journal's bytes
        qint64 count = 0;
        qint64 firstMs = 0, firstCutoffMs = 0, lastMs = 0, lastCutoffMs = 0;
        bool takes(qint64 ms, qint64 cutoffMs) const
        {
            return count == 0 || (ms >= lastMs && cutoffMs >= lastCutoffMs);
        }
        void add(qint64 ms, qint64 cutoffMs);
    };
    // A record after the segment, held in memory.
    struct Later
    {
        Record record;
        qint64 ms = 0, cutoffMs = 0;
        QByteArray line;
        qint64 offset = -1; // its line's place in the journal; -1 while it is not on the disk
    };
    ServiceResult open(const QString &storagePath);
    ServiceResult openJournal(bool create);
    ServiceResult scanJournal();
    // What the scan of a journal left behind has seen so far.
    struct Scan
    {
        bool crashed = false; // records after the last clean stop
        std::optional<Later> newest; // the newest record since the last fold that holds
    };
    // `entry`: the line read, nothing when it is torn or no line of ours.
    void scanLine(Scan &scan, const HistoryDetail::JournalEntry *entry, const char *text, qint64 size, qint64 lineAt);
    bool rescan(Scan &scan, qint64 from, qint64 end);
    void cutBackAfterScan(qint64 whole);
    enum class Sync { None, Now, MayWait };
    ServiceResult append(const QByteArray &line, Sync sync, qint64 nowMs = 0);
    ServiceResult appendMark(const QByteArray &line, Sync sync);
    ServiceResult writeLater(const WritePolicy &policy);
    void absorbLater();
    void pushLater(Later later);
    void recountLater();
    bool laterOutOfOrder() const { return m_laterBroken; }
    bool anyUnwritten() const { return m_unwritten > 0; }
    std::vector<Later> readBack(const Segment &segment) const;
    qint64 recordsSinceFold() const { return m_segment.count + qint64(m_later.size()); }
    ServiceResult startFold();
    ServiceResult advance(qint64 bytes);
    void abandonFold();
    void finishFold();
    // `fresh`: the file's size is looked up now, not taken from the last look.
    bool withinBudget(const WritePolicy &policy, qint64 nowMs, bool fresh = false);
    void closeJournal();

    bool m_open = false;
    QString m_path;
    UniqueFd m_journal;
    qint64 m_journalSize = 0; // up to the end of its last whole line
    quint64 m_journalInode = 0; // m_journal's, from when it was opened
    // The file's size as last looked up for the fold budget, and when (steady ms).
    // This store changes the file only by a fold, after which it is looked up again;
    // a change by anyone else is seen within fileSizeRecheckMs.
    std::optional<qint64> m_fileSize;
    qint64 m_fileSizeAtMs = 0;
    static constexpr qint64 fileSizeRecheckMs = 10'000;
    bool m_trim = false; // a torn line beyond that is still to be cut
    bool m_unsynced = false; // the journal's newest line waits for the next one's sync
    std::optional<qint64> m_lastAppendMs;
    Segment m_segment;
    std::vector<Later> m_later; // in the order they came
    Segment m_chain; // the segment followed by them, while they keep time order
    bool m_laterBroken = false; // they do not
    qint64 m_unwritten = 0; // of them not in the journal
    std::size_t m_writeFrom = 0; // those before it are
    bool m_foldAtOnce = false; // a journal left by an earlier run
    bool m_attempted = false;
    qint64 m_lastAttemptMs = 0;

    // The fold under way, and what it took; what comes meanwhile starts a new segment.
    std::unique_ptr<FoldJob<Record>> m_job;
    Segment m_jobSegment;
    std::vector<Later> m_jobLater;
    qint64 m_jobEnd = 0; // the journal's size when it started
    qint64 m_markAt = -1; // where its line went
    bool m_jobAtOnce = false;

    // The folder's shared file that carries the journal lines to the disk.
    std::shared_ptr<HistorySyncLog> m_sync;
};

} // namespace SnapshotHistory

// The three stores: one journaled history each, the same for every record type.
template <typename Protocol, typename Record>
class BasicHistoryStore : public Protocol
{
public:
    static constexpr double defaultRetention = 2'592'000; // 30 days
    static constexpr double defaultBaselineTolerance = 7'200;

    explicit BasicHistoryStore(QString storagePath = defaultStorageURL(), double retentionSeconds = defaultRetention,
                               double tolerance = defaultBaselineTolerance)
        : storageURL(std::move(storagePath)), retention(retentionSeconds), baselineTolerance(tolerance)
    {}

    // Folds what the file does not hold yet when the budget allows it; the rest
    // waits in the journal for a later run.
    ~BasicHistoryStore() override { (void)flush(); }

    ServiceResult record(const Record &snapshot) override
    {
        return m_kept.record(storageURL, retention, snapshot, writePolicy);
    }
    ServiceResult flush() override { return m_kept.flush(storageURL, writePolicy); }

    // The store's file under the generic data folder.
    static QString defaultStorageURL();

    QString storageURL; // the history file
    double retention; // seconds kept before the record being added
    double baselineTolerance; // kept with the store; nothing reads it yet
    SnapshotHistory::WritePolicy writePolicy;

private:
    SnapshotHistory::JournaledHistory<Record> m_kept;
};

template <>
QString BasicHistoryStore<DiskGrowthStoring, DiskSnapshot>::defaultStorageURL();
template <>
QString BasicHistoryStore<DiskIOHistoryStoring, DiskIOTotalSnapshot>::defaultStorageURL();
template <>
QString BasicHistoryStore<CacheGrowthStoring, CacheSnapshot>::defaultStorageURL();

class DiskGrowthStore : public BasicHistoryStore<DiskGrowthStoring, DiskSnapshot>
{
public:
    using BasicHistoryStore::BasicHistoryStore;
};

class DiskIOHistoryStore : public BasicHistoryStore<DiskIOHistoryStoring, DiskIOTotalSnapshot>
{
public:
    using BasicHistoryStore::BasicHistoryStore;
};

class CacheGrowthStore : public BasicHistoryStore<CacheGrowthStoring, CacheSnapshot>
{
public:
    using BasicHistoryStore::BasicHistoryStore;
};
