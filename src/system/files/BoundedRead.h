#pragma once

// Reads a whole file into memory, never more than a given size.

#include <QByteArray>
#include <QString>

#include <optional>

namespace BoundedRead {

// How far the size a file reports is trusted. Files of /proc and sysfs report
// sizes that have nothing to do with their content (0, or a page), so those are
// read until their end without checking.
enum class SizeCheck { Exact, UntilEnd };

// The content of `path`, of at most `maxSize` bytes. With SizeCheck::Exact, a regular
// file that reports a nonzero size must give exactly that many bytes, and one that
// reports more than `maxSize` is refused before it is read. None when the file is
// missing, cannot be opened or read, is larger than `maxSize`, or (trusted) gave
// other than the size it reported, having changed while it was read.
std::optional<QByteArray> readFile(const QString &path, qsizetype maxSize, SizeCheck check = SizeCheck::Exact);

} // namespace BoundedRead
