#pragma once

// Plain POSIX file descriptor calls that a signal may interrupt, carried through to
// the end, and the text of an errno value.

#include <QString>

#include <cstddef>

namespace PosixFiles {

// The system's message for an errno value.
QString errnoText(int error);

// Writes all of `data`, again after an interruption; false on an error (errno tells).
bool writeFully(int fd, const char *data, std::size_t size);

} // namespace PosixFiles
