/*
 * Lists one folder by reading raw getdents64 records into a buffer and stepping through them by
 * their record lengths, refilling when the buffer is used up. The reader owns its descriptor. The
 * buffer is made on the first fill and freed by close, which the destructor, move assignment and
 * releaseFd run. m_error keeps the errno of a failed open or read; since next() returns null both
 * at the end and on an error, callers tell the two apart by it.
 */
#include "system/files/DirectoryReader.h"

#include "system/files/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

// The entries come straight from getdents64, whose records are laid out as dirent
// on Linux: no stream of the C library, which would look the descriptor over (two
// more system calls) at every folder opened.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8, "dirent must be the kernel's dirent64");

namespace {

// A record is a small header plus a name of up to 255 bytes, padded, so over a hundred fit even
// when every name is as long as it can be.
constexpr std::size_t bufferBytes = 32 * 1024;

} // namespace

DirectoryReader::DirectoryReader(int folderFd)
{
    if (folderFd < 0) {
        // openPath, duplicate and reopen pass the result of open straight in, so a -1 here carries
        // that call's errno; EBADF is used when errno is 0.
        m_error = errno ? errno : EBADF;
        return;
    }
    m_fd.reset(folderFd);
    // An empty folder makes fill return false with no error and stays open. Only a failed read
    // closes the reader, so a descriptor that is not a folder gives isOpen() false.
    if (!fill() && m_error) {
        close();
    }
}

DirectoryReader DirectoryReader::openPath(const char *path)
{
    return DirectoryReader(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

DirectoryReader DirectoryReader::duplicate(int folderFd)
{
    UniqueFd fd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    // A duplicate shares the original's file offset, so rewinding it also moves the offset of
    // folderFd itself. A failed fcntl reaches the constructor as -1 together with its errno.
    if (fd && ::lseek(fd.get(), 0, SEEK_SET) < 0) { // from the start, whatever was read through it
        DirectoryReader reader;
        reader.m_error = errno;
        return reader;
    }
    return DirectoryReader(fd.release());
}

DirectoryReader DirectoryReader::reopen(int folderFd)
{
    return DirectoryReader(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
}

DirectoryReader::~DirectoryReader()
{
    close();
}

DirectoryReader::DirectoryReader(DirectoryReader &&other) noexcept
    : m_fd(std::move(other.m_fd)), m_error(other.m_error), m_buffer(std::exchange(other.m_buffer, nullptr)),
      m_filled(std::exchange(other.m_filled, 0)), m_at(std::exchange(other.m_at, 0))
{}

DirectoryReader &DirectoryReader::operator=(DirectoryReader &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::move(other.m_fd);
        m_error = other.m_error;
        m_buffer = std::exchange(other.m_buffer, nullptr);
        m_filled = std::exchange(other.m_filled, 0);
        m_at = std::exchange(other.m_at, 0);
    }
    return *this;
}

void DirectoryReader::close()
{
    m_fd.reset();
    // The buffer came from malloc and freeing null does nothing, so close can run any number of
    // times.
    std::free(m_buffer);
    m_buffer = nullptr;
    m_filled = 0;
    m_at = 0;
}

int DirectoryReader::releaseFd()
{
    // The descriptor is released before close, so close does not close the one being handed out.
    const int fd = m_fd.release();
    close();
    return fd;
}

int DirectoryReader::fd() const
{
    return m_fd.get();
}

bool DirectoryReader::fill()
{
    if (!m_buffer) {
        // Made on the first fill and reused by every later one.
        m_buffer = static_cast<char *>(std::malloc(bufferBytes));
        if (!m_buffer) {
            m_error = ENOMEM;
            return false;
        }
    }
    // Reset before the call, so a failed or empty read leaves nothing to hand out.
    m_filled = 0;
    m_at = 0;
    const long n =
        PosixFiles::retryInterrupted([this] { return ::syscall(SYS_getdents64, m_fd.get(), m_buffer, bufferBytes); });
    if (n < 0) {
        m_error = errno;
        return false;
    }
    m_filled = std::size_t(n);
    // Zero bytes means the folder's end: false, with m_error left as it was.
    return n > 0;
}

const dirent *DirectoryReader::next()
{
    if (!m_fd)
        return nullptr;
    for (;;) {
        // Refilled only once every record already read has been handed out.
        if (m_at >= m_filled && !fill())
            return nullptr;
        const dirent *entry = reinterpret_cast<const dirent *>(m_buffer + m_at);
        // d_reclen includes the padding up to the next record, so adding it lands at the start of
        // the next entry.
        m_at += entry->d_reclen;
        const char *n = entry->d_name;
        // Skips exactly "." and ".."; names such as ".hidden" or "..x" pass.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        return entry;
    }
}

bool DirectoryReader::statEntry(const char *name, struct stat &out) const
{
    return m_fd && ::fstatat(m_fd.get(), name, &out, AT_SYMLINK_NOFOLLOW) == 0;
}

DirectoryReader::Kind DirectoryReader::kindOf(const dirent &entry) const
{
    return kindAt(m_fd.get(), entry.d_name, entry.d_type);
}

DirectoryReader::Kind DirectoryReader::kindAt(int folderFd, const char *name, unsigned char type)
{
    // A folder, link, pipe, socket or device is classed from the reported type alone, with no
    // system call.
    if (type == DT_DIR)
        return {Kind::Folder};
    if (type != DT_UNKNOWN && type != DT_REG)
        return {};
    struct stat st;
    // A failed lookup, e.g. for an entry removed since it was listed, gives Other.
    if (folderFd < 0 || ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return {Kind::File, st.st_size, st.st_nlink};
    // Reached only for an unknown reported type that the lookup shows is not a regular file.
    return {S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other};
}

int DirectoryReader::openFolder(const char *name) const
{
    if (!m_fd) {
        errno = EBADF;
        return -1;
    }
    return ::openat(m_fd.get(), name, folderFlags);
}
