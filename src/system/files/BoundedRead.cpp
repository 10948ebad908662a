#include "system/files/BoundedRead.h"

#include "system/files/PosixFiles.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedRead {

namespace {

struct FileCloser
{
    int fd;
    ~FileCloser() { ::close(fd); }
};

} // namespace

std::expected<QByteArray, ReadError> readFile(const QString &path, qsizetype maxSize, SizeCheck check)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadError::NotExist : ReadError::Failed);
    const FileCloser closer{fd};
    qint64 reported = -1; // the size to hold the content to, when it is one to trust
    if (check == SizeCheck::Exact) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return std::unexpected(ReadError::Failed);
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            if (st.st_size > maxSize)
                return std::unexpected(ReadError::ExceedSize);
            reported = st.st_size;
        }
    }
    QByteArray content;
    if (reported > 0)
        content.reserve(qsizetype(reported));
    char buffer[16384];
    for (;;) {
        const ssize_t n = PosixFiles::readSome(fd, buffer, sizeof buffer);
        if (n < 0)
            return std::unexpected(ReadError::Failed);
        if (n == 0)
            break;
        if (content.size() + n > maxSize)
            return std::unexpected(reported >= 0 ? ReadError::SizeMismatch : ReadError::ExceedSize);
        content.append(buffer, n);
    }
    if (reported >= 0 && content.size() != reported)
        return std::unexpected(ReadError::SizeMismatch);
    return content;
}

} // namespace BoundedRead
