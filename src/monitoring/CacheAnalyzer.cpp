#include "monitoring/CacheAnalyzer.h"

#include "monitoring/CacheSizeIndex.h"
#include "system/WallClock.h"
#include "system/files/DirectoryReader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr int directoryFlags = DirectoryReader::folderFlags;

QString errnoText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

bool stopped(const CacheAnalyzer::StopFlag &stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// What statx reports of `name` in `dirFd` (or of `dirFd` itself for an empty name),
// with the mount id when the kernel gives one. Returns 0 or the error.
int statEntry(int dirFd, const char *name, struct statx &out)
{
    const int flags = (name[0] ? 0 : AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &out) != 0)
        return errno;
    return 0;
}

// The mount an entry lies on: a name that is a mount point reports the mounted
// file system's mount, not its folder's.
quint64 mountOf(const struct statx &st)
{
    if (st.stx_mask & STATX_MNT_ID)
        return st.stx_mnt_id;
    return quint64(::makedev(st.stx_dev_major, st.stx_dev_minor)); // a kernel without mount ids
}

// The mount of an open folder, or nothing when it cannot be read.
std::optional<quint64> folderMount(int fd)
{
    const auto place = FolderPlace::of(fd);
    return place ? std::optional(place->mount) : std::nullopt;
}

quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 sum = a + b;
    return sum < a ? ~quint64(0) : sum;
}

// Measures one open folder on `mount`: the non-hidden regular files below it, never
// entering a mount point. Takes `fd`.
quint64 measureFolder(int fd, quint64 mount, const CacheAnalyzer::StopFlag &stop)
{
    DirectoryReader dir(fd);
    quint64 sum = 0;
    while (const dirent *entry = dir.next()) {
        if (stopped(stop))
            break;
        const char *name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden
        const DirectoryReader::Kind kind = dir.kindOf(*entry);
        if (kind.what == DirectoryReader::Kind::File) {
            sum = saturatingAdd(sum, kind.size > 0 ? quint64(kind.size) : 0);
            continue;
        }
        if (kind.what != DirectoryReader::Kind::Folder)
            continue; // links, pipes, sockets, devices
        const int child = dir.openFolder(name);
        if (child < 0)
            continue; // unreadable (or swapped for a link meanwhile): skipped
        if (folderMount(child) != mount) {
            ::close(child); // a mount point: what is mounted there is not this folder's
            continue;
        }
        sum = saturatingAdd(sum, measureFolder(child, mount, stop));
    }
    return sum;
}

// The names in an open folder, "." and ".." left out; takes a duplicate of `fd`.
std::expected<std::vector<std::string>, int> listNames(int fd)
{
    DirectoryReader dir = DirectoryReader::duplicate(fd);
    if (!dir.isOpen())
        return std::unexpected(dir.error());
    std::vector<std::string> names;
    while (const dirent *entry = dir.next())
        names.emplace_back(entry->d_name);
    if (dir.error())
        return std::unexpected(dir.error());
    return names;
}

// Removes the folder `name` in `parent` with everything below it, staying on `mount`
// (never entering a mount point) and never following a link. Returns 0 or the first
// error met; goes on past errors so that as much as possible is removed.
int removeTree(int parent, const char *name, const struct statx &expected, quint64 mount,
               const CacheAnalyzer::StopFlag &stop)
{
    const int fd = ::openat(parent, name, directoryFlags);
    if (fd < 0)
        return errno;
    struct statx st;
    if (const int error = statEntry(fd, "", st)) {
        ::close(fd);
        return error;
    }
    if (mountOf(st) != mount) {
        ::close(fd);
        return EXDEV;
    }
    if (st.stx_ino != expected.stx_ino || st.stx_dev_major != expected.stx_dev_major
        || st.stx_dev_minor != expected.stx_dev_minor) {
        ::close(fd);
        return EAGAIN; // replaced while being removed
    }
    int first = 0;
    const auto names = listNames(fd);
    if (!names) {
        first = names.error();
    } else {
        for (const std::string &child : *names) {
            if (stopped(stop)) {
                first = first ? first : ECANCELED;
                break;
            }
            struct statx cst;
            int error = statEntry(fd, child.c_str(), cst);
            if (error)
                ;
            else if (mountOf(cst) != mount)
                error = EXDEV; // a mount point (a folder or a file mounted over)
            else if (S_ISDIR(cst.stx_mode))
                error = removeTree(fd, child.c_str(), cst, mount, stop);
            else if (::unlinkat(fd, child.c_str(), 0) != 0)
                error = errno;
            if (error && !first)
                first = error;
        }
    }
    ::close(fd);
    if (first)
        return first;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Opens `folder` by walking down from `home` one component at a time without following
// a link below the home. Returns the descriptor or the error.
std::expected<int, int> openBelowHome(const QString &home, const QString &folder)
{
    const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0)
        return std::unexpected(errno);
    int fd = homeFd;
    const QStringList parts = folder.mid(home.size() + 1).split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int next = ::openat(fd, QFile::encodeName(part).constData(), directoryFlags);
        const int error = errno;
        ::close(fd);
        if (next < 0)
            return std::unexpected(error);
        fd = next;
    }
    return fd;
}

} // namespace

CacheAnalyzer::CacheAnalyzer(QStringList directories, QStringList cleanableDirectories, QString homePath,
                             StopFlag stopFlag)
    : directories(std::move(directories)), cleanableDirectories(std::move(cleanableDirectories)),
      homePath(std::move(homePath)), stopFlag(std::move(stopFlag))
{}

QStringList CacheAnalyzer::defaultDirectories(const QString &home)
{
    return {home + QStringLiteral("/.cache"), home + QStringLiteral("/.local/state"),
            home + QStringLiteral("/.gradle/caches"), home + QStringLiteral("/.m2/repository"),
            home + QStringLiteral("/.npm/_cacache")};
}

QStringList CacheAnalyzer::defaultCleanableDirectories(const QString &home)
{
    return {home + QStringLiteral("/.cache"), home + QStringLiteral("/.gradle/caches"),
            home + QStringLiteral("/.npm/_cacache")};
}

quint64 CacheAnalyzer::directorySize(const QString &path, const StopFlag &stop)
{
    if (path.isEmpty())
        return 0;
    // The measured folder itself may be reached through a link; nothing below it is.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    const auto mount = folderMount(fd);
    if (!mount) {
        ::close(fd);
        return 0;
    }
    return measureFolder(fd, *mount, stop);
}

CacheEstimate CacheAnalyzer::estimate()
{
    QList<CacheEstimate::Entry> entries;
    QDateTime oldestFigure;
    if (incremental) {
        if (!m_index)
            m_index = std::make_shared<CacheSizeIndex>(stopFlag, watchLimit);
        const std::vector<quint64> sizes = m_index->sizes(directories);
        oldestFigure = m_index->oldestFigure();
        for (qsizetype i = 0; i < directories.size() && !stopped(stopFlag); ++i)
            if (sizes[std::size_t(i)] > 0)
                entries.append({QDir::cleanPath(directories[i]), sizes[std::size_t(i)]});
    } else {
        for (const QString &folder : directories) {
            if (stopped(stopFlag))
                break;
            const quint64 size = directorySize(folder, stopFlag);
            if (size > 0)
                entries.append({QDir::cleanPath(folder), size});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CacheEstimate::Entry &a, const CacheEstimate::Entry &b) { return a.bytes > b.bytes; });
    CacheEstimate estimate;
    for (const auto &entry : entries)
        estimate.totalBytes = saturatingAdd(estimate.totalBytes, entry.bytes);
    if (entries.size() > 8)
        entries.resize(8);
    estimate.entries = std::move(entries);
    // A figure kept from an earlier walk carries the time of that walk.
    estimate.scannedAt = oldestFigure.isValid() ? oldestFigure : WallClock::now();
    estimate.statusText = QStringLiteral("User-cache estimate");
    return estimate;
}

std::expected<CacheCleanResult, QString> CacheAnalyzer::clean()
{
    // A clean always measures again from scratch.
    if (m_index)
        m_index->invalidate();
    CacheCleanResult result;
    const QString home = QDir::cleanPath(homePath);
    const bool homeUsable = !homePath.isEmpty() && QDir::isAbsolutePath(home) && home != u"/";
    for (const QString &given : cleanableDirectories) {
        if (stopped(stopFlag))
            break;
        const QString folder = QDir::cleanPath(given);
        if (!homeUsable || !QDir::isAbsolutePath(folder) || !folder.startsWith(home + u'/')) {
            result.failures.append({given, errnoText(EPERM)});
            continue;
        }
        const auto opened = openBelowHome(home, folder);
        if (!opened) {
            if (opened.error() != ENOENT) // nothing there is no failure
                result.failures.append({given, errnoText(opened.error())});
            continue;
        }
        const int fd = *opened;
        const auto folderMountId = folderMount(fd);
        if (!folderMountId) {
            result.failures.append({given, errnoText(errno)});
            ::close(fd);
            continue;
        }
        const auto names = listNames(fd);
        if (!names) {
            result.failures.append({given, errnoText(names.error())});
            ::close(fd);
            continue;
        }
        for (const std::string &name : *names) {
            if (stopped(stopFlag))
                break;
            const QString itemPath = folder + u'/' + QFile::decodeName(QByteArray::fromStdString(name));
            struct statx st;
            if (const int error = statEntry(fd, name.c_str(), st)) {
                result.failures.append({itemPath, errnoText(error)});
                continue;
            }
            if (mountOf(st) != *folderMountId) {
                result.failures.append({itemPath, errnoText(EXDEV)}); // a mount point: left alone
                continue;
            }
            quint64 size = 0;
            if (S_ISREG(st.stx_mode)) {
                size = st.stx_size;
            } else if (S_ISDIR(st.stx_mode)) {
                const int child = ::openat(fd, name.c_str(), directoryFlags);
                if (child >= 0) {
                    if (folderMount(child) == *folderMountId)
                        size = measureFolder(child, *folderMountId, stopFlag);
                    else
                        ::close(child);
                }
            }
            int error = 0;
            if (S_ISDIR(st.stx_mode))
                error = removeTree(fd, name.c_str(), st, *folderMountId, stopFlag);
            else if (::unlinkat(fd, name.c_str(), 0) != 0)
                error = errno;
            if (error) {
                result.failures.append({itemPath, errnoText(error)});
                continue;
            }
            result.removedBytes = saturatingAdd(result.removedBytes, size);
            ++result.removedItemCount;
        }
        ::close(fd);
    }
    return result;
}
