/*
 * Wraps read, pread, write and pwrite so that a call interrupted by a signal (EINTR) is made again
 * instead of failing. The "fully" forms loop until every byte has moved. errnoText turns an errno
 * value into the system's message.
 */
#include "system/files/PosixFiles.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace PosixFiles {

QString errnoText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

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

bool preadFully(int fd, char *buffer, std::size_t size, qint64 offset)
{
    std::size_t done = 0;
    while (done < size) {
        // Each round asks for the rest at the offset just past what has come. For example, of 10
        // bytes, once 4 have come, 6 are read from offset + 4.
        const ssize_t n = preadSome(fd, buffer + done, size - done, offset + qint64(done));
        // 0 means the file ended before `size` bytes came, and it fails just as an error does.
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

namespace {

// Hands `data` to `write(pointer, size, done)` until all of it is taken, again after an
// interruption; a write that takes nothing fails with EIO.
template <typename Write>
bool writeAll(const char *data, std::size_t size, Write write)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(data + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) { // no progress: a device that takes nothing more
            errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool writeFully(int fd, const char *data, std::size_t size)
{
    return writeAll(data, size, [fd](const char *p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool pwriteFully(int fd, const char *data, std::size_t size, qint64 offset)
{
    return writeAll(data, size, [fd, offset](const char *p, std::size_t n, std::size_t done) {
        // The offset moves with done. A write that takes 3 of 8 bytes at offset 100 goes on with 5
        // bytes at offset 103.
        return ::pwrite(fd, p, n, off_t(offset + qint64(done)));
    });
}

} // namespace PosixFiles
