#include "monitoring/HistoryStores.h"

#include "monitoring/history/FoldJob.h"
#include "monitoring/history/HistoryFiles.h"
#include "monitoring/history/HistorySyncLog.h"
#include "monitoring/history/JournalFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <chrono>
#include <cmath>
#include <csignal>

namespace SnapshotHistory {

using namespace HistoryDetail;

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// New files that a process killed during a fold left under their temporary names
// (".<name>.new-<pid>-<n>"), where no process of that id runs any more.
void removeLeftovers(const QString &storagePath)
{
    const QFileInfo info(storagePath);
    const QString prefix = u'.' + info.fileName() + QStringLiteral(".new-");
    const QStringList names =
        QDir(info.absolutePath()).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringView rest = QStringView(name).mid(prefix.size());
        bool ok = false;
        const qint64 pid = rest.left(rest.indexOf(u'-')).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        ::unlink(QFile::encodeName(info.absolutePath() + u'/' + name).constData());
    }
}

// A history file that cannot be one (larger than any the stores write, or whose first
// bytes begin no JSON array) is moved aside at once, as a broken journal is, so that
// the next fold begins a new file with the journal's records whatever the old one's
// size. True when the file is in another form than the writer's: it is then folded at
// the next record, so that the strict reader judges it without waiting for its budget.
template <typename Record>
bool judgeHistoryFile(const QString &storagePath)
{
    auto opened = openHistory(storagePath); // an oversized file moves aside here
    if (!opened || opened->what != Opened::What::file)
        return false; // absent, a link (which the first fold moves aside), or not to be opened
    const Head head = headOf<Record>(opened->fd.get(), qint64(opened->st.st_size));
    opened->fd.reset();
    if (head == Head::notHistory && quarantineCorruptStore(storagePath))
        return false;
    return head != Head::ours;
}

} // namespace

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
    if (m_journal) {
        if (m_unsynced)
            (void)::fdatasync(m_journal.get());
        m_journal.reset();
    }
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
        const auto at =
            std::upper_bound(list.begin(), list.end(), l.ms, [](qint64 v, const Kept<Record> &k) { return v < k.ms; });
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
    m_fileSize.reset();
    m_trim = false;
    m_foldAtOnce = false;
    if (auto made = makeFolder(storagePath); !made)
        return made;
    removeLeftovers(storagePath);
    m_foldAtOnce = judgeHistoryFile<Record>(storagePath);
    m_sync = HistorySyncLog::attach(storagePath); // puts back what a power loss took, before the scan
    m_open = true;
    // No journal, or one that cannot be used: the first record makes one, or its
    // records wait in memory for the quit's fold.
    if (auto opened = openJournal(false); !opened || !m_journal)
        return {};
    if (auto scanned = scanJournal(); !scanned) {
        closeJournal();
        m_open = false;
        return scanned;
    }
    return {};
}

namespace {

// Whether the history file is the one a journal's fold line names: the file's
// identity and last bytes, each looked up once, at the first fold line that needs it.
template <typename Record>
class FoldWitness
{
public:
    explicit FoldWitness(const QString &storagePath) : m_native(QFile::encodeName(storagePath))
    {
        m_haveFile = ::lstat(m_native.constData(), &m_file) == 0 && S_ISREG(m_file.st_mode);
    }

    // `newest`: the newest record since the last fold that holds, as the file would end
    // with it; nothing when there is none.
    bool holds(const JournalEntry &entry, const std::optional<Record> &newest)
    {
        if (!m_haveFile || entry.mark.ino != quint64(m_file.st_ino))
            return false;
        if (entry.byDevice) {
            if (entry.dev == quint64(m_file.st_dev))
                return true;
            // Another device number (another boot's numbering): the file must end with
            // the newest record before the line.
            return newest && tail().endsWith(chunkOf(*newest) + "\n]\n");
        }
        if (!m_markRead) {
            m_mark = fileMarkAt(m_native);
            m_markRead = true;
        }
        return m_mark && *m_mark == entry.mark;
    }

private:
    const QByteArray &tail()
    {
        if (m_tail)
            return *m_tail;
        m_tail.emplace();
        const qint64 size = qint64(m_file.st_size);
        const UniqueFd fd(::open(m_native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        QByteArray bytes(qsizetype(std::min<qint64>(size, markTailBytes)), Qt::Uninitialized);
        if (fd && PosixFiles::preadFully(fd.get(), bytes.data(), std::size_t(bytes.size()), size - bytes.size()))
            *m_tail = bytes;
        return *m_tail;
    }

    QByteArray m_native;
    struct stat m_file;
    bool m_haveFile = false;
    bool m_markRead = false;
    std::optional<FileMark> m_mark; // when m_markRead: the file's, nothing when it has none
    std::optional<QByteArray> m_tail; // its last bytes, once read
};

} // namespace

// A journal left behind: its records after the last fold that was committed, read a
// block at a time. Those in time order stay in the journal as its segment; from the
// first that is not, they are held in memory until the next fold.
template <typename Record>
ServiceResult JournaledHistory<Record>::scanJournal()
{
    FoldWitness<Record> witness(m_path);
    Scan scan;
    const auto newestRecord = [&scan]() -> std::optional<Record> {
        if (!scan.newest)
            return std::nullopt;
        Record last = scan.newest->record;
        last.timestamp = QDateTime::fromMSecsSinceEpoch(storedMs(scan.newest->ms), Qt::UTC);
        return last;
    };
    qint64 offset = 0; // of the block's first byte
    qint64 whole = 0; // the end of the last whole line
    bool skipping = false; // within a line longer than any the journal holds
    QByteArray block;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = preadSome(m_journal.get(), buffer.data(), buffer.size(), offset + block.size());
        if (n < 0)
            return std::unexpected(errnoText(errno));
        if (n == 0)
            break;
        block.append(buffer.data(), n);
        qsizetype from = 0;
        for (qsizetype nl; (nl = block.indexOf('\n', from)) >= 0; from = nl + 1) {
            const qint64 lineAt = offset + from;
            const qint64 lineEnd = offset + nl + 1;
            whole = lineEnd;
            const auto entry = skipping
                ? std::nullopt
                : parseJournalLine<Record>(std::string_view(block.constData() + from, std::size_t(nl - from)));
            skipping = false;
            if (entry && entry->fold && (entry->byDevice || entry->from <= lineAt)
                && witness.holds(*entry, newestRecord())) {
                // That fold holds everything before the line, or before its offset: what
                // came after that while it ran is read again.
                const qint64 since = entry->byDevice ? lineEnd : entry->from;
                m_segment = Segment{since, since};
                m_later.clear();
                recountLater();
                scan = Scan{};
                if (since < lineAt && !rescan(scan, since, lineAt))
                    return std::unexpected(errnoText(errno));
            }
            scanLine(scan, entry ? &*entry : nullptr, block.constData() + from, nl + 1 - from, lineAt);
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
    m_foldAtOnce = m_foldAtOnce || scan.crashed;
    // A run that did not stop cleanly (killed, say) left lines the page cache may hold
    // without the disk: they are on the disk before this run's lines follow them.
    if (scan.crashed)
        (void)::fdatasync(m_journal.get());
    cutBackAfterScan(whole);
    return {};
}

// One line of the journal, at `lineAt`, `size` bytes with its newline.
template <typename Record>
void JournaledHistory<Record>::scanLine(Scan &scan, const JournalEntry *entry, const char *text, qint64 size,
                                        qint64 lineAt)
{
    if (entry && !entry->fold && !entry->quit) {
        scan.crashed = true;
        Later later{recordOf(static_cast<const Record *>(nullptr), entry->ms, entry->counts), entry->ms, entry->cutoff,
                    QByteArray(), lineAt};
        if (!scan.newest || storedMs(entry->ms) >= storedMs(scan.newest->ms))
            scan.newest = later;
        if (m_later.empty() && m_segment.takes(entry->ms, entry->cutoff)) {
            m_segment.add(entry->ms, entry->cutoff);
        } else {
            later.line = QByteArray(text, qsizetype(size));
            pushLater(std::move(later));
        }
    } else if (entry && entry->quit) {
        scan.crashed = false;
    }
    if (m_later.empty())
        m_segment.end = lineAt + size;
}

// The lines of [from, end), read again.
template <typename Record>
bool JournaledHistory<Record>::rescan(Scan &scan, qint64 from, qint64 end)
{
    QByteArray bytes(qsizetype(end - from), Qt::Uninitialized);
    if (!PosixFiles::preadFully(m_journal.get(), bytes.data(), std::size_t(bytes.size()), from))
        return false;
    forEachLine(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                [&](std::string_view text, std::size_t at) {
                    const auto entry = parseJournalLine<Record>(text);
                    scanLine(scan, entry ? &*entry : nullptr, text.data(), qint64(text.size() + 1), from + qint64(at));
                });
    return true;
}

// After the scan: a torn last line cut off, and a journal that holds nothing since
// the last fold emptied. Each cut reaches the disk before the sync file carries a
// line past it.
template <typename Record>
void JournaledHistory<Record>::cutBackAfterScan(qint64 whole)
{
    struct stat st;
    if (::fstat(m_journal.get(), &st) == 0 && st.st_size > whole) {
        if (::ftruncate(m_journal.get(), off_t(whole)) != 0)
            m_trim = true; // a torn last line, cut before the next one goes on
        else
            (void)::fdatasync(m_journal.get());
    }
    if (m_segment.count == 0 && m_later.empty() && whole > 0) {
        if (::ftruncate(m_journal.get(), 0) == 0) {
            (void)::fdatasync(m_journal.get());
            m_journalSize = 0;
            m_segment = Segment{};
            m_trim = false;
        }
    }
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
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    m_journal.reset(::open(journal.constData(), flags));
    bool made = false;
    if (!m_journal && errno == ENOENT && create) {
        m_journal.reset(::open(journal.constData(), flags | O_CREAT | O_EXCL, 0666));
        made = m_journal.isOpen();
        if (!m_journal && errno == EEXIST) // made meanwhile by someone else
            m_journal.reset(::open(journal.constData(), flags));
    }
    if (!m_journal)
        return errno == ENOENT && !create ? ServiceResult{} : std::unexpected(errnoText(errno));
    if (::fstat(m_journal.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestJournalBytes) {
        closeJournal();
        return std::unexpected(QStringLiteral("The history journal is not a regular file of a journal's size"));
    }
    // A new journal, and its name, are on the disk before the sync file carries a line
    // of it (should that fail, the sync file's replay makes the journal again).
    if (made && ::fsync(m_journal.get()) == 0)
        (void)syncFolder(QFileInfo(m_path).absolutePath());
    m_journalInode = quint64(st.st_ino);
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
    if (!m_journal)
        if (auto opened = openJournal(true); !opened)
            return opened;
    // A line that was written only in part (a full disk) is cut off before the next
    // one goes on, so that no line is glued to a torn one.
    if (m_trim) {
        if (::ftruncate(m_journal.get(), off_t(m_journalSize)) != 0)
            return std::unexpected(errnoText(errno));
        m_trim = false;
    }
    if (!writeFully(m_journal.get(), line.constData(), std::size_t(line.size()))) {
        const int error = errno;
        if (::ftruncate(m_journal.get(), off_t(m_journalSize)) != 0)
            m_trim = true;
        return std::unexpected(errnoText(error));
    }
    m_journalSize += line.size();
    if (sync == Sync::MayWait && m_sync
        && m_sync->take(m_journalInode, journalPath(m_path), m_journalSize - line.size(), line, nowMs))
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
        if (::fdatasync(m_journal.get()) != 0)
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
        if (::fdatasync(m_journal.get()) != 0)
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
    if (segment.count == 0 || !m_journal)
        return out;
    QByteArray bytes(qsizetype(segment.end - segment.from), Qt::Uninitialized);
    const ssize_t n = preadSome(m_journal.get(), bytes.data(), std::size_t(bytes.size()), segment.from);
    bytes.resize(std::max<qsizetype>(0, n));
    forEachLine(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                [&](std::string_view text, std::size_t from) {
                    const auto entry = parseJournalLine<Record>(text);
                    if (!entry || entry->fold || entry->quit)
                        return;
                    const QByteArray line(text.data(), qsizetype(text.size() + 1)); // with its newline
                    out.push_back(Later{recordOf(static_cast<const Record *>(nullptr), entry->ms, entry->counts),
                                        entry->ms, entry->cutoff, line, segment.from + qint64(from)});
                });
    return out;
}

template <typename Record>
ServiceResult JournaledHistory<Record>::startFold()
{
    qint64 laterCutoff = 0;
    std::vector<Kept<Record>> later = replay<Later, Record>(m_later, laterCutoff);
    const qint64 cutoff = m_segment.count > 0 ? m_segment.lastCutoffMs : std::numeric_limits<qint64>::min();
    auto pending = std::make_unique<PendingStream<Record>>(m_journal.get(), m_segment.from, m_segment.end,
                                                           m_segment.count, cutoff, laterCutoff, std::move(later));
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
    m_fileSize.reset();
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
    m_fileSize.reset();
    m_job.reset();
    m_jobLater.clear();
    // The journal stays as it is (its fold line tells the next start what the file
    // holds) unless the sync file holds nothing that points into it and the new file's
    // name is on the disk.
    const QString folder = QFileInfo(m_path).absolutePath();
    if ((m_sync && !m_sync->checkpoint()) || !syncFolder(folder))
        return;
    // The journal keeps only what came during the fold, without the fold's own line.
    // Should this fail, that line still tells the next start what the file holds. Its
    // cut-back or its replacement reaches the disk before the sync file carries a line
    // past it.
    const qint64 keepEnd = m_markAt >= 0 ? m_markAt : m_journalSize;
    if (keepEnd <= m_jobEnd) {
        if (m_journal && ::ftruncate(m_journal.get(), 0) == 0) {
            (void)::fdatasync(m_journal.get());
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
    if (!PosixFiles::preadFully(m_journal.get(), kept.data(), std::size_t(kept.size()), m_jobEnd))
        return;
    AtomicFile journal(journalPath(m_path));
    const bool ok = journal.open().has_value() && journal.write(kept) && journal.finish() && journal.commit();
    if (!ok)
        return;
    (void)syncFolder(folder);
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
    const auto mark = [this](const FileMark &file) -> ServiceResult {
        if (!m_journal)
            return {}; // no journal to tell what the file holds (its records are in memory)
        const qint64 at = m_journalSize;
        auto appended = appendMark(foldLine(file, m_jobEnd), Sync::Now);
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
ServiceResult JournaledHistory<Record>::record(const QString &storagePath, double retentionSeconds,
                                               const Record &record, const WritePolicy &policy)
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
        due = withinBudget(policy, now) || laterOutOfOrder();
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
bool JournaledHistory<Record>::withinBudget(const WritePolicy &policy, qint64 nowMs, bool fresh)
{
    if (fresh || !m_fileSize || nowMs < m_fileSizeAtMs || nowMs - m_fileSizeAtMs >= fileSizeRecheckMs) {
        m_fileSize = qint64(identityAt(m_path).size);
        m_fileSizeAtMs = nowMs;
    }
    const qint64 size = *m_fileSize;
    return policy.bytesPerRecord <= 0 || size <= policy.smallFileBytes
        || recordsSinceFold() * policy.bytesPerRecord >= size
        || (policy.journalFoldBytes > 0 && m_journalSize >= policy.journalFoldBytes);
}

template <typename Record>
ServiceResult JournaledHistory<Record>::flush(const QString &storagePath, const WritePolicy &policy)
{
    if (auto opened = open(storagePath); !opened)
        return opened;
    const auto checkpoint = qScopeGuard([this] {
        if (m_sync)
            (void)m_sync->checkpoint();
    });
    if (m_job)
        if (auto finished = advance(0); !finished)
            return finished;
    if (anyUnwritten())
        (void)writeLater(policy);
    if (recordsSinceFold() == 0)
        return {}; // nothing changed: the file stays as it is
    if (!m_foldAtOnce && !anyUnwritten() && !withinBudget(policy, policy.clock ? policy.clock() : steadyMs(), true)) {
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

} // namespace SnapshotHistory
