/*
 * Reads CPU time from /proc/stat below a root and folds the kernel's counters into the four
 * classes of CpuTickCounters. read fetches the whole file with SystemFiles::readSmallFile and
 * hands it to parse, which scans line by line for the aggregate "cpu " line, splits it on spaces
 * and tabs, checks every token with SystemFiles::parseUnsigned, and sums with a clamping add so
 * that overflow cannot wrap a counter.
 */
#include "system/readers/ProcStatReader.h"

#include "system/readers/SystemFiles.h"

#include <array>

namespace ProcStatReader {

namespace {

// Clamps at the largest 64-bit value instead of wrapping. An unsigned overflow shows as a sum
// smaller than an operand: for example, the maximum plus 1 wraps to 0, which is below a, so the
// maximum is returned.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 sum = a + b;
    return sum < a ? ~quint64(0) : sum;
}

} // namespace

std::optional<CpuTickCounters> parse(QByteArrayView text)
{
    // The aggregate line comes first; look for it at the start of any line all the same.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // A final line that has no '\n' is never examined, even when it is the cpu line.
        if (end < 0)
            return std::nullopt; // no line end: the file was cut short
        const QByteArrayView line = text.sliced(start, end - start);
        // The space after "cpu" excludes the per-processor lines such as "cpu0".
        if (line.startsWith("cpu ")) {
            // The array starts zeroed, so a line with only four to seven counters leaves the
            // missing classes at 0 in the sums below.
            std::array<quint64, 8> fields{}; // user nice system idle iowait irq softirq steal
            int count = 0;
            // Index 4 skips the "cpu " prefix.
            qsizetype i = 4;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                    ++i;
                if (i >= line.size())
                    break;
                qsizetype j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                    ++j;
                const auto value = SystemFiles::parseUnsigned(line.sliced(i, j - i));
                if (!value)
                    return std::nullopt;
                // Counters past the eighth are still checked as numbers, but they are dropped.
                if (count < int(fields.size()))
                    fields[count] = *value;
                ++count;
                i = j;
            }
            if (count < 4)
                return std::nullopt;
            CpuTickCounters ticks;
            ticks.user = fields[0];
            ticks.nice = fields[1];
            // For example, system 100, irq 5, softirq 7 and steal 0 give a system value of 112.
            ticks.system = saturatingAdd(saturatingAdd(fields[2], fields[5]), saturatingAdd(fields[6], fields[7]));
            ticks.idle = saturatingAdd(fields[3], fields[4]);
            return ticks;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<CpuTickCounters> read(const QString &root)
{
    const auto text = SystemFiles::readSmallFile(SystemFiles::pathBelow(root, QStringLiteral("proc/stat")));
    if (!text)
        return std::nullopt;
    return parse(*text);
}

} // namespace ProcStatReader
