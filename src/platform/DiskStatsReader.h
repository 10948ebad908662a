#pragma once

// Disk read and write counters from /proc/diskstats, summed over the whole physical disks.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

struct DiskStatsRow
{
    QString name;
    quint64 sectorsRead = 0;    // field 6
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

} // namespace DiskStatsReader
