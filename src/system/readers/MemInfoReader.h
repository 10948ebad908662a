#pragma once

// Memory in use from /proc/meminfo.

#include <QByteArrayView>
#include <QString>

#include <optional>

struct MemoryFigures
{
    quint64 usedBytes = 0; // MemTotal - MemAvailable, the figure `free` shows as used
    quint64 totalBytes = 0; // MemTotal

    bool operator==(const MemoryFigures &) const = default;
};

namespace MemInfoReader {

// Needs whole "MemTotal:" and "MemAvailable:" lines in kB; absent otherwise.
std::optional<MemoryFigures> parse(QByteArrayView text);

// Reads <root>/proc/meminfo.
std::optional<MemoryFigures> read(const QString &root = QStringLiteral("/"));

} // namespace MemInfoReader
