/*
 * Wraps a directory stream that owns its descriptor: every constructor path either hands the
 * descriptor to fdopendir or closes it, and the destructor or close() releases the stream. next()
 * yields entries other than "." and "..", and records errno in m_error when the stream stops, so
 * callers can tell an end from a failure. kindOf, statEntry and openFolder act on names relative
 * to the same open directory.
 */
#include "platform/DirectoryReader.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

DirectoryReader::DirectoryReader(int folderFd)
{
    if (folderFd < 0) {
        // A negative descriptor comes from a failed open or dup, whose errno is kept; EBADF is
        // used when errno is zero.
        m_error = errno ? errno : EBADF;
        return;
    }
    m_dir = ::fdopendir(folderFd);
    if (!m_dir) {
        m_error = errno;
        ::close(folderFd);
    }
}

DirectoryReader DirectoryReader::openPath(const char *path)
{
    return DirectoryReader(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

DirectoryReader DirectoryReader::duplicate(int folderFd)
{
    // A dup shares its file position with the original, so the stream is rewound to list from the
    // start.
    DirectoryReader reader(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (reader.m_dir)
        ::rewinddir(reader.m_dir);
    return reader;
}

DirectoryReader DirectoryReader::reopen(int folderFd)
{
    // Opening "." anew gives a stream with its own position, unaffected by reads on folderFd.
    return DirectoryReader(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
}

DirectoryReader::~DirectoryReader() { close(); }

DirectoryReader::DirectoryReader(DirectoryReader &&other) noexcept
    : m_dir(std::exchange(other.m_dir, nullptr)),
      m_error(other.m_error)
{
}

DirectoryReader &DirectoryReader::operator=(DirectoryReader &&other) noexcept
{
    if (this != &other) {
        close();
        m_dir = std::exchange(other.m_dir, nullptr);
        m_error = other.m_error;
    }
    return *this;
}

void DirectoryReader::close()
{
    if (m_dir)
        ::closedir(m_dir);
    m_dir = nullptr;
}

int DirectoryReader::fd() const { return m_dir ? ::dirfd(m_dir) : -1; }

const dirent *DirectoryReader::next()
{
    if (!m_dir)
        return nullptr;
    for (;;) {
        // errno is cleared so that a null from readdir with errno still zero means the end,
        // leaving m_error at 0.
        errno = 0;
        const dirent *entry = ::readdir(m_dir);
        if (!entry) {
            m_error = errno;
            return nullptr;
        }
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        return entry;
    }
}

bool DirectoryReader::statEntry(const char *name, struct stat &out) const
{
    return m_dir && ::fstatat(::dirfd(m_dir), name, &out, AT_SYMLINK_NOFOLLOW) == 0;
}

DirectoryReader::Kind DirectoryReader::kindOf(const dirent &entry) const
{
    // DT_DIR is trusted without a stat. Other known types except regular files give the default
    // Kind. Regular and unknown entries are checked with fstatat, which does not follow links, so
    // a link reported as unknown comes out as Other.
    if (entry.d_type == DT_DIR)
        return {Kind::Folder};
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_REG)
        return {};
    struct stat st;
    if (!statEntry(entry.d_name, st))
        return {};
    if (S_ISREG(st.st_mode))
        return {Kind::File, st.st_size, st.st_nlink};
    return {S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other};
}

int DirectoryReader::openFolder(const char *name) const
{
    if (!m_dir) {
        errno = EBADF;
        return -1;
    }
    return ::openat(::dirfd(m_dir), name, folderFlags);
}
