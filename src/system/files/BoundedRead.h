#pragma once

// Reads a whole file into memory, never more than a given size, and says why it
// could not.

#include <QByteArray>
#include <QString>

#include <expected>

namespace BoundedRead {

enum class ReadError {
    NotExist, // no file at the path (or a folder on the way is missing)
    ExceedSize, // more than `maxSize` bytes
    Failed, // could not be opened or read (permissions, a folder, an I/O error)
    SizeMismatch, // a regular file gave other than the size it reported: it changed while read
};

// How far the size a file reports is trusted. Files of /proc and sysfs report
// sizes that have nothing to do with their content (0, or a page), so those are
// read until their end without checking.
enum class SizeCheck { Exact, UntilEnd };

// The content of `path`, of at most `maxSize` bytes. With SizeCheck::Exact, a regular
// file that reports a nonzero size must give exactly that many bytes, and one that
// reports more than `maxSize` is refused before it is read.
std::expected<QByteArray, ReadError> readFile(const QString &path, qsizetype maxSize,
                                              SizeCheck check = SizeCheck::Exact);

} // namespace BoundedRead
