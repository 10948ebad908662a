#include "system/files/BoundedRead.h"

#include "system/files/PosixFiles.h"
#include "system/files/UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedRead {

std::optional<QByteArray> readFile(const QString &path, qsizetype maxSize, SizeCheck check)
{
    const QByteArray native = QFile::encodeName(path);
    const UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    qint64 reported = -1; // the size to hold the content to, when it is one to trust
    if (check == SizeCheck::Exact) {
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return std::nullopt;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            if (st.st_size > maxSize)
                return std::nullopt;
            reported = st.st_size;
        }
    }
    QByteArray content;
    if (reported > 0)
        content.reserve(qsizetype(reported));
    char buffer[16384];
    for (;;) {
        const ssize_t n = PosixFiles::readSome(fd.get(), buffer, sizeof buffer);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (content.size() + n > maxSize)
            return std::nullopt; // larger than allowed, or than it said it was
        content.append(buffer, n);
    }
    if (reported >= 0 && content.size() != reported)
        return std::nullopt; // it changed while it was read
    return content;
}

} // namespace BoundedRead
