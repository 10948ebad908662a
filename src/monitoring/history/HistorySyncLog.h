#pragma once

// One file beside the history files, "history.sync", that carries the three journals'
// newest lines to the disk together. The journals themselves are written but not
// synced for each record (a killed process loses nothing that it wrote: the page cache
// outlives it); each record's journal line also goes to this file, tagged with its
// journal, that journal's inode and the line's offset in it, and this one file is
// synced, once for two refreshes, so that a power loss loses at most the records of
// the last two refreshes (each store's newest two, in Sport) while the disk sees a few
// sectors a sync instead of three pages.
//
// Line: "<journal name> <inode> <offset> <the journal line without its newline> <check>",
// the name percent-encoded, <check> the FNV-1a hash (hexadecimal) of what comes before
// its space.
//
// The file has one size, `ringBytes`, written in full when it is made, and each sync
// overwrites sectors inside it: no sync changes its size or its blocks, so none needs
// the file system to commit the file's metadata (an append would force a journal
// commit at every sync). It is a ring of 512-byte sectors; the lines of one sync are
// one batch of sectors, each with a header (magic, the batch's sequence number, the
// sequence number of its epoch's first batch, its place in the batch, its payload's
// length, a check of it all) and a payload, the batch's lines cut into sectors. A batch
// counts only when all its sectors are whole; the replay takes the newest batch's
// epoch and the batches of that epoch in order, provided its first batch stands at
// the ring's first sector (else a later epoch began there and was lost: its older
// lines are in the journals already, and nothing is replayed rather than twice). A
// checkpoint syncs the journals that have lines here and begins an epoch: one batch at
// the ring's first sector (empty, or with the lines a start could not put back), after
// which the next batches follow. One comes before a journal is cut back or
// replaced (a fold's end), at a flush, when the ring is full, and when the last store
// of the folder goes. The batches go to the disk by direct I/O where the file system
// allows it, so that a sync writes the sectors they fill rather than a page.
// A journal's cut-back, replacement or creation, and its folder's entry, reach the disk
// before this file carries a line that depends on it (these extra syncs come only at
// folds and when a journal is made); the syncs of this file commit nothing of the file
// system.
// At the first attach of a run, before any store reads its journal, the lines that a
// journal lost are put back: a line whose bytes stand as a line at its offset in its
// journal (cut back to its last whole line), or anywhere in it, is there; any other
// goes at the journal's end (a missing journal is made), after what the journal held,
// so that the lines the disk kept after a hole stay where they are and only the lost
// ones come back, once. Every journal the ring names, and the folder, are then synced
// (after a kill the page cache holds lines the disk may not have yet), and only then a
// checkpoint lets go of the ring's lines. A line no journal could take (a full disk, a
// journal that could not be made) stays in the ring, carried by each epoch's first
// batch until a later start puts it back; the lines of a journal that is there but
// cannot be opened are dropped (it may hold them: never twice). A file of another size holding sectors of
// the ring (cut short, or longer) is replayed from the sectors it holds; one without
// them (the earlier form: the lines one after another, emptied at each checkpoint) is
// replayed line by line; either is then made a ring anew, as is a ring with damaged
// sectors. A file that can be read but not written is replayed, moved aside
// (system/files/Quarantine) and made anew; anything that is no regular file is moved aside
// unread. What the start found wrong and what it put back is said on standard error,
// in one line (the history's logging category, "tambrel.history"), as is a file cut
// to nothing.

#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace SnapshotHistory {

class HistorySyncLog
{
public:
    // The file's one size: some half an hour of syncs in Sport between checkpoints.
    static constexpr qint64 ringBytes = 1 << 20;
    // The ring's unit, a device's logical sector: what one direct write starts and ends at.
    static constexpr qint64 sectorBytes = 512;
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
    struct RingBatch;
    struct RingScan;

    void replay();
    void replayEarlierForm(qint64 size);
    bool replayRing(qint64 size);
    static RingScan scanSectors(const char *ring);
    std::optional<std::vector<std::string>> newestEpoch(const char *ring, const RingScan &scan);
    bool replayLines(const std::vector<std::string_view> &lines);
    bool makeRing();
    bool writeBatch(const QByteArray &payload);
    bool checkpointLocked();
    bool syncLocked();
    void endRefresh();
    void tell();

    std::mutex m_mutex;
    QString m_folder;
    QString m_path;
    UniqueFd m_fd;
    bool m_ring = false; // the file is a whole ring
    bool m_readOnly = false; // replaying a file that cannot be written, to be moved aside
    bool m_rebuild = false; // the replay found it damaged: it is made anew
    bool m_existed = false; // the file was there before this run opened it
    // Where the file system takes it, batches go to the disk by direct I/O, a few
    // sectors at a time (through the page cache each sync would write a whole page).
    UniqueFd m_direct;
    qint64 m_next = 0; // the sector the next batch starts at
    qint64 m_startSectors = 1; // those of this epoch's first batch
    // Lines the replay found no journal to take (a full disk): each epoch's first batch
    // carries them, until a later start puts them back.
    QByteArray m_held;
    quint64 m_sequence = 0; // of the last batch written
    quint64 m_epoch = 0; // the sequence number of this epoch's first batch
    QByteArray m_pending; // lines waiting for the next sync (the journals hold them meanwhile)
    std::set<QString> m_journals; // those with lines here
    qint64 m_unsynced = 0; // lines not yet on the disk
    qint64 m_refreshEnds = 0; // refreshes ended since they came
    bool m_refreshesSeen = false;
    std::optional<qint64> m_lastTakeMs;
    std::map<QString, qint64> m_unsyncedOf; // each journal's lines not yet on the disk
    // What the start found wrong with the file, and what it put back, said in one line
    // on standard error.
    struct Damage
    {
        qint64 badLines = 0; // that fail their check
        qint64 unusable = 0; // lines of a journal that could not be opened (nor made)
        qint64 kept = 0; // lines no journal could take, kept for a later start
        QStringList told;
    } m_damage;
};

} // namespace SnapshotHistory
