#pragma once

// System calls that a signal may interrupt, carried on after it (reads and
// writes on a file descriptor, and any other call), and the text of an errno value.

#include <QString>

#include <cerrno>
#include <cstddef>

#include <sys/types.h>

namespace PosixFiles {

// The system's message for an errno value.
QString errnoText(int error);

// Reads up to `size` bytes (from `offset` for preadSome), again after an
// interruption: how many, 0 at the end of the file, -1 on an error (errno tells).
ssize_t readSome(int fd, char *buffer, std::size_t size);
ssize_t preadSome(int fd, char *buffer, std::size_t size, qint64 offset);
// Reads exactly `size` bytes from `offset`; false on an error (errno tells) or
// when the file ends first.
bool preadFully(int fd, char *buffer, std::size_t size, qint64 offset);

// Writes all of `data`, again after an interruption; false on an error (errno tells).
bool writeFully(int fd, const char *data, std::size_t size);
// The same at `offset`, leaving the file position as it was.
bool pwriteFully(int fd, const char *data, std::size_t size, qint64 offset);

// `call()` (a system call returning -1 and setting errno on failure) made again
// while a signal interrupts it; its last result.
template <typename Call>
auto retryInterrupted(Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

} // namespace PosixFiles
