#pragma once

// Small helpers shared by the /proc and sysfs readers.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace SystemFiles {

// The absolute path of `relative` (no leading "/") below `root` ("/" for the live system).
QString pathBelow(const QString &root, const QString &relative);

// The whole content of a small file (proc and sysfs files report a size of 0, so this
// reads until the end); absent when it cannot be opened or read, or exceeds `limit` bytes.
std::optional<QByteArray> readSmallFile(const QString &path, qsizetype limit = 4 * 1024 * 1024);

// A plain decimal count without sign; absent on anything else or on overflow.
std::optional<quint64> parseUnsigned(QByteArrayView token);
// A decimal integer with an optional leading "-"; absent on anything else or on overflow.
std::optional<qint64> parseSigned(QByteArrayView token);

} // namespace SystemFiles
