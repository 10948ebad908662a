#pragma once

// Disk read and write counters from /proc/diskstats, summed over the whole physical disks.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "system/readers/SystemFiles.h"

#include <mutex>
#include <optional>

struct DiskStatsRow
{
    QString name;
    quint64 sectorsRead = 0; // field 6
    quint64 sectorsWritten = 0; // field 10

    bool operator==(const DiskStatsRow &) const = default;
};

struct DiskByteTotals
{
    quint64 readBytes = 0;
    quint64 writeBytes = 0;

    bool operator==(const DiskByteTotals &) const = default;
};

namespace DiskStatsReader {

// Every well-formed row (major, minor, name and at least eleven counters); a row that
// is cut short or not numeric is left out.
QList<DiskStatsRow> parse(QByteArrayView text);

// True when <root>/sys/block/<name> exists ("/" in the name spelled "!"), its real path
// is not below <root>/sys/devices/virtual/ (loop, ram, zram, dm and md devices, which
// would count their disks twice) and its "hidden" attribute is not 1.
bool isWholePhysicalDisk(const QString &root, const QString &name);

// Sectors x 512 of the rows that are whole physical disks; absent when there is none.
std::optional<DiskByteTotals> sum(const QList<DiskStatsRow> &rows, const QString &root);

// Reads <root>/proc/diskstats and sums it against <root>/sys/block.
std::optional<DiskByteTotals> read(const QString &root = QStringLiteral("/"));

// What read() gives, over a /proc/diskstats kept open (SystemFiles::KeptFile). Which
// rows are whole physical disks is worked out again only when the rows' names change:
// a device that comes or goes adds or takes away its row, and the kind of device a
// name stands for (a driver's own naming) stays while the name is listed. Reads may
// come from any thread.
class Source
{
public:
    explicit Source(const QString &root = QStringLiteral("/"));
    std::optional<DiskByteTotals> read();

private:
    const QString m_root;
    SystemFiles::KeptFile m_file;
    std::mutex m_lock;
    bool m_known = false;
    QStringList m_names; // the rows' names when the kinds were worked out
    QList<bool> m_whole; // for each of them, whether it is a whole physical disk
};

} // namespace DiskStatsReader
