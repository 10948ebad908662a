#include "monitoring/history/HistorySyncLog.h"

#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistoryFiles.h"
#include "monitoring/history/HistoryLogging.h"
#include "monitoring/history/JournalFormat.h"
#include "system/files/PosixFiles.h"
#include "system/files/Quarantine.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace SnapshotHistory {

namespace {

using HistoryDetail::checkedBody;
using HistoryDetail::fnv1a;
using HistoryDetail::forEachLine;
using PosixFiles::preadFully;
using PosixFiles::pwriteFully;
using PosixFiles::writeFully;

template <typename Int>
bool integer(std::string_view w, Int &out)
{
    const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
}

struct SyncLine
{
    QString journal; // its file name
    quint64 inode = 0;
    qint64 offset = 0;
    std::string_view line; // without its newline
};

// One line without its "\n"; nothing when it is torn or not a line of ours.
std::optional<SyncLine> parseSyncLine(std::string_view text)
{
    const std::optional<std::string_view> checked = checkedBody(text);
    if (!checked)
        return std::nullopt;
    std::string_view body = *checked;
    std::string_view words[3];
    for (std::string_view &w : words) {
        const std::size_t sp = body.find(' ');
        if (sp == std::string_view::npos)
            return std::nullopt;
        w = body.substr(0, sp);
        body = body.substr(sp + 1);
    }
    SyncLine out;
    out.journal =
        QFile::decodeName(QByteArray::fromPercentEncoding(QByteArray(words[0].data(), qsizetype(words[0].size()))));
    if (out.journal.isEmpty() || out.journal.contains(u'/') || out.journal == u"." || out.journal == u".."
        || !integer(words[1], out.inode) || !integer(words[2], out.offset) || out.offset < 0 || body.empty())
        return std::nullopt;
    out.line = body;
    return out;
}

// The end of the last whole line of an open file of `size` bytes.
qint64 wholeEnd(int fd, qint64 size)
{
    std::vector<char> buffer(1 << 16);
    for (qint64 end = size; end > 0;) {
        const qint64 from = std::max<qint64>(0, end - qint64(buffer.size()));
        if (!preadFully(fd, buffer.data(), std::size_t(end - from), from))
            return -1;
        for (qint64 i = end - from; i > 0; --i)
            if (buffer[std::size_t(i - 1)] == '\n')
                return from + i;
        end = from;
    }
    return 0;
}

// Lines waiting in memory for a sync beyond this are written and synced at once.
constexpr qsizetype directBatchBytes = 3072;

// A sector of the ring: its header, then its share of its batch's lines. Direct writes
// start and end at sectors (a device's logical sector); where the file system wants
// more, they fail and the file goes on through the page cache, in the same place.
constexpr std::size_t sectorSize = std::size_t(HistorySyncLog::sectorBytes);
constexpr std::size_t ringSectors = std::size_t(HistorySyncLog::ringBytes) / sectorSize;
constexpr char sectorMagic[4] = {'T', 'H', 'S', '1'};
constexpr std::size_t headerSize = 32;
constexpr std::size_t payloadSize = sectorSize - headerSize;
// What one batch can carry: the ring but its first sector (the epoch's start).
constexpr qsizetype batchCapacity = qsizetype((ringSectors - 1) * payloadSize);

// Header: magic (4), check (4: FNV-1a of the rest of the header and the payload),
// sequence (8), epoch (8), index (2), count (2), payload length (2), zero (2); little-endian.
struct SectorHeader
{
    quint64 sequence = 0;
    quint64 epoch = 0;
    quint16 index = 0;
    quint16 count = 0;
    quint16 length = 0;
};

void putSector(char *sector, const SectorHeader &h, const char *payload)
{
    std::memset(sector, 0, sectorSize);
    std::memcpy(sector, sectorMagic, 4);
    qToLittleEndian(h.sequence, sector + 8);
    qToLittleEndian(h.epoch, sector + 16);
    qToLittleEndian(h.index, sector + 24);
    qToLittleEndian(h.count, sector + 26);
    qToLittleEndian(h.length, sector + 28);
    if (h.length > 0 && payload)
        std::memcpy(sector + headerSize, payload, h.length);
    qToLittleEndian(fnv1a(sector + 8, headerSize - 8 + h.length), sector + 4);
}

// A sector's header; nothing when it is not one of ours or not whole.
std::optional<SectorHeader> readSector(const char *sector)
{
    if (std::memcmp(sector, sectorMagic, 4) != 0)
        return std::nullopt;
    SectorHeader h;
    h.sequence = qFromLittleEndian<quint64>(sector + 8);
    h.epoch = qFromLittleEndian<quint64>(sector + 16);
    h.index = qFromLittleEndian<quint16>(sector + 24);
    h.count = qFromLittleEndian<quint16>(sector + 26);
    h.length = qFromLittleEndian<quint16>(sector + 28);
    if (h.length > payloadSize || h.count == 0 || h.index >= h.count || h.epoch > h.sequence || h.epoch == 0
        || qFromLittleEndian<quint32>(sector + 4) != fnv1a(sector + 8, headerSize - 8 + h.length))
        return std::nullopt;
    return h;
}

struct AlignedFree
{
    void operator()(char *p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<char, AlignedFree>;
AlignedBuffer alignedBuffer(std::size_t bytes)
{
    return AlignedBuffer(static_cast<char *>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)));
}

std::mutex registryMutex;
std::map<QString, std::weak_ptr<HistorySyncLog>> &registry()
{
    static std::map<QString, std::weak_ptr<HistorySyncLog>> logs;
    return logs;
}

} // namespace

std::shared_ptr<HistorySyncLog> HistorySyncLog::attach(const QString &storagePath)
{
    const QString folder = QFileInfo(storagePath).absolutePath();
    const std::lock_guard lock(registryMutex);
    auto &logs = registry();
    std::erase_if(logs, [](const auto &entry) { return entry.second.expired(); });
    if (auto live = logs[folder].lock()) {
        // A store that (re)opens its journal may cut it back: nothing here may point
        // into it any more.
        (void)live->checkpoint();
        return live;
    }
    auto log = std::make_shared<HistorySyncLog>(folder);
    logs[folder] = log;
    return log;
}

void HistorySyncLog::refreshEnded()
{
    const std::lock_guard lock(registryMutex);
    for (auto &[folder, weak] : registry())
        if (auto log = weak.lock())
            log->endRefresh();
}

HistorySyncLog::HistorySyncLog(QString folder)
    : m_folder(std::move(folder)), m_path(m_folder + QStringLiteral("/history.sync"))
{
    const QByteArray native = QFile::encodeName(m_path);
    const auto moveAside = [&](const QString &why) {
        const auto moved = Quarantine::moveAside(m_path);
        if (moved)
            m_damage.told << QStringLiteral("%1: moved aside to %2").arg(why, Quarantine::asidePath(m_path));
        else
            m_damage.told << QStringLiteral(
                                 "%1, and it could not be moved aside (%2): each journal syncs its own lines")
                                 .arg(why, moved.error());
        return moved.has_value();
    };
    // Anything in its place that is not a regular file of a size it reaches (a link,
    // a FIFO, a folder, a huge file) is moved aside as it is, unread.
    struct stat st;
    m_existed = ::lstat(native.constData(), &st) == 0;
    if (m_existed && (!S_ISREG(st.st_mode) || st.st_size > largestBytes)) {
        if (!moveAside(S_ISREG(st.st_mode) ? QStringLiteral("a file of %1 bytes stood in its place").arg(st.st_size)
                                           : QStringLiteral("something that is no regular file stood in its place"))) {
            tell();
            return;
        }
        m_existed = false;
    }
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    m_fd.reset(::open(native.constData(), O_RDWR | O_CREAT | flags, 0666));
    if (!m_fd && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A file that can be read but not written: what it holds is put back, then
        // it is moved aside for a new one.
        // Should a journal not take its lines, the file stays for the next run.
        m_fd.reset(::open(native.constData(), O_RDONLY | flags));
        bool replayed = !m_fd; // nothing to be had from a file that cannot be read
        if (m_fd && ::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= largestBytes) {
            m_readOnly = true;
            replay();
            m_readOnly = false;
            replayed = m_fd.isOpen();
        }
        const QString why = m_fd || !replayed ? QStringLiteral("it could be read but not written")
                                              : QStringLiteral("it could be neither read nor written");
        m_fd.reset();
        if (replayed && moveAside(why))
            m_fd.reset(::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | flags, 0666));
        m_existed = false;
    }
    if (!m_fd) {
        tell();
        return;
    }
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestBytes) {
        m_fd.reset();
        tell();
        return;
    }
    m_ring = st.st_size == ringBytes;
    replay();
    if (m_fd && m_ring)
        m_direct.reset(::open(native.constData(), O_WRONLY | O_DIRECT | flags));
    tell();
}

void HistorySyncLog::tell()
{
    QStringList said;
    if (m_damage.badLines > 0)
        said << QStringLiteral("dropped %1 line(s) that fail their check").arg(m_damage.badLines);
    if (m_damage.unusable > 0)
        said << QStringLiteral("dropped %1 line(s) of journals that could not be opened").arg(m_damage.unusable);
    if (m_damage.kept > 0)
        said << QStringLiteral("kept %1 line(s) that no journal could take (it could not be made or written) "
                               "for a later start")
                    .arg(m_damage.kept);
    said += m_damage.told;
    m_damage = Damage{};
    if (!said.isEmpty())
        qCWarning(lcHistory, "Tambrel: %s: %s", QFile::encodeName(m_path).constData(),
                  qUtf8Printable(said.join(QStringLiteral("; "))));
}

HistorySyncLog::~HistorySyncLog()
{
    if (!m_fd)
        return;
    (void)checkpointLocked();
    m_direct.reset();
    m_fd.reset();
}

void HistorySyncLog::replay()
{
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0) {
        m_fd.reset();
        return;
    }
    const qint64 size = qint64(st.st_size);
    m_rebuild = false;
    if (size == 0 && m_existed) {
        // Nothing of it is left (cut to nothing, or an earlier form's file emptied):
        // made anew, and said as any other damage is.
        m_damage.told << QStringLiteral("an empty file (0 bytes): made anew");
    }
    bool ours = size > 0 && replayRing(size);
    if (m_fd && ours && size != ringBytes) {
        m_rebuild = true;
        m_damage.told.prepend(QStringLiteral("a file of %1 bytes, not %2: replayed the sectors it held, made anew")
                                  .arg(size)
                                  .arg(ringBytes));
    }
    if (m_rebuild)
        m_ring = false; // made anew at the checkpoint
    if (m_fd && !ours && size > 0)
        replayEarlierForm(size);
    if (m_fd && !m_readOnly && !checkpointLocked())
        m_fd.reset();
}

// A file of the earlier form (or one of the ring's size without one sector of ours):
// its lines one after another, read once; the file then becomes a ring.
void HistorySyncLog::replayEarlierForm(qint64 size)
{
    m_ring = false;
    std::vector<char> text(static_cast<std::size_t>(size));
    if (!preadFully(m_fd.get(), text.data(), text.size(), 0)) {
        m_fd.reset();
        return;
    }
    std::vector<std::string_view> lines;
    forEachLine(std::string_view(text.data(), text.size()),
                [&](std::string_view line, std::size_t) { lines.push_back(line); });
    m_damage.told
        << (size == ringBytes
                ? QStringLiteral("no sector of it could be read: made anew")
                : QStringLiteral("a file of the earlier form (%1 line(s)): read once, made a ring").arg(lines.size()));
    if (!replayLines(lines))
        m_fd.reset();
}

// The batches of a ring's sectors, by sequence number.
struct HistorySyncLog::RingBatch
{
    quint64 epoch = 0;
    std::vector<std::size_t> sectors; // by index; npos: not (yet) seen
    std::size_t seen = 0;
    bool broken = false;

    bool whole() const { return !broken && seen == sectors.size(); }
};

struct HistorySyncLog::RingScan
{
    std::map<quint64, RingBatch> batches; // whole or not
    bool ours = false; // a sector at least is one of ours
    qint64 damaged = 0; // sectors neither ours nor blank
    quint64 newestSequence = 0;
};

auto HistorySyncLog::scanSectors(const char *ring) -> RingScan
{
    RingScan scan;
    for (std::size_t i = 0; i < ringSectors; ++i) {
        const char *sector = ring + i * sectorSize;
        const std::optional<SectorHeader> h = readSector(sector);
        if (!h) {
            scan.damaged += std::any_of(sector, sector + sectorSize, [](char c) { return c != 0; });
            continue;
        }
        scan.ours = true;
        scan.newestSequence = std::max(scan.newestSequence, h->sequence);
        auto [it, added] = scan.batches.try_emplace(h->sequence);
        RingBatch &b = it->second;
        if (added) {
            b.epoch = h->epoch;
            b.sectors.assign(h->count, std::string_view::npos);
        }
        if (b.epoch != h->epoch || b.sectors.size() != h->count || b.sectors[h->index] != std::string_view::npos) {
            b.broken = true;
            continue;
        }
        b.sectors[h->index] = i;
        ++b.seen;
    }
    return scan;
}

// The newest epoch's whole batches, in order, of a file of `size` bytes (the ring's
// size, or another: its sectors are read where they stand). False when no sector of
// the file is one of ours; closes the file when a journal that took lines could not
// be synced.
bool HistorySyncLog::replayRing(qint64 size)
{
    const AlignedBuffer ring = alignedBuffer(std::size_t(ringBytes));
    if (!ring)
        return false;
    std::memset(ring.get(), 0, std::size_t(ringBytes));
    if (!preadFully(m_fd.get(), ring.get(), std::size_t(std::min(size, ringBytes)), 0))
        return false;
    const RingScan scan = scanSectors(ring.get());
    m_sequence = std::max(m_sequence, scan.newestSequence);
    if (scan.ours && scan.damaged > 0) {
        // Made anew at the checkpoint, so that the next start does not find them again.
        m_damage.told << QStringLiteral("dropped %1 damaged sector(s), made anew").arg(scan.damaged);
        m_rebuild = true;
    }
    const auto lines = newestEpoch(ring.get(), scan);
    if (!lines)
        return scan.ours;
    std::vector<std::string_view> views;
    for (const std::string &payload : *lines)
        forEachLine(payload, [&](std::string_view line, std::size_t) { views.push_back(line); });
    if (!replayLines(views)) {
        // Should a journal not have reached the disk, the lines stay for the next run.
        m_fd.reset();
    }
    return true;
}

// The payloads of the newest epoch's whole batches, in order; nothing when there is
// none to replay. Every epoch begins at the ring's first sector, so an epoch whose
// first batch is not whole there was followed by another (whose sectors are lost):
// its lines were in the synced journals before that one began, and replaying them
// could only put records back twice. Where the ring cannot tell, nothing is replayed.
std::optional<std::vector<std::string>> HistorySyncLog::newestEpoch(const char *ring, const RingScan &scan)
{
    std::map<quint64, const RingBatch *> whole;
    for (const auto &[sequence, b] : scan.batches)
        if (b.whole())
            whole.emplace(sequence, &b);
    if (whole.empty()) {
        if (scan.ours)
            m_damage.told << QStringLiteral("no batch of it was whole");
        return std::nullopt;
    }
    const quint64 epoch = whole.rbegin()->second->epoch;
    const auto start = whole.find(epoch);
    if (start == whole.end() || start->second->sectors.front() != 0) {
        const auto later =
            std::count_if(whole.begin(), whole.end(), [epoch](const auto &e) { return e.second->epoch == epoch; });
        m_damage.told << QStringLiteral("the last epoch's first batch is missing: its %1 batch(es) not replayed, "
                                        "as they may be of an epoch the journals hold already")
                             .arg(later);
        m_rebuild = true;
        return std::nullopt;
    }
    // The newest epoch's batches follow one another from its first: one not whole, or
    // none at all where one should be (its sectors zeroed or written over), lost lines.
    qint64 torn = 0, missing = 0;
    for (quint64 sequence = epoch; sequence <= scan.newestSequence; ++sequence) {
        if (!scan.batches.contains(sequence))
            ++missing;
        else if (!whole.contains(sequence))
            ++torn;
    }
    if (torn > 0)
        m_damage.told << QStringLiteral("dropped %1 batch(es) of the last run that were not whole").arg(torn);
    if (missing > 0)
        m_damage.told << QStringLiteral("%1 batch(es) of the last run missing").arg(missing);
    const auto payloadOf = [ring](const RingBatch &b) {
        std::string payload;
        for (const std::size_t sector : b.sectors) {
            const char *at = ring + sector * sectorSize;
            payload.append(at + headerSize, qFromLittleEndian<quint16>(at + 28));
        }
        return payload;
    };
    std::vector<std::string> payloads;
    for (auto it = start; it != whole.end(); ++it)
        if (it->second->epoch == epoch)
            payloads.push_back(payloadOf(*it->second));
    return payloads;
}

namespace {

// Where the whole line `text` (with its "\n") starts in the first `size` bytes of an
// open file, at a line's start; -1 when it is not there.
qint64 findLine(int fd, qint64 size, const QByteArray &text)
{
    std::vector<char> buffer(std::size_t(1 << 20) + std::size_t(text.size()));
    const std::string_view wanted(text.constData(), std::size_t(text.size()));
    for (qint64 from = 0; from < size;) {
        const qint64 n = std::min<qint64>(qint64(buffer.size()), size - from);
        if (!preadFully(fd, buffer.data(), std::size_t(n), from))
            return -1;
        const std::string_view block(buffer.data(), std::size_t(n));
        qint64 lastStart = 0; // of the last line that starts in the block
        for (std::size_t at = 0; at < block.size();) {
            const bool lineStart = at > 0 ? block[at - 1] == '\n' : true; // `from` is always a line's start
            if (lineStart) {
                lastStart = qint64(at);
                if (block.substr(at, wanted.size()) == wanted)
                    return from + qint64(at);
            }
            const std::size_t nl = block.find('\n', at);
            if (nl == std::string_view::npos)
                break;
            at = nl + 1;
        }
        if (from + n >= size)
            break;
        // The next block begins at the last line start that may not have been compared whole.
        from += lastStart > 0 ? lastStart : n;
    }
    return -1;
}

// One journal the replay puts lines back into.
struct ReplayedJournal
{
    UniqueFd fd;
    qint64 whole = -1; // the end of its last whole line; -1: not usable
    qint64 shift = 0; // where the last line put back went, from the offset it names
    bool wrote = false, made = false;
    bool absent = false; // not there, and it could not be made: none of its lines is on the disk
    bool full = false; // a line could not be written: those it lacks after it wait too
    qint64 putBack = 0, moved = 0;
};

// The journal `name` of `folder`, cut back to its last whole line; made when it is
// not there.
ReplayedJournal openForReplay(const QString &folder, const QString &name)
{
    ReplayedJournal j;
    const QByteArray native = QFile::encodeName(folder + u'/' + name);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return j; // cannot be looked at: its lines are kept for a later start
        j.fd.reset(::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666));
        j.made = j.fd.isOpen();
        j.absent = !j.made;
        if (j.made)
            j.whole = 0;
        return j;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > largestJournalBytes)
        return j; // moved aside when its store opens it
    j.fd.reset(::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!j.fd || ::fstat(j.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return j;
    j.whole = wholeEnd(j.fd.get(), qint64(st.st_size));
    if (j.whole >= 0 && j.whole < qint64(st.st_size) && ::ftruncate(j.fd.get(), off_t(j.whole)) != 0)
        j.whole = -1; // a torn line that cannot be cut: nothing goes after it
    return j;
}

// Whether the whole line `line` stands at `at`, at a line's start, in the journal.
bool standsAt(const ReplayedJournal &j, qint64 at, const QByteArray &line)
{
    if (at < 0 || at + line.size() > j.whole)
        return false;
    QByteArray there(line.size() + 1, Qt::Uninitialized);
    const qint64 from = at > 0 ? at - 1 : 0;
    const std::size_t bytes = std::size_t(line.size() + (at > 0 ? 1 : 0));
    if (!preadFully(j.fd.get(), there.data(), bytes, from))
        return false;
    return (at == 0 || there[0] == '\n')
        && std::string_view(there.constData() + (at > 0), std::size_t(line.size()))
        == std::string_view(line.constData(), std::size_t(line.size()));
}

enum class PutBack { there, written, failed };

// One line the ring held for the journal `j`. It is there when its bytes stand, as a
// line, at the offset it names or where the line before it was found, or anywhere in
// the journal (a replay before put it at the end); else it goes at the journal's end.
// What the journal holds decides, not positions alone: after a hole (lines the disk
// kept as zeros), the lines the disk did keep are found where they were written.
PutBack putBack(ReplayedJournal &j, const SyncLine &entry)
{
    QByteArray line(entry.line.data(), qsizetype(entry.line.size()));
    line += '\n';
    if (standsAt(j, entry.offset, line)) {
        j.shift = 0;
        return PutBack::there;
    }
    if (j.shift != 0 && standsAt(j, entry.offset + j.shift, line))
        return PutBack::there;
    const bool atTheEnd = entry.offset + j.shift == j.whole;
    if (!atTheEnd || j.shift != 0) {
        if (const qint64 found = findLine(j.fd.get(), j.whole, line); found >= 0) {
            j.shift = found - entry.offset;
            return PutBack::there;
        }
    }
    if (j.full)
        return PutBack::failed; // missing, behind one that could not be written
    if (!pwriteFully(j.fd.get(), line.constData(), std::size_t(line.size()), off_t(j.whole))) {
        std::ignore = ::ftruncate(j.fd.get(), off_t(j.whole));
        j.full = true;
        return PutBack::failed;
    }
    if (!atTheEnd)
        ++j.moved;
    j.shift = j.whole - entry.offset;
    j.whole += line.size();
    j.wrote = true;
    ++j.putBack;
    return PutBack::written;
}

} // namespace

// Puts back what the journals lost; false when a journal could not be synced. A line
// whose bytes stand at its offset is there. Any other belongs to a journal that lost
// its end, or whose cut-back, replacement or creation the disk did not keep while it
// kept this file's sync (the journal in its form before a fold's cut-back, another
// inode, or none at all): the line goes at the journal's end, where the scan takes it
// after what the journal held (a fold's line among that tells whether the history file
// has those), unless a replay before, cut short, put it there already; the lines after
// it follow it there. A line missing from a journal that could not take it (a full
// disk, a journal that could not be made) is kept for the next epoch's first batch, and
// a later start puts it back; one of a journal that cannot be opened is dropped, as
// that journal may hold it.
// Every journal named here reaches the disk, with the folder, before the ring lets go
// of its lines: after a kill the page cache holds lines the disk may not have yet.
bool HistorySyncLog::replayLines(const std::vector<std::string_view> &lines)
{
    std::map<QString, ReplayedJournal> journals;
    QByteArray kept;
    qint64 keptLines = 0;
    for (const std::string_view text : lines) {
        const auto entry = parseSyncLine(text);
        if (!entry) {
            ++m_damage.badLines; // torn, or no line of ours
            continue;
        }
        auto it = journals.find(entry->journal);
        if (it == journals.end())
            it = journals.emplace(entry->journal, openForReplay(m_folder, entry->journal)).first;
        ReplayedJournal &j = it->second;
        if (j.whole < 0 && !j.absent) {
            // A journal that cannot be read may hold the line already: kept out
            // rather than put back twice.
            ++m_damage.unusable;
        } else if (j.whole < 0 || putBack(j, *entry) == PutBack::failed) {
            // Not on the disk, and no room for it: the ring keeps it.
            kept.append(text.data(), qsizetype(text.size()));
            kept += '\n';
            ++keptLines;
        }
    }
    bool synced = true;
    bool folder = false;
    for (auto &[name, j] : journals) {
        if (j.fd && (j.made ? ::fsync(j.fd.get()) : ::fdatasync(j.fd.get())) != 0)
            synced = false;
        j.fd.reset();
        if (j.made && !j.wrote)
            (void)::unlink(QFile::encodeName(m_folder + u'/' + name).constData());
        folder = folder || j.whole >= 0;
        if (j.putBack > 0) {
            QString what = QStringLiteral("put back %1 line(s) of %2").arg(j.putBack).arg(name);
            if (j.made)
                what += QStringLiteral(" (made anew: the disk had kept no such journal)");
            else if (j.moved > 0)
                what += QStringLiteral(" (at its end: the disk had kept the journal in another form)");
            m_damage.told << what;
        }
    }
    // A journal a fold replaced, or one made, is found by its name only once the
    // folder's entry is on the disk.
    if (folder && !syncFolder(m_folder))
        synced = false;
    m_damage.kept += keptLines;
    m_held = std::move(kept);
    return synced;
}

namespace {

std::size_t sectorsFor(const QByteArray &payload)
{
    return std::max<std::size_t>(1, (std::size_t(payload.size()) + payloadSize - 1) / payloadSize);
}

// A batch's sectors at `out`, `sectorsFor(payload)` of them.
void putBatch(char *out, quint64 sequence, quint64 epoch, const QByteArray &payload)
{
    const std::size_t count = sectorsFor(payload);
    const std::size_t size = std::size_t(payload.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = std::min(i * payloadSize, size);
        const std::size_t length = std::min(payloadSize, size - from);
        putSector(out + i * sectorSize, SectorHeader{sequence, epoch, quint16(i), quint16(count), quint16(length)},
                  payload.constData() + from);
    }
}

} // namespace

// The file in its one size, every byte of it written (so that a later write inside it
// allocates nothing), its first batch an epoch's start (carrying the lines a replay
// kept). Only once the journals hold everything: what the file held is gone. Written
// in place rather than replaced (AtomicFile): the file is opened once and every later
// sync writes into that one open file.
bool HistorySyncLog::makeRing()
{
    m_ring = false;
    const AlignedBuffer ring = alignedBuffer(std::size_t(ringBytes));
    if (!ring)
        return false;
    std::memset(ring.get(), 0, std::size_t(ringBytes));
    m_epoch = ++m_sequence;
    putBatch(ring.get(), m_sequence, m_epoch, m_held);
    if (::ftruncate(m_fd.get(), 0) != 0 || !pwriteFully(m_fd.get(), ring.get(), std::size_t(ringBytes), 0)
        || ::fsync(m_fd.get()) != 0) {
        // No room for it (a full disk): it takes none, and the journals sync themselves.
        std::ignore = ::ftruncate(m_fd.get(), 0);
        return false;
    }
    // A file just made is of no use to the journals until its name is on the disk too.
    if (!syncFolder(m_folder))
        return false;
    m_ring = true;
    m_next = qint64(sectorsFor(m_held));
    m_startSectors = m_next;
    return true;
}

// One batch at `m_next` (an epoch's start at the first sector), not yet synced.
bool HistorySyncLog::writeBatch(const QByteArray &payload)
{
    const std::size_t count = sectorsFor(payload);
    if (!m_ring || m_next < 0 || std::size_t(m_next) + count > ringSectors)
        return false;
    const AlignedBuffer buffer = alignedBuffer(count * sectorSize);
    if (!buffer)
        return false;
    const quint64 sequence = m_sequence + 1;
    const quint64 epoch = m_next == 0 ? sequence : m_epoch;
    putBatch(buffer.get(), sequence, epoch, payload);
    const off_t at = off_t(m_next) * off_t(sectorSize);
    if (m_direct && !pwriteFully(m_direct.get(), buffer.get(), count * sectorSize, at)) {
        // A file system (or a device) that refuses these writes: through the page
        // cache from now on, in the same place.
        m_direct.reset();
    }
    if (!m_direct && !pwriteFully(m_fd.get(), buffer.get(), count * sectorSize, at))
        return false;
    m_sequence = sequence;
    m_epoch = epoch;
    m_next += qint64(count);
    return true;
}

bool HistorySyncLog::take(quint64 journalInode, const QString &journalPath, qint64 offset, const QByteArray &line,
                          qint64 nowMs)
{
    const std::lock_guard lock(m_mutex);
    if (!m_fd || !m_ring || line.isEmpty() || !line.endsWith('\n'))
        return false;
    const QString name = QFileInfo(journalPath).fileName();
    QByteArray text = QFile::encodeName(name).toPercentEncoding();
    text += ' ';
    text += QByteArray::number(journalInode);
    text += ' ';
    text += QByteArray::number(offset);
    text += ' ';
    text.append(line.constData(), line.size() - 1);
    const quint32 h = fnv1a(text.constData(), std::size_t(text.size()));
    text += ' ';
    text += QByteArray::number(h, 16);
    text += '\n';
    if (text.size() > batchCapacity)
        return false; // a line larger than the ring: its journal syncs it
    if (m_pending.size() + text.size() > batchCapacity && !syncLocked())
        return false;
    m_pending += text;
    m_journals.insert(name);
    ++m_unsynced;
    const qint64 ofThis = ++m_unsyncedOf[name];
    // Lines a second or so apart wait: at the end of every second refresh, or, where
    // nothing tells of refreshes, with the journal's next line, they reach the disk in
    // one sync. A line after a longer pause, or when the clock went back, is synced at
    // once.
    const bool pause = !m_lastTakeMs || nowMs < *m_lastTakeMs || nowMs - *m_lastTakeMs >= 1500;
    m_lastTakeMs = nowMs;
    if (pause || ofThis > (m_refreshesSeen ? 2 : 1) || m_pending.size() > directBatchBytes)
        if (!syncLocked())
            return false;
    return true;
}

void HistorySyncLog::endRefresh()
{
    const std::lock_guard lock(m_mutex);
    m_refreshesSeen = true;
    if (!m_fd || m_unsynced == 0)
        return;
    if (++m_refreshEnds >= 2)
        (void)syncLocked();
}

bool HistorySyncLog::syncLocked()
{
    if (m_pending.isEmpty()) {
        m_unsynced = 0;
        m_refreshEnds = 0;
        m_unsyncedOf.clear();
        return true;
    }
    const std::size_t count = (std::size_t(m_pending.size()) + payloadSize - 1) / payloadSize;
    // A full ring: the journals take what it holds and what waits, and it starts again.
    if (std::size_t(m_next) + count > ringSectors)
        return checkpointLocked();
    if (!writeBatch(m_pending) || ::fdatasync(m_fd.get()) != 0) {
        // What this file could not carry, the journals take themselves.
        (void)checkpointLocked();
        return false;
    }
    m_pending.clear();
    m_unsynced = 0;
    m_refreshEnds = 0;
    m_unsyncedOf.clear();
    return true;
}

bool HistorySyncLog::checkpoint()
{
    const std::lock_guard lock(m_mutex);
    return checkpointLocked();
}

bool HistorySyncLog::checkpointLocked()
{
    if (!m_fd)
        return m_journals.empty();
    bool synced = true;
    for (const QString &name : m_journals) {
        const QByteArray native = QFile::encodeName(m_folder + u'/' + name);
        const UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (!fd) {
            synced = synced && errno == ENOENT; // gone (moved aside): nothing of it to keep
            continue;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fdatasync(fd.get()) != 0)
            synced = false;
    }
    if (!synced)
        return false;
    // A new epoch on the disk before any journal may be cut back: nothing older
    // is replayed after it. A ring whose epoch holds nothing yet is one already.
    if (!m_ring) {
        if (!makeRing())
            return false;
    } else if (m_next != m_startSectors) {
        const qint64 next = m_next;
        m_next = 0;
        if (!writeBatch(m_held) || ::fdatasync(m_fd.get()) != 0) {
            m_next = next;
            return false;
        }
        m_startSectors = m_next;
    }
    m_pending.clear(); // in the synced journals
    m_journals.clear();
    m_unsynced = 0;
    m_refreshEnds = 0;
    m_unsyncedOf.clear();
    return true;
}

} // namespace SnapshotHistory
