#pragma once

#include <QString>

#include <optional>

struct VolumeCapacityReading
{
    quint64 totalBytes = 0; // f_blocks x f_frsize
    quint64 availableBytes = 0; // f_bavail x f_frsize: what an unprivileged user may still write

    bool operator==(const VolumeCapacityReading &) const = default;
};

namespace VolumeCapacity {

// statvfs of the volume holding `path`; absent when it cannot be read.
std::optional<VolumeCapacityReading> read(const QString &path);

} // namespace VolumeCapacity
