#pragma once

// Where an open folder lies: its identity and the mount it belongs to (the kernel's
// mount id, or its device number where the kernel gives no mount id). A walk never
// enters a subfolder whose mount differs from its parent's: that is a mount point,
// even a bind mount that shares the device.

#include <QtGlobal>

#include <optional>

struct FolderPlace
{
    quint64 dev = 0;
    quint64 ino = 0;
    quint64 mount = 0;

    static std::optional<FolderPlace> of(int fd);
};
