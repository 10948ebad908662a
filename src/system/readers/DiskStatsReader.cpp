#include "system/readers/DiskStatsReader.h"

#include "system/readers/SystemFiles.h"

#include <QFile>
#include <QHash>

#include <mutex>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace DiskStatsReader {

namespace {

quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 sum = a + b;
    return sum < a ? ~quint64(0) : sum;
}

quint64 sectorsToBytes(quint64 sectors)
{
    return sectors > (~quint64(0)) / 512 ? ~quint64(0) : sectors * 512;
}

// The canonical form of a path, or empty when it does not resolve.
QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return {};
    return QByteArray(resolved);
}

} // namespace

QList<DiskStatsRow> parse(QByteArrayView text)
{
    QList<DiskStatsRow> rows;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        const bool complete = end >= 0;
        if (!complete)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;

        QList<QByteArrayView> tokens;
        qsizetype i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size())
                break;
            qsizetype j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                ++j;
            tokens.append(line.sliced(i, j - i));
            i = j;
        }
        // A last row without its line end may be cut inside a counter.
        if (tokens.size() < 14 || (!complete && tokens.size() < 15))
            continue;
        bool numeric = SystemFiles::parseUnsigned(tokens[0]) && SystemFiles::parseUnsigned(tokens[1]);
        for (qsizetype k = 3; numeric && k < tokens.size(); ++k)
            numeric = SystemFiles::parseUnsigned(tokens[k]).has_value();
        if (!numeric)
            continue;
        DiskStatsRow row;
        row.name = QString::fromUtf8(tokens[2]);
        row.sectorsRead = *SystemFiles::parseUnsigned(tokens[5]);
        row.sectorsWritten = *SystemFiles::parseUnsigned(tokens[9]);
        rows.append(row);
    }
    return rows;
}

namespace {

// The answer for a /sys/block entry, as long as the entry is the same one: a
// device's place in the tree and its "hidden" attribute are fixed while it
// exists, and a device that goes and comes back gets a new entry.
struct KnownDisk
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{}; // an inode number can be used again for a new entry
    bool whole = false;
};

bool sameEntry(const KnownDisk &known, const struct stat &st)
{
    return known.device == st.st_dev && known.inode == st.st_ino && known.changed.tv_sec == st.st_ctim.tv_sec
        && known.changed.tv_nsec == st.st_ctim.tv_nsec;
}

std::mutex knownDisksMutex;
QHash<QByteArray, KnownDisk> knownDisks;

bool resolveWholePhysicalDisk(const QString &root, const QByteArray &link)
{
    const QByteArray resolved = realPath(link);
    if (resolved.isEmpty())
        return false;
    QByteArray virtualRoot =
        realPath(QFile::encodeName(SystemFiles::pathBelow(root, QStringLiteral("sys/devices/virtual"))));
    if (!virtualRoot.isEmpty()) {
        virtualRoot += '/';
        if (resolved.startsWith(virtualRoot))
            return false;
    }
    const auto hidden = SystemFiles::readSmallFile(QFile::decodeName(link) + QStringLiteral("/hidden"), 64);
    if (hidden && hidden->trimmed() == "1")
        return false;
    return true;
}

} // namespace

bool isWholePhysicalDisk(const QString &root, const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    QString entry = name;
    entry.replace(u'/', u'!');
    const QByteArray link = QFile::encodeName(SystemFiles::pathBelow(root, QStringLiteral("sys/block/") + entry));
    // The entry itself (in sysfs a link to the device's folder) is enough to know it
    // again; following it would walk the whole device path at every refresh.
    struct stat st;
    if (::lstat(link.constData(), &st) != 0)
        return false;
    {
        const std::lock_guard lock(knownDisksMutex);
        const auto known = knownDisks.constFind(link);
        if (known != knownDisks.cend() && sameEntry(*known, st))
            return known->whole;
    }
    struct stat target;
    const bool whole =
        ::stat(link.constData(), &target) == 0 && S_ISDIR(target.st_mode) && resolveWholePhysicalDisk(root, link);
    const std::lock_guard lock(knownDisksMutex);
    if (knownDisks.size() > 4096)
        knownDisks.clear();
    knownDisks.insert(link, {st.st_dev, st.st_ino, st.st_ctim, whole});
    return whole;
}

namespace {

// The rows whose flag says whole physical disk; absent when there is none.
template <typename IsWhole>
std::optional<DiskByteTotals> total(const QList<DiskStatsRow> &rows, IsWhole isWhole)
{
    bool found = false;
    DiskByteTotals totals;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!isWhole(i))
            continue;
        const DiskStatsRow &row = rows[i];
        found = true;
        totals.readBytes = saturatingAdd(totals.readBytes, sectorsToBytes(row.sectorsRead));
        totals.writeBytes = saturatingAdd(totals.writeBytes, sectorsToBytes(row.sectorsWritten));
    }
    if (!found)
        return std::nullopt;
    return totals;
}

} // namespace

std::optional<DiskByteTotals> sum(const QList<DiskStatsRow> &rows, const QString &root)
{
    return total(rows, [&](qsizetype i) { return isWholePhysicalDisk(root, rows[i].name); });
}

std::optional<DiskByteTotals> read(const QString &root)
{
    const auto text = SystemFiles::readSmallFile(SystemFiles::pathBelow(root, QStringLiteral("proc/diskstats")));
    if (!text)
        return std::nullopt;
    return sum(parse(*text), root);
}

Source::Source(const QString &root)
    : m_root(root), m_file(SystemFiles::pathBelow(root, QStringLiteral("proc/diskstats")))
{}

std::optional<DiskByteTotals> Source::read()
{
    const auto text = m_file.read();
    if (!text)
        return std::nullopt;
    const QList<DiskStatsRow> rows = parse(*text);
    const std::lock_guard lock(m_lock);
    bool same = m_known && m_names.size() == rows.size();
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = m_names[i] == rows[i].name;
    if (!same) {
        m_names.clear();
        m_whole.clear();
        for (const DiskStatsRow &row : rows) {
            m_names.append(row.name);
            m_whole.append(isWholePhysicalDisk(m_root, row.name));
        }
        m_known = true;
    }
    return total(rows, [this](qsizetype i) { return m_whole[i]; });
}

} // namespace DiskStatsReader
