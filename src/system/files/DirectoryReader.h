#pragma once

// Reads the entries of one open folder. Everything below the folder is reached by
// name relative to its descriptor, never following a link, so no path is resolved
// twice and a folder swapped for a link meanwhile is not entered.

#include "system/files/UniqueFd.h"

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

class DirectoryReader
{
public:
    // How a subfolder is opened: a link is not followed, whatever it leads to.
    static constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

    DirectoryReader() = default;
    // Reads the open folder `folderFd` (opened close-on-exec), which the reader takes
    // (and closes, also when it cannot be read). The first entries are read at once:
    // a descriptor that is no readable folder gives a reader that is not open.
    explicit DirectoryReader(int folderFd);
    // A reader of `path` (which may pass links: it is the caller's own folder).
    static DirectoryReader openPath(const char *path);
    // Readers of the folder `folderFd` from its start that leave `folderFd` open:
    // through a duplicate of it (sharing its position), or by opening it again,
    // which also reads a folder held by an O_PATH descriptor.
    static DirectoryReader duplicate(int folderFd);
    static DirectoryReader reopen(int folderFd);

    ~DirectoryReader();
    DirectoryReader(DirectoryReader &&other) noexcept;
    DirectoryReader &operator=(DirectoryReader &&other) noexcept;
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;

    bool isOpen() const { return m_fd.isOpen(); }
    // Hands the folder's descriptor over (the reader is closed after); -1 when not open.
    int releaseFd();
    // The folder's descriptor, for lookups relative to it; -1 when not open.
    int fd() const;
    // Why the folder could not be opened or read (errno); 0 when nothing failed.
    int error() const { return m_error; }

    // The next entry other than "." and ".."; nothing at the end or on a read error.
    const dirent *next();

    // What `name` in this folder is, the link itself for a link.
    bool statEntry(const char *name, struct stat &out) const;

    // An entry as a measurement sees it: a regular file (with its size and link
    // count), a folder, or anything else (a link, pipe, socket or device, or an
    // entry gone meanwhile). The entry type the folder reports is trusted; only a
    // file or an unknown type is looked up.
    struct Kind
    {
        enum { File, Folder, Other } what = Other;
        off_t size = 0;
        nlink_t links = 0;
    };
    Kind kindOf(const dirent &entry) const;
    // The same for the entry `name` of type `type` (a dirent's d_type) in the folder `folderFd`.
    static Kind kindAt(int folderFd, const char *name, unsigned char type);
    // Opens the subfolder `name` with folderFlags; -1 (errno set) when it cannot.
    int openFolder(const char *name) const;

private:
    // Reads the next entries into the buffer; false at the end or on an error.
    bool fill();
    void close();
    UniqueFd m_fd;
    int m_error = 0;
    // The entries read and not yet handed out, as the kernel gives them (the layout
    // of dirent on Linux); the buffer is made when the folder is read.
    char *m_buffer = nullptr;
    std::size_t m_filled = 0;
    std::size_t m_at = 0;
};
