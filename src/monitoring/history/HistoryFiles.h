#pragma once

// The history files on the disk: opened without following a link or waiting, read,
// and the identity of what stands at a path.

#include "monitoring/MonitoringServices.h"
#include "platform/AtomicFile.h"
#include "platform/PosixFiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <expected>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryDetail {

using PosixFiles::errnoText;

} // namespace HistoryDetail

namespace SnapshotHistory {

using namespace HistoryDetail;

// What stands at a history path, opened without waiting and without following a link.
struct Opened
{
    enum class What { absent, link, file } what = What::absent;
    int fd = -1;
    struct stat st{};
};

std::expected<Opened, QString> openHistory(const QString &path);
std::expected<QByteArray, QString> readAllFrom(int fd);
ServiceResult makeFolder(const QString &storagePath);
using PosixFiles::preadSome;
using PosixFiles::readSome;
using PosixFiles::writeFully;

struct Identity
{
    bool exists = false;
    quint64 dev = 0, ino = 0, size = 0;
    qint64 mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const struct stat &st);
Identity identityAt(const QString &path);

} // namespace SnapshotHistory
