#include "monitoring/history/HistorySyncLog.h"

#include "monitoring/HistoryStores.h"
#include "monitoring/history/JournalFormat.h"
#include "platform/PosixFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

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
    // Anything in its place that is not a regular file of a size it reaches (a link,
    // a FIFO, a folder, a huge file) is moved aside as it is, unread.
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > largestBytes))
        if (!quarantineCorruptStore(m_path))
            return; // without it, each journal syncs its own lines
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (m_fd < 0)
        return;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestBytes) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_ring = st.st_size == ringBytes;
    replay();
    if (m_fd >= 0 && m_ring)
        m_direct = ::open(native.constData(), O_WRONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

HistorySyncLog::~HistorySyncLog()
{
    if (m_fd < 0)
        return;
    (void)checkpointLocked();
    if (m_direct >= 0)
        ::close(m_direct);
    ::close(m_fd);
}

void HistorySyncLog::replay()
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    bool ours = false;
    if (m_ring)
        ours = replayRing();
    if (!ours && st.st_size > 0) {
        // The earlier form (or a file of the ring's size without one sector of ours):
        // its lines one after another, read once, then the file becomes a ring.
        m_ring = false;
        std::vector<char> text(std::size_t(st.st_size));
        if (!preadFully(m_fd, text.data(), text.size(), 0)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        std::vector<std::string_view> lines;
        forEachLine(std::string_view(text.data(), text.size()),
                    [&](std::string_view line, std::size_t) { lines.push_back(line); });
        if (!replayLines(lines)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    if (m_fd >= 0 && !checkpointLocked()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// The newest epoch's whole batches, in order. False when no sector of the file is one
// of ours; closes the file when a journal that took lines could not be synced.
bool HistorySyncLog::replayRing()
{
    const AlignedBuffer ring = alignedBuffer(std::size_t(ringBytes));
    if (!ring || !preadFully(m_fd, ring.get(), std::size_t(ringBytes), 0))
        return false;
    struct Batch
    {
        quint64 epoch = 0;
        std::vector<std::size_t> sectors; // by index; npos: not (yet) seen
        std::size_t seen = 0;
        bool broken = false;
    };
    std::map<quint64, Batch> batches;
    bool ours = false;
    for (std::size_t i = 0; i < ringSectors; ++i) {
        const std::optional<SectorHeader> h = readSector(ring.get() + i * sectorSize);
        if (!h)
            continue;
        ours = true;
        m_sequence = std::max(m_sequence, h->sequence);
        auto [it, added] = batches.try_emplace(h->sequence);
        Batch &b = it->second;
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
    std::erase_if(batches, [](const auto &entry) {
        return entry.second.broken || entry.second.seen != entry.second.sectors.size();
    });
    if (batches.empty())
        return ours;
    const quint64 epoch = batches.rbegin()->second.epoch;
    std::vector<std::string> payloads;
    for (const auto &[sequence, b] : batches) {
        if (sequence < epoch || b.epoch != epoch)
            continue;
        std::string payload;
        for (const std::size_t sector : b.sectors) {
            const char *at = ring.get() + sector * sectorSize;
            payload.append(at + headerSize, qFromLittleEndian<quint16>(at + 28));
        }
        payloads.push_back(std::move(payload));
    }
    std::vector<std::string_view> lines;
    for (const std::string &payload : payloads)
        forEachLine(payload, [&](std::string_view line, std::size_t) { lines.push_back(line); });
    if (!replayLines(lines)) {
        // Should a journal not have reached the disk, the lines stay for the next run.
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

// Puts back what the journals lost; false when a journal that took lines could not be
// synced.
bool HistorySyncLog::replayLines(const std::vector<std::string_view> &lines)
{
    struct Journal
    {
        int fd = -1;
        quint64 inode = 0;
        qint64 whole = -1; // -1: not usable
        bool wrote = false;
    };
    std::map<QString, Journal> journals;
    const auto journalNamed = [&](const QString &name) -> Journal & {
        auto [it, added] = journals.try_emplace(name);
        Journal &j = it->second;
        if (!added)
            return j;
        const QByteArray native = QFile::encodeName(m_folder + u'/' + name);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestJournalBytes)
            return j;
        j.fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (j.fd < 0 || ::fstat(j.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return j;
        j.inode = quint64(st.st_ino);
        j.whole = wholeEnd(j.fd, qint64(st.st_size));
        if (j.whole >= 0 && j.whole < qint64(st.st_size) && ::ftruncate(j.fd, off_t(j.whole)) != 0)
            j.whole = -1; // a torn line that cannot be cut: nothing goes after it
        return j;
    };
    for (const std::string_view text : lines) {
        const auto entry = parseSyncLine(text);
        if (!entry)
            continue; // torn, or no line of ours
        Journal &j = journalNamed(entry->journal);
        if (j.whole < 0 || j.inode != entry->inode || entry->offset != j.whole)
            continue; // already there (or a journal it does not belong to)
        QByteArray line(entry->line.data(), qsizetype(entry->line.size()));
        line += '\n';
        if (!pwriteFully(j.fd, line.constData(), std::size_t(line.size()), off_t(j.whole))) {
            std::ignore = ::ftruncate(j.fd, off_t(j.whole));
            j.whole = -1;
            continue;
        }
        j.whole += line.size();
        j.wrote = true;
    }
    bool synced = true;
    for (auto &[name, j] : journals) {
        if (j.wrote && ::fdatasync(j.fd) != 0)
            synced = false;
        if (j.fd >= 0)
            ::close(j.fd);
    }
    return synced;
}

// The file in its one size, every byte of it written (so that a later write inside it
// allocates nothing), its first sector an epoch's start. Only once the journals hold
// everything: what the file held is gone. Written in place rather than replaced
// (AtomicFile): the file is opened once and every later sync writes into that one
// open file.
bool HistorySyncLog::makeRing()
{
    m_ring = false;
    const AlignedBuffer ring = alignedBuffer(std::size_t(ringBytes));
    if (!ring)
        return false;
    std::memset(ring.get(), 0, std::size_t(ringBytes));
    m_epoch = ++m_sequence;
    putSector(ring.get(), SectorHeader{m_sequence, m_epoch, 0, 1, 0}, nullptr);
    if (::ftruncate(m_fd, 0) != 0 || !pwriteFully(m_fd, ring.get(), std::size_t(ringBytes), 0) || ::fsync(m_fd) != 0) {
        // No room for it (a full disk): it takes none, and the journals sync themselves.
        std::ignore = ::ftruncate(m_fd, 0);
        return false;
    }
    m_ring = true;
    m_next = 1;
    return true;
}

// One batch at `m_next` (an epoch's start at the first sector), not yet synced.
bool HistorySyncLog::writeBatch(const QByteArray &payload)
{
    const std::size_t count = std::max<std::size_t>(1, (std::size_t(payload.size()) + payloadSize - 1) / payloadSize);
    if (!m_ring || m_next < 0 || std::size_t(m_next) + count > ringSectors)
        return false;
    const AlignedBuffer buffer = alignedBuffer(count * sectorSize);
    if (!buffer)
        return false;
    const quint64 sequence = m_sequence + 1;
    const quint64 epoch = m_next == 0 ? sequence : m_epoch;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * payloadSize;
        const std::size_t length =
            std::min(payloadSize, std::size_t(payload.size()) - std::min(from, std::size_t(payload.size())));
        putSector(buffer.get() + i * sectorSize,
                  SectorHeader{sequence, epoch, quint16(i), quint16(count), quint16(length)},
                  payload.constData() + std::min(from, std::size_t(payload.size())));
    }
    const off_t at = off_t(m_next) * off_t(sectorSize);
    if (m_direct >= 0 && !pwriteFully(m_direct, buffer.get(), count * sectorSize, at)) {
        // A file system (or a device) that refuses these writes: through the page
        // cache from now on, in the same place.
        ::close(m_direct);
        m_direct = -1;
    } else if (m_direct >= 0) {
        m_sequence = sequence;
        m_epoch = epoch;
        m_next += qint64(count);
        return true;
    }
    if (!pwriteFully(m_fd, buffer.get(), count * sectorSize, at))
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
    if (m_fd < 0 || !m_ring || line.isEmpty() || !line.endsWith('\n'))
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
    if (m_fd < 0 || m_unsynced == 0)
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
    if (!writeBatch(m_pending) || ::fdatasync(m_fd) != 0) {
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
    if (m_fd < 0)
        return m_journals.empty();
    bool synced = true;
    for (const QString &name : m_journals) {
        const QByteArray native = QFile::encodeName(m_folder + u'/' + name);
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            synced = synced && errno == ENOENT; // gone (moved aside): nothing of it to keep
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fdatasync(fd) != 0)
            synced = false;
        ::close(fd);
    }
    if (!synced)
        return false;
    // A new epoch on the disk before any journal may be cut back: nothing older
    // is replayed after it. A ring whose epoch holds nothing yet is one already.
    if (!m_ring) {
        if (!makeRing())
            return false;
    } else if (m_next != 1) {
        const qint64 next = m_next;
        m_next = 0;
        if (!writeBatch(QByteArray()) || ::fdatasync(m_fd) != 0) {
            m_next = next;
            return false;
        }
    }
    m_pending.clear(); // in the synced journals
    m_journals.clear();
    m_unsynced = 0;
    m_refreshEnds = 0;
    m_unsyncedOf.clear();
    return true;
}

} // namespace SnapshotHistory
