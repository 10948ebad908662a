/*
 * Writes a target's new content into a temporary file in the target's folder and renames it over
 * the target. Calls go in order: open, write (restart to begin again), finish to sync and learn
 * the file's identity, then commit. cancel, which the destructor also runs, drops anything
 * unfinished. m_named holds the temporary name while the file has one. With O_TMPFILE it stays
 * empty until commit links the descriptor into the folder through /proc, so the rename is the only
 * step that makes the content appear at the target.
 */
#include "system/files/AtomicFile.h"

#include "system/files/PosixFiles.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using PosixFiles::errnoText;

AtomicFile::AtomicFile(QString target) : m_target(std::move(target))
{}

AtomicFile::~AtomicFile()
{
    cancel();
}

std::expected<void, QString> AtomicFile::open()
{
    const QByteArray native = QFile::encodeName(m_target);
    const std::string folder = std::filesystem::path(native.toStdString()).parent_path().string();
    // A bare file name has no parent part, so the current folder is used; the new file must share
    // the target's folder for the rename to stay within one file system.
    const std::string dir = folder.empty() ? std::string(".") : folder;
    // The mode the file has now, or what a new file would get.
    struct stat st;
    // lstat does not follow a link, so a target that is a link or not a regular file leaves the
    // new file with the default mode.
    const bool existing = ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
    // An unnamed file is given its name through /proc at commit.
    if (::access("/proc/self/fd", X_OK) == 0)
        m_fd.reset(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    // With no O_TMPFILE or no /proc, a named file is made with O_EXCL, so a name some other writer
    // already holds is never opened.
    if (!m_fd) {
        // The counter is shared by every AtomicFile in the process, so together with the pid each
        // attempt tries a fresh name, e.g. ".data.new-4321-0" and then ".data.new-4321-1" for a
        // target "data".
        static std::atomic<unsigned> serial{0};
        const std::string base = std::filesystem::path(native.toStdString()).filename().string();
        for (int attempt = 0; attempt < 100 && !m_fd; ++attempt) {
            m_named = dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            m_fd.reset(::open(m_named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            // Only a name clash is retried; any other error ends the attempts with that errno.
            if (!m_fd && errno != EEXIST)
                break;
        }
        if (!m_fd) {
            m_named.clear();
            return std::unexpected(errnoText(errno));
        }
    }
    // The 07777 mask keeps the permission, set-id and sticky bits of the current target; a failed
    // fchmod is ignored and leaves the default mode.
    if (existing)
        (void)::fchmod(m_fd.get(), st.st_mode & 07777);
    return {};
}

bool AtomicFile::write(const QByteArray &data)
{
    return PosixFiles::writeFully(m_fd.get(), data.constData(), std::size_t(data.size()));
}

bool AtomicFile::restart()
{
    // Truncating alone would leave the offset where writing ended, so the next write would leave a
    // hole before it; the offset goes back to 0 as well.
    return ::ftruncate(m_fd.get(), 0) == 0 && ::lseek(m_fd.get(), 0, SEEK_SET) == 0;
}

std::expected<std::pair<quint64, quint64>, QString> AtomicFile::finish()
{
    // The data is synced before commit can rename the file into the target's place.
    if (::fdatasync(m_fd.get()) != 0)
        return std::unexpected(errnoText(errno));
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0)
        return std::unexpected(errnoText(errno));
    return std::pair<quint64, quint64>{quint64(st.st_dev), quint64(st.st_ino)};
}

std::expected<void, QString> AtomicFile::commit()
{
    const QByteArray target = QFile::encodeName(m_target);
    // An O_TMPFILE file has no name yet. linkat with AT_SYMLINK_FOLLOW on its /proc/self/fd entry
    // gives it one in the target's folder, retrying taken names as open does.
    if (m_named.empty()) {
        const std::string folder = std::filesystem::path(target.toStdString()).parent_path().string();
        const std::string dir = folder.empty() ? std::string(".") : folder;
        const std::string base = std::filesystem::path(target.toStdString()).filename().string();
        const std::string proc = "/proc/self/fd/" + std::to_string(m_fd.get());
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name =
                dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_named = name;
                break;
            }
            if (errno != EEXIST)
                return std::unexpected(errnoText(errno));
        }
        // All 100 names tried were already taken.
        if (m_named.empty())
            return std::unexpected(errnoText(EEXIST));
    }
    // On failure m_named stays set, so cancel or the destructor removes the temporary name and the
    // target stays untouched.
    if (::rename(m_named.c_str(), target.constData()) != 0)
        return std::unexpected(errnoText(errno));
    // The name is cleared first, so the cancel that the destructor runs does not unlink the file
    // that is now the target.
    m_named.clear();
    m_fd.reset();
    return {};
}

void AtomicFile::cancel()
{
    // Only a named file needs removing; an unnamed O_TMPFILE file disappears when its descriptor
    // closes.
    if (!m_named.empty())
        ::unlink(m_named.c_str());
    m_named.clear();
    m_fd.reset();
}
