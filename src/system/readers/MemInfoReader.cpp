/*
 * Reads MemTotal and MemAvailable from meminfo text, turns their kB figures into bytes, and gives
 * the memory in use as their difference.
 */
#include "system/readers/MemInfoReader.h"

#include "system/readers/SystemFiles.h"

namespace MemInfoReader {

namespace {

// "   16318536 kB" -> bytes; absent unless it is a whole count followed by the unit.
std::optional<quint64> kibibytes(QByteArrayView rest)
{
    rest = rest.trimmed();
    if (!rest.endsWith(" kB"))
        return std::nullopt;
    // Cutting the three characters of " kB" from "16 kB" leaves "16".
    const auto value = SystemFiles::parseUnsigned(rest.first(rest.size() - 3).trimmed());
    // A value above 2^64 / 1024 would overflow once multiplied, so it counts as unreadable.
    if (!value || *value > (~quint64(0)) / 1024)
        return std::nullopt;
    return *value * 1024;
}

} // namespace

std::optional<MemoryFigures> parse(QByteArrayView text)
{
    std::optional<quint64> total;
    std::optional<quint64> available;
    qsizetype start = 0;
    // Reading stops once both figures are found; later lines are not looked at.
    while (start < text.size() && !(total && available)) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        if (line.startsWith("MemTotal:"))
            total = kibibytes(line.sliced(9));
        else if (line.startsWith("MemAvailable:"))
            available = kibibytes(line.sliced(13));
        start = end + 1;
    }
    if (!total || !available)
        return std::nullopt;
    MemoryFigures figures;
    figures.totalBytes = *total;
    // MemAvailable above MemTotal gives 0 used instead of wrapping round. For example, a total of
    // 8 kB with 9 kB available gives 0.
    figures.usedBytes = *available > *total ? 0 : *total - *available;
    return figures;
}

std::optional<MemoryFigures> read(const QString &root)
{
    const auto text = SystemFiles::readSmallFile(SystemFiles::pathBelow(root, QStringLiteral("proc/meminfo")));
    if (!text)
        return std::nullopt;
    return parse(*text);
}

} // namespace MemInfoReader
