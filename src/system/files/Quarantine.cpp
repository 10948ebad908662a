/*
 * Moves a file aside to its name with ".corrupt" added, first removing an earlier copy kept aside.
 * Each failure comes back as the system's message.
 */
#include "system/files/Quarantine.h"

#include "system/files/PosixFiles.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Quarantine {

QString asidePath(const QString &path)
{
    return path + QStringLiteral(".corrupt");
}

std::expected<void, QString> moveAside(const QString &path)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(asidePath(path));
    struct stat st;
    // lstat is used rather than stat, so a link standing at the aside path is itself removed. Only
    // ENOENT means that nothing is there.
    if (::lstat(to.constData(), &st) == 0) {
        if (::unlink(to.constData()) != 0)
            return std::unexpected(PosixFiles::errnoText(errno));
    } else if (errno != ENOENT) {
        return std::unexpected(PosixFiles::errnoText(errno));
    }
    // rename moves a link itself, never its target.
    if (::rename(from.constData(), to.constData()) != 0)
        return std::unexpected(PosixFiles::errnoText(errno));
    return {};
}

} // namespace Quarantine
