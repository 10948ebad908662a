/*
 * Thin loops over read, pread, write and pwrite that retry only after EINTR. The write helpers
 * advance through the buffer, and pwrite's offset, after each partial write until every byte is
 * written.
 */
#include "platform/PosixFiles.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace PosixFiles {

// Uses the generic category, so the text is the standard message for the POSIX errno value.
QString errnoText(int error) { return QString::fromStdString(std::error_code(error, std::generic_category()).message()); }

ssize_t readSome(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t preadSome(int fd, char *buffer, std::size_t size, qint64 offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, off_t(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool writeFully(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) { // no progress: a device that takes nothing more
            // Setting EIO gives callers an errno to report, since a zero-byte write does not set
            // one.
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool pwriteFully(int fd, const char *data, std::size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) { // no progress: a device that takes nothing more
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        // The offset advances with the data, so the next pwrite lands right after the bytes
        // already written.
        offset += n;
    }
    return true;
}

} // namespace PosixFiles
