/*
 * Reads an open folder's device, inode and mount id with one statx call on the descriptor itself
 * (AT_EMPTY_PATH with an empty name).
 */
#include "system/files/FolderPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

std::optional<FolderPlace> FolderPlace::of(int fd)
{
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &st)
        != 0)
        return std::nullopt;
    const quint64 dev = quint64(::makedev(st.stx_dev_major, st.stx_dev_minor));
    // stx_mnt_id counts only when the kernel sets STATX_MNT_ID in the returned mask; otherwise the
    // device number serves as the mount.
    return FolderPlace{dev, st.stx_ino, (st.stx_mask & STATX_MNT_ID) ? quint64(st.stx_mnt_id) : dev};
}
