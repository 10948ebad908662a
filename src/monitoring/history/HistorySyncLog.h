#pragma once

// One file beside the history files, "history.sync", that carries the three journals'
// newest lines to the disk together. The journals themselves are written but not
// synced for each record (a killed process loses nothing that it wrote: the page cache
// outlives it); each record's journal line also goes to this file, tagged with its
// journal, that journal's inode and the line's offset in it, and this one file is
// synced, once for two refreshes, so that a power loss loses at most the newest
// record of each store while the disk sees one page a sync instead of three.
//
// Line: "<journal name> <inode> <offset> <the journal line without its newline> <check>",
// the name percent-encoded, <check> the FNV-1a hash (hexadecimal) of what comes before
// its space. A checkpoint syncs the journals that have lines here and empties the file;
// one comes before a journal is cut back or replaced (a fold's end), at a flush, when
// the file has grown to `checkpointBytes`, and when the last store of the folder goes.
// The lines of a sync go to the disk by direct I/O where the file system allows it, so
// that a sync writes the few sectors they fill rather than a page.
// At the first attach of a run, before any store reads its journal, the file's lines
// that a journal lost are put back: a line goes on when its journal (same inode, cut
// back to its last whole line) ends exactly at the line's offset; lines at offsets the
// journal already covers are there. Then a checkpoint.

#include <QByteArray>
#include <QString>

#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace SnapshotHistory {

class HistorySyncLog
{
public:
    static constexpr qint64 checkpointBytes = 256 << 10;
    // No file the stores write comes near this; a larger one is moved aside unread.
    static constexpr qint64 largestBytes = qint64(64) << 20;

    // The log of the folder that holds `storagePath`; opened (and replayed, the first
    // time in this run) when no store of the folder holds it yet.
    static std::shared_ptr<HistorySyncLog> attach(const QString &storagePath);
    // The end of one refresh: the lines of two refreshes share one sync.
    static void refreshEnded();

    explicit HistorySyncLog(QString folder);
    ~HistorySyncLog();
    HistorySyncLog(const HistorySyncLog &) = delete;
    HistorySyncLog &operator=(const HistorySyncLog &) = delete;

    // `line` (ending in "\n") was just written at `offset` to the journal whose inode
    // (from the open file, which keeps it) is `journalInode`.
    // True when this file took it (its sync is this file's business now); false when
    // it could not, and the journal must be synced as before.
    bool take(quint64 journalInode, const QString &journalPath, qint64 offset, const QByteArray &line, qint64 nowMs);
    // Syncs the journals with lines here, then empties the file; false when that failed
    // (the lines stay, so no journal may then be cut back or replaced).
    bool checkpoint();

    QString path() const { return m_path; }

private:
    void replay();
    bool checkpointLocked();
    bool syncLocked();
    bool writePending();
    void endRefresh();

    std::mutex m_mutex;
    QString m_folder;
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0; // up to the end of its last whole line
    // Where the file system takes it, the lines go to the disk by direct I/O at each
    // sync, a few sectors at a time (through the page cache each sync would write a
    // whole page): they wait in memory until then (the journals hold them meanwhile),
    // and the last sector's lines are kept to be written again with the next ones.
    // The file then ends in newlines up to its last sector's end.
    int m_direct = -1;
    QByteArray m_pending;
    QByteArray m_tail;
    std::set<QString> m_journals; // those with lines here
    qint64 m_unsynced = 0;        // lines not yet on the disk
    qint64 m_refreshEnds = 0;     // refreshes ended since they came
    bool m_refreshesSeen = false;
    std::optional<qint64> m_lastTakeMs;
    std::map<QString, qint64> m_unsyncedOf; // each journal's lines not yet on the disk
};

} // namespace SnapshotHistory
