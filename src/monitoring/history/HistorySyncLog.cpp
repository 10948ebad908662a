#include "monitoring/history/HistorySyncLog.h"

#include "monitoring/HistoryStores.h"
#include "monitoring/history/JournalFormat.h"
#include "platform/PosixFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SnapshotHistory {

namespace {

using HistoryDetail::checkedBody;
using HistoryDetail::fnv1a;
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
    out.journal = QFile::decodeName(QByteArray::fromPercentEncoding(QByteArray(words[0].data(), qsizetype(words[0].size()))));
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
        const ssize_t n = ::pread(fd, buffer.data(), std::size_t(end - from), off_t(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(end - from))
            return -1;
        for (qint64 i = n; i > 0; --i)
            if (buffer[std::size_t(i - 1)] == '\n')
                return from + i;
        end = from;
    }
    return 0;
}

// Direct writes start and end at this granularity (a device's logical sector); where
// the file system wants more, they fail and the file goes on through the page cache.
constexpr std::size_t directAlign = 512;
// Lines waiting in memory for a sync beyond this are written and synced at once.
constexpr qsizetype directBatchBytes = 3072;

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
    m_fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (m_fd < 0)
        return;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largestBytes) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_size = qint64(st.st_size);
    replay();
    if (m_size == 0)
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
    if (m_size == 0)
        return;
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

    // Whole lines only, a block at a time; a torn last line is dropped with the rest.
    QByteArray block;
    std::vector<char> buffer(1 << 16);
    qint64 offset = 0;
    bool skipping = false;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), off_t(offset + block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        block.append(buffer.data(), n);
        qsizetype from = 0;
        for (qsizetype nl; (nl = block.indexOf('\n', from)) >= 0; from = nl + 1) {
            const auto entry = skipping ? std::nullopt : parseSyncLine(std::string_view(block.constData() + from, std::size_t(nl - from)));
            skipping = false;
            if (!entry)
                continue;
            Journal &j = journalNamed(entry->journal);
            if (j.whole < 0 || j.inode != entry->inode || entry->offset != j.whole)
                continue; // already there (or a journal it does not belong to)
            QByteArray line(entry->line.data(), qsizetype(entry->line.size()));
            line += '\n';
            if (!pwriteFully(j.fd, line.constData(), std::size_t(line.size()), off_t(j.whole))) {
                (void)::ftruncate(j.fd, off_t(j.whole));
                j.whole = -1;
                continue;
            }
            j.whole += line.size();
            j.wrote = true;
        }
        offset += from;
        block.remove(0, from);
        if (block.size() > 8192) { // no line of ours: skipped up to its end
            offset += block.size();
            block.clear();
            skipping = true;
        }
    }
    bool synced = true;
    for (auto &[name, j] : journals) {
        if (j.wrote && ::fdatasync(j.fd) != 0)
            synced = false;
        if (j.fd >= 0)
            ::close(j.fd);
    }
    // Should a journal not have reached the disk, the lines stay for the next run.
    if (synced)
        (void)checkpointLocked();
}

bool HistorySyncLog::take(quint64 journalInode, const QString &journalPath, qint64 offset, const QByteArray &line, qint64 nowMs)
{
    const std::lock_guard lock(m_mutex);
    if (m_fd < 0 || line.isEmpty() || !line.endsWith('\n') || m_size + m_pending.size() >= largestBytes)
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
    if (m_direct >= 0) {
        m_pending += text;
    } else if (!writeFully(m_fd, text.constData(), std::size_t(text.size()))) {
        // Cut back to the last whole line, so that no line is glued to a torn one.
        if (::ftruncate(m_fd, off_t(m_size)) != 0) {
            ::close(m_fd);
            m_fd = -1; // the journals sync their own lines from now on
        }
        return false;
    } else {
        m_size += text.size();
    }
    m_journals.insert(name);
    ++m_unsynced;
    const qint64 ofThis = ++m_unsyncedOf[name];
    // Lines a second or so apart wait: at the end of every second refresh, or, where
    // nothing tells of refreshes, with the journal's next line, they reach the disk in
    // one sync. A line after a longer pause, or when the clock went back, is synced at
    // once.
    const bool pause = !m_lastTakeMs || nowMs < *m_lastTakeMs || nowMs - *m_lastTakeMs >= 1500;
    m_lastTakeMs = nowMs;
    if (pause || ofThis > (m_refreshesSeen ? 2 : 1) || m_tail.size() + m_pending.size() > directBatchBytes)
        if (!syncLocked())
            return false;
    if (m_size + m_pending.size() >= checkpointBytes)
        (void)checkpointLocked();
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

// The lines waiting in memory, after the last sector's, from that sector's start; the
// sector's rest is newlines (empty lines, which the replay skips).
bool HistorySyncLog::writePending()
{
    if (m_pending.isEmpty())
        return true;
    const QByteArray data = m_tail + m_pending;
    const qint64 start = m_size - m_tail.size();
    const std::size_t length = (std::size_t(data.size()) + directAlign - 1) / directAlign * directAlign;
    void *buffer = std::aligned_alloc(4096, (length + 4095) / 4096 * 4096);
    bool wrote = false;
    if (buffer) {
        std::memcpy(buffer, data.constData(), std::size_t(data.size()));
        std::memset(static_cast<char *>(buffer) + data.size(), '\n', length - std::size_t(data.size()));
        wrote = pwriteFully(m_direct, static_cast<const char *>(buffer), length, off_t(start));
        std::free(buffer);
    }
    if (!wrote) {
        // A file system (or a device) that refuses these writes: through the page
        // cache from now on, after the last whole line.
        ::close(m_direct);
        m_direct = -1;
        m_tail.clear();
        if (::ftruncate(m_fd, off_t(m_size)) != 0 || !writeFully(m_fd, m_pending.constData(), std::size_t(m_pending.size()))) {
            (void)::ftruncate(m_fd, off_t(m_size));
            m_pending.clear();
            return false;
        }
        m_size += m_pending.size();
        m_pending.clear();
        return true;
    }
    m_size += m_pending.size();
    m_tail = data.right(data.size() % qsizetype(directAlign));
    m_pending.clear();
    return true;
}

bool HistorySyncLog::syncLocked()
{
    if ((m_direct >= 0 && !writePending()) || ::fdatasync(m_fd) != 0) {
        // What this file could not carry, the journals take themselves.
        (void)checkpointLocked();
        return false;
    }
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
    if (m_size > 0) {
        // The file is empty on the disk before any journal may be cut back.
        if (::ftruncate(m_fd, 0) != 0 || ::fdatasync(m_fd) != 0)
            return false;
        m_size = 0;
    }
    m_tail.clear();
    m_pending.clear(); // in the synced journals
    m_journals.clear();
    m_unsynced = 0;
    m_refreshEnds = 0;
    m_unsyncedOf.clear();
    return true;
}

} // namespace SnapshotHistory
