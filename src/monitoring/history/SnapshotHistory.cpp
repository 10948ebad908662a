/*
 * Keeps timestamped snapshot lists in a JSON store file. load reads and sorts the file, merge
 * appends a new record and drops those older than the retention window, and write streams every
 * record through an AtomicFile that replaces the store only on commit. record chains the three, so
 * each recording rewrites the whole file. A store that cannot be decoded, or that openHistory
 * reports as a link, is moved aside and treated as empty, so the next write starts over. The
 * templates are explicitly instantiated for three snapshot types, and each store type's default
 * file lies under the user's generic data folder.
 */
#include "monitoring/HistoryStores.h"

#include "monitoring/history/FoldJob.h"
#include "monitoring/history/HistoryFiles.h"
#include "monitoring/history/HistoryLogging.h"
#include "monitoring/history/RecordJson.h"
#include "system/files/Quarantine.h"

#include <QDir>
#include <QStandardPaths>

#include <cmath>

QString SnapshotLoadError::localizedDescription() const
{
    return QStringLiteral("The history file could not be decoded: %1").arg(underlyingError);
}

namespace SnapshotHistory {

using namespace HistoryDetail;

ServiceResult quarantineCorruptStore(const QString &storagePath)
{
    // The warning is logged only after a successful move. A failed move is returned as the error
    // and nothing is logged.
    if (auto moved = Quarantine::moveAside(storagePath); !moved)
        return moved;
    qCWarning(
        lcHistory, "Tambrel: %s is not a file the history can read; it was moved aside to %s and a new one begins",
        QFile::encodeName(storagePath).constData(), QFile::encodeName(Quarantine::asidePath(storagePath)).constData());
    return {};
}

QString journalPath(const QString &storagePath)
{
    // The journal sits beside the store, named by appending ".journal" to its path.
    return storagePath + QStringLiteral(".journal");
}

template <typename Record>
std::expected<QList<Record>, QString> load(const QString &storagePath)
{
    auto opened = openHistory(storagePath);
    if (!opened)
        return std::unexpected(opened.error());
    // A store that does not exist yet is an empty history, not an error.
    if (opened->what == Opened::What::absent)
        return QList<Record>{};
    // A store that openHistory reports as a link is moved aside like a corrupt one and read as
    // empty.
    if (opened->what == Opened::What::link) {
        if (const auto moved = quarantineCorruptStore(storagePath); !moved)
            return std::unexpected(moved.error());
        return QList<Record>{};
    }
    const auto content = readAllFrom(opened->fd.get());
    // The descriptor is closed as soon as the bytes are read, before decoding starts.
    opened->fd.reset();
    if (!content)
        return std::unexpected(content.error());
    auto records = SnapshotJson::decodeSnapshots<Record>(*content);
    // Undecodable content is moved aside so the next write starts a fresh file, and the caller
    // sees an empty history.
    if (!records) {
        if (const auto moved = quarantineCorruptStore(storagePath); !moved)
            return std::unexpected(moved.error());
        return QList<Record>{};
    }
    // Callers get records in timestamp order, whatever order the file had.
    sortByTimestamp(*records);
    return std::move(*records);
}

template <typename Record>
QList<Record> merge(QList<Record> records, const Record &record, double retentionSeconds)
{
    records.append(record);
    // The window is measured back from the new record's time, rounded to whole milliseconds.
    // Example: 3600 seconds with a record at T ms gives a cutoff of T − 3600000, and records at or
    // after the cutoff stay.
    const qint64 cutoff = record.timestamp.toMSecsSinceEpoch() - qint64(std::llround(retentionSeconds * 1000.0));
    records.removeIf([cutoff](const Record &r) { return r.timestamp.toMSecsSinceEpoch() < cutoff; });
    sortByTimestamp(records);
    return records;
}

template <typename Record>
ServiceResult write(const QString &storagePath, const QList<Record> &records)
{
    // Creates the folder for the store before the file is opened in it.
    if (auto made = makeFolder(storagePath); !made)
        return made;
    AtomicFile file(storagePath);
    if (auto opened = file.open(); !opened)
        return opened;
    Output out(file);
    bool ok = true;
    for (const Record &r : records) {
        // Writing stops at the first chunk that fails.
        ok = out.put(chunkOf(r));
        if (!ok)
            break;
    }
    // The failed put or finish left errno set, and its text becomes the error.
    if (!(ok && out.finish()))
        return std::unexpected(errnoText(errno));
    if (const auto done = file.finish(); !done)
        return std::unexpected(done.error());
    // Commit runs only after every chunk and both finish steps succeeded; any earlier return skips
    // it.
    return file.commit();
}

template <typename Record>
ServiceResult record(const QString &storagePath, double retentionSeconds, const Record &record)
{
    // A failed load returns before anything is written. A corrupt store, already moved aside, is
    // rewritten holding only the new record.
    auto loaded = load<Record>(storagePath);
    if (!loaded)
        return std::unexpected(loaded.error());
    return write(storagePath, merge(std::move(*loaded), record, retentionSeconds));
}

QString defaultPath(const QString &relative)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without a writable data location, ~/.local/share under the home folder is used.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/share");
    return folder + u'/' + relative;
}

// Explicit instantiations for the three snapshot types below; only these are emitted for other
// translation units.
#define TAMBREL_HISTORY_INSTANTIATE(Record)                                                                            \
    template std::expected<QList<Record>, QString> load<Record>(const QString &);                                      \
    template QList<Record> merge<Record>(QList<Record>, const Record &, double);                                       \
    template ServiceResult write<Record>(const QString &, const QList<Record> &);                                      \
    template ServiceResult record<Record>(const QString &, double, const Record &);
TAMBREL_HISTORY_INSTANTIATE(DiskSnapshot)
TAMBREL_HISTORY_INSTANTIATE(DiskIOTotalSnapshot)
TAMBREL_HISTORY_INSTANTIATE(CacheSnapshot)
#undef TAMBREL_HISTORY_INSTANTIATE

} // namespace SnapshotHistory

// Each store type gets its own file in the same folder under the data location.
template <>
QString BasicHistoryStore<DiskGrowthStoring, DiskSnapshot>::defaultStorageURL()
{
    return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/disk-snapshots.json"));
}
template <>
QString BasicHistoryStore<DiskIOHistoryStoring, DiskIOTotalSnapshot>::defaultStorageURL()
{
    return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/disk-io-history.json"));
}
template <>
QString BasicHistoryStore<CacheGrowthStoring, CacheSnapshot>::defaultStorageURL()
{
    return SnapshotHistory::defaultPath(QStringLiteral("Ostrivan/cache-snapshots.json"));
}
