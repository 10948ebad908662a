/*
 * Reports the total bytes and the bytes available without privilege for the volume holding a path,
 * from statvfs block counts times the block unit, with each product clamped at the 64-bit maximum.
 */
#include "system/readers/VolumeCapacity.h"

#include "system/files/PosixFiles.h"

#include <QFile>

#include <cerrno>
#include <sys/statvfs.h>

namespace VolumeCapacity {

namespace {

quint64 saturatingProduct(quint64 a, quint64 b)
{
    // The product overflows exactly when b exceeds the maximum divided by a.
    if (a != 0 && b > (~quint64(0)) / a)
        return ~quint64(0);
    return a * b;
}

} // namespace

std::optional<VolumeCapacityReading> read(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct statvfs vfs;
    const QByteArray native = QFile::encodeName(path);
    if (PosixFiles::retryInterrupted([&] { return ::statvfs(native.constData(), &vfs); }) != 0)
        return std::nullopt;
    // A fragment size of 0 falls back to the block size.
    const quint64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return VolumeCapacityReading{saturatingProduct(vfs.f_blocks, unit), saturatingProduct(vfs.f_bavail, unit)};
}

} // namespace VolumeCapacity
