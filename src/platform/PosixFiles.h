#pragma once

// Reads and writes on a file descriptor that a signal may interrupt, carried on
// after it, and the text of an errno value.

#include <QString>

#include <cstddef>

#include <sys/types.h>

namespace PosixFiles {

// The system's message for an errno value.
QString errnoText(int error);

// Reads up to `size` bytes (from `offset` for preadSome), again after an
// interruption: how many, 0 at the end of the file, -1 on an error (errno tells).
ssize_t readSome(int fd, char *buffer, std::size_t size);
ssize_t preadSome(int fd, char *buffer, std::size_t size, qint64 offset);

// Writes all of `data`, again after an interruption; false on an error (errno tells).
bool writeFully(int fd, const char *data, std::size_t size);
// The same at `offset`, leaving the file position as it was.
bool pwriteFully(int fd, const char *data, std::size_t size, qint64 offset);

} // namespace PosixFiles
