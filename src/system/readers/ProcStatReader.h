#pragma once

// CPU time from the first line of /proc/stat.

#include <QByteArrayView>
#include <QString>

#include <optional>

// Cumulative CPU ticks of all processors, in the host's four classes. The kernel's
// counters are 64-bit and stay so here.
struct CpuTickCounters
{
    quint64 user = 0;
    quint64 system = 0;
    quint64 idle = 0;
    quint64 nice = 0;

    bool operator==(const CpuTickCounters &) const = default;
};

namespace ProcStatReader {

// The aggregate "cpu " line: user = user, nice = nice, system = system + irq + softirq
// + steal, idle = idle + iowait (guest time is already inside user). Absent when the
// line is missing, cut short (no line end, fewer than four counters) or not numeric.
std::optional<CpuTickCounters> parse(QByteArrayView text);

// Reads <root>/proc/stat.
std::optional<CpuTickCounters> read(const QString &root = QStringLiteral("/"));

} // namespace ProcStatReader
