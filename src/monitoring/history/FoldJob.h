#pragma once

// A fold: the history file written anew from the old one and the journal's records.

#include "monitoring/HistoryStores.h"
#include "monitoring/history/CanonicalReader.h"
#include "monitoring/history/HistoryDates.h"
#include "monitoring/history/HistoryFiles.h"
#include "monitoring/history/JournalFormat.h"
#include "monitoring/history/RecordJson.h"
#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace SnapshotHistory {

using namespace HistoryDetail;

// The merged list going out: "[\n", the records' texts joined by ",\n", "\n]\n".
class Output
{
public:
    explicit Output(AtomicFile &file) : m_file(file)
    {
        m_block.reserve((1 << 20) + 4096);
        m_block += "[\n";
    }
    bool put(const QByteArray &chunk)
    {
        if (m_count++ > 0)
            m_block += ",\n";
        m_block += chunk;
        return m_block.size() < (1 << 20) || drain();
    }
    bool finish()
    {
        m_block += m_count > 0 ? "\n]\n" : "]\n";
        return drain();
    }
    bool restart()
    {
        m_block = "[\n";
        m_count = 0;
        m_written = 0;
        m_tail.clear();
        return m_file.restart();
    }
    // What the finished file is named by in the fold's line.
    FileMark mark(quint64 ino) const
    {
        return FileMark{ino, m_written, fnv1a(m_tail.constData(), std::size_t(m_tail.size()))};
    }

private:
    bool drain()
    {
        const bool ok = m_file.write(m_block);
        m_written += m_block.size();
        m_tail =
            m_block.size() >= markTailBytes ? m_block.right(markTailBytes) : (m_tail + m_block).right(markTailBytes);
        m_block.resize(0);
        return ok;
    }
    AtomicFile &m_file;
    QByteArray m_block;
    qint64 m_count = 0;
    qint64 m_written = 0;
    QByteArray m_tail; // the last markTailBytes written
};

template <typename Record>
QByteArray chunkOf(const Record &r)
{
    QByteArray out;
    appendChunk(out, r);
    return out;
}

// A record of the fold's list: its time as the file keeps it, and its text.
template <typename Record>
struct Kept
{
    qint64 ms;
    Record record;
};

// A record's time as the file keeps it (whole seconds).
inline qint64 storedMs(qint64 ms)
{
    return floorDiv(ms, 1000) * 1000;
}

// The records a fold adds to the file, in the file's order (by time, and in the
// order they came among equal times): the journal's lines in [from, end), which hold
// `count` records in time order, read a block at a time, merged with `later`, the
// records that came after them, already sorted. A record of the journal stays when
// no record after it has a cutoff later than its time: the cutoffs of the journal's
// records only grow, so that is `cutoffMs` (its last record's) for all but its last,
// and `laterCutoffMs` (the largest of `later`) for every one.
template <typename Record>
class PendingStream
{
public:
    PendingStream(int journal, qint64 from, qint64 end, qint64 count, qint64 cutoffMs, qint64 laterCutoffMs,
                  std::vector<Kept<Record>> later)
        : m_fd(journal >= 0 && count > 0 ? ::fcntl(journal, F_DUPFD_CLOEXEC, 0) : -1), m_from(from), m_end(end),
          m_count(count), m_cutoffMs(cutoffMs), m_laterCutoffMs(laterCutoffMs), m_later(std::move(later))
    {
        if (count > 0 && !m_fd)
            m_error = errnoText(errno);
        rewind();
    }
    PendingStream(const PendingStream &) = delete;
    PendingStream &operator=(const PendingStream &) = delete;

    void rewind()
    {
        m_offset = m_from;
        m_index = 0;
        m_block.clear();
        m_at = 0;
        m_haveJournal = false;
        m_next = 0;
    }
    // The next record, or none at the end or on a read error (`error`).
    const Kept<Record> *peek()
    {
        if (!m_haveJournal && m_index < m_count && m_error.isEmpty())
            readJournalRecord();
        const Kept<Record> *later = m_next < m_later.size() ? &m_later[m_next] : nullptr;
        if (m_haveJournal && (!later || m_journalRecord->ms <= later->ms))
            return &*m_journalRecord;
        return later;
    }
    void pop()
    {
        const Kept<Record> *later = m_next < m_later.size() ? &m_later[m_next] : nullptr;
        if (m_haveJournal && (!later || m_journalRecord->ms <= later->ms))
            m_haveJournal = false;
        else
            ++m_next;
    }
    const QString &error() const { return m_error; }

private:
    // The next line of the range, without its "\n"; false at its end.
    bool nextLine(std::string_view &line)
    {
        for (;;) {
            const char *b = m_block.constData() + m_at;
            const char *nl = static_cast<const char *>(std::memchr(b, '\n', std::size_t(m_block.size() - m_at)));
            if (nl) {
                line = std::string_view(b, std::size_t(nl - b));
                m_at = nl + 1 - m_block.constData();
                return true;
            }
            if (m_offset >= m_end)
                return false;
            m_block.remove(0, m_at);
            m_at = 0;
            const qsizetype had = m_block.size();
            const qint64 want = std::min<qint64>(m_end - m_offset, 1 << 16);
            m_block.resize(had + qsizetype(want));
            const ssize_t n = preadSome(m_fd.get(), m_block.data() + had, std::size_t(want), m_offset);
            if (n <= 0) {
                m_error = n < 0 ? errnoText(errno) : QStringLiteral("The history journal was cut short");
                return false;
            }
            m_block.resize(had + n);
            m_offset += n;
        }
    }
    void readJournalRecord()
    {
        std::string_view line;
        while (m_index < m_count && nextLine(line)) {
            const auto entry = parseJournalLine<Record>(line);
            if (!entry || entry->fold || entry->quit)
                continue;
            const qint64 stored = storedMs(entry->ms);
            const bool last = ++m_index == m_count;
            if (stored < m_laterCutoffMs || (!last && stored < m_cutoffMs))
                continue;
            Record record = recordOf(static_cast<const Record *>(nullptr), stored, entry->counts);
            m_journalRecord.emplace(Kept<Record>{stored, std::move(record)});
            m_haveJournal = true;
            return;
        }
        if (m_index < m_count && m_error.isEmpty())
            m_error = QStringLiteral("The history journal was cut short");
    }

    UniqueFd m_fd; // a duplicate of the journal's, with its own life
    qint64 m_from, m_end, m_count, m_cutoffMs, m_laterCutoffMs;
    std::vector<Kept<Record>> m_later;
    qint64 m_offset = 0, m_index = 0;
    QByteArray m_block;
    qsizetype m_at = 0;
    std::optional<Kept<Record>> m_journalRecord;
    bool m_haveJournal = false;
    std::size_t m_next = 0;
    QString m_error;
};

// Writes the history file anew: its records at or after `floorMs`, merged with
// `pending` (a file's record before a pending one with an equal time), with an
// atomic replace. A file in the writer's own form is streamed, a slice at a time; any
// other is decoded in full by the strict reader, and quarantined when it does not
// decode; a link is quarantined as it is. `commit` runs `beforeCommit` once the new
// file is on the disk and before it replaces the old one, with what names the new file.
template <typename Record>
class FoldJob
{
public:
    FoldJob(QString path, std::unique_ptr<PendingStream<Record>> pending, qint64 floorMs)
        : m_path(std::move(path)), m_pending(std::move(pending)), m_floorMs(floorMs), m_file(m_path), m_out(m_file)
    {}

    ServiceResult start()
    {
        if (auto made = makeFolder(m_path); !made)
            return made;
        auto opened = openHistory(m_path);
        if (!opened)
            return std::unexpected(opened.error());
        m_input = std::move(*opened);
        if (m_input.what == Opened::What::link) {
            if (auto moved = quarantineCorruptStore(m_path); !moved)
                return moved;
            m_input.what = Opened::What::absent;
        }
        m_before = m_input.what == Opened::What::file ? identityOf(m_input.st) : Identity{};
        return m_file.open();
    }

    // Reads about `bytes` more of the old file (all of it for 0); true once the new
    // file is complete.
    std::expected<bool, QString> step(qint64 bytes)
    {
        if (m_done)
            return true;
        qint64 read = 0;
        if (m_input.what == Opened::What::file) {
            while (m_canonical && m_ok && (bytes <= 0 || read < bytes)) {
                const ssize_t n = readSome(m_input.fd.get(), m_buffer.data(), m_buffer.size());
                if (n < 0)
                    return std::unexpected(errnoText(errno));
                if (n == 0) {
                    m_eof = true;
                    break;
                }
                read += n;
                feedBlock(m_buffer.data(), m_buffer.data() + n);
            }
            if (!m_pending->error().isEmpty())
                return std::unexpected(m_pending->error());
            if (!m_ok)
                return std::unexpected(errnoText(errno));
            if (m_canonical && !m_eof)
                return false;
            if (!(m_canonical && m_carry.isEmpty() && m_reader.finished()))
                if (auto whole = readWhole(); !whole)
                    return std::unexpected(whole.error());
        }
        while (m_ok && m_pending->peek()) {
            m_ok = m_out.put(chunkOf(m_pending->peek()->record));
            m_pending->pop();
        }
        if (!m_pending->error().isEmpty())
            return std::unexpected(m_pending->error());
        if (!(m_ok && m_out.finish()))
            return std::unexpected(errnoText(errno));
        m_done = true;
        return true;
    }

    ServiceResult commit(const std::function<ServiceResult(const FileMark &)> &beforeCommit)
    {
        const auto identity = m_file.finish();
        if (!identity)
            return std::unexpected(identity.error());
        // The file must still be the one read (or still absent).
        struct stat now;
        const bool present = ::lstat(QFile::encodeName(m_path).constData(), &now) == 0;
        const bool quarantined = m_before.exists && !present;
        if (!quarantined && (present ? identityOf(now) : Identity{}) != m_before)
            return std::unexpected(QStringLiteral("The history file changed while it was written"));
        if (beforeCommit)
            if (auto marked = beforeCommit(m_out.mark(identity->second)); !marked)
                return marked;
        return m_file.commit();
    }

private:
    void putFileRecord(qint64 ms, const QByteArray &chunk)
    {
        if (ms < m_floorMs)
            return;
        for (const Kept<Record> *p; m_ok && (p = m_pending->peek()) && p->ms < ms; m_pending->pop())
            m_ok = m_out.put(chunkOf(p->record));
        m_ok = m_ok && m_pending->error().isEmpty() && m_out.put(chunk);
    }

    bool feedLine(const char *b, const char *e)
    {
        switch (m_reader.line(b, e)) {
        case CanonicalChunks<Record>::Step::more: return true;
        case CanonicalChunks<Record>::Step::bad: return false;
        case CanonicalChunks<Record>::Step::record:
            if (m_reader.ms() < m_lastMs)
                return false; // out of order: sorted by the full reader
            m_lastMs = m_reader.ms();
            putFileRecord(m_reader.ms(), m_reader.chunk());
            return true;
        }
        return false;
    }

    void feedBlock(const char *p, const char *end)
    {
        while (m_canonical && p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!nl) {
                m_carry.append(p, end - p);
                m_canonical = m_carry.size() <= 4096;
                return;
            }
            if (!m_carry.isEmpty()) {
                m_carry.append(p, nl - p);
                m_canonical = feedLine(m_carry.constData(), m_carry.constData() + m_carry.size());
                m_carry.clear();
            } else {
                m_canonical = feedLine(p, nl);
            }
            p = nl + 1;
        }
    }

    // Another form: the whole content through the strict reader.
    ServiceResult readWhole()
    {
        if (!m_out.restart())
            return std::unexpected(errnoText(errno));
        m_pending->rewind();
        const auto content = readAllFrom(m_input.fd.get());
        if (!content)
            return std::unexpected(content.error());
        auto records = SnapshotJson::decodeSnapshots<Record>(*content);
        if (!records) {
            if (auto moved = quarantineCorruptStore(m_path); !moved)
                return moved;
            records = QList<Record>{};
        }
        sortByTimestamp(*records);
        for (const Record &r : std::as_const(*records)) {
            putFileRecord(r.timestamp.toMSecsSinceEpoch(), chunkOf(r));
            if (!m_pending->error().isEmpty())
                return std::unexpected(m_pending->error());
            if (!m_ok)
                return std::unexpected(errnoText(errno));
        }
        return {};
    }

    QString m_path;
    std::unique_ptr<PendingStream<Record>> m_pending;
    qint64 m_floorMs;
    AtomicFile m_file;
    Output m_out;
    Opened m_input;
    Identity m_before;
    CanonicalChunks<Record> m_reader;
    bool m_canonical = true, m_eof = false, m_ok = true, m_done = false;
    qint64 m_lastMs = std::numeric_limits<qint64>::min();
    QByteArray m_carry;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
};

} // namespace SnapshotHistory
