/*
 * Opens, reads and identifies the history file through plain file descriptors. openHistory sorts a
 * path into missing, symbolic link or readable regular file. It refuses other kinds, and an
 * oversized file goes to quarantineCorruptStore. readAllFrom reads a whole descriptor from its
 * start, and makeFolder creates the parent folder. identityOf and identityAt reduce a stat to the
 * fields FoldJob compares to notice that the file changed during a fold.
 */
#include "monitoring/history/HistoryFiles.h"

#include "monitoring/HistoryStores.h"

#include <filesystem>
#include <system_error>

namespace SnapshotHistory {

std::expected<Opened, QString> openHistory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    Opened o;
    // O_NOFOLLOW makes a link fail with ELOOP instead of opening its target.
    o.fd.reset(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!o.fd) {
        const int error = errno;
        if (error == ENOENT)
            return o;
        struct stat st;
        // ELOOP has other causes, so lstat confirms that the path itself is a link.
        if (error == ELOOP && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            o.what = Opened::What::link;
            o.st = st;
            return o;
        }
        return std::unexpected(errnoText(error));
    }
    if (::fstat(o.fd.get(), &o.st) != 0) {
        const int error = errno;
        o.fd.reset();
        return std::unexpected(errnoText(error));
    }
    if (!S_ISREG(o.st.st_mode)) {
        o.fd.reset();
        return std::unexpected(S_ISDIR(o.st.st_mode) ? errnoText(EISDIR) : QStringLiteral("Not a regular file"));
    }
    // The oversized file is moved aside unread and then reported like a missing one.
    if (o.st.st_size > largestHistoryBytes) {
        o.fd.reset();
        if (auto moved = quarantineCorruptStore(path); !moved)
            return std::unexpected(moved.error());
        return Opened{};
    }
    o.what = Opened::What::file;
    return o;
}

std::expected<QByteArray, QString> readAllFrom(int fd)
{
    QByteArray content;
    struct stat st;
    if (::fstat(fd, &st) == 0)
        content.reserve(qsizetype(st.st_size));
    // Rewinds, since FoldJob may already have streamed part of this descriptor before reading it
    // whole.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return std::unexpected(errnoText(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
        if (n < 0)
            return std::unexpected(errnoText(errno));
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

ServiceResult makeFolder(const QString &storagePath)
{
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::path(QFile::encodeName(storagePath).toStdString()).parent_path();
    // A bare file name has an empty parent, the current folder, so nothing is created.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected(QString::fromStdString(ec.message()));
    }
    return {};
}

bool syncFolder(const QString &folder)
{
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    // A file system that cannot sync a folder (EINVAL) commits its entries its own way.
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

Identity identityOf(const struct stat &st)
{
    // The leading true marks an existing file; identityAt returns the default Identity when lstat
    // fails.
    return {true, quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Identity identityAt(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return identityOf(st);
}

} // namespace SnapshotHistory
