#include "monitoring/CacheAnalyzer.h"

#include "monitoring/CacheSizeIndex.h"
#include "system/WallClock.h"
#include "system/files/DirectoryReader.h"
#include "system/files/FolderStack.h"
#include "system/files/OpenBeneath.h"
#include "system/files/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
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
// entering a mount point. However deep it goes, a few folders are open at a time.
quint64 measureFolder(UniqueFd fd, const FolderPlace &place, const CacheAnalyzer::StopFlag &stop)
{
    FolderStack folders;
    if (!folders.push(std::move(fd), {}, place))
        return 0;
    quint64 sum = 0;
    while (!folders.empty()) {
        if (stopped(stop))
            break;
        const auto entry = folders.next();
        if (!entry) {
            folders.pop();
            continue;
        }
        const char *name = entry->name;
        if (name[0] == '.')
            continue; // hidden
        const DirectoryReader::Kind kind = folders.kindOf(*entry);
        if (kind.what == DirectoryReader::Kind::File) {
            sum = saturatingAdd(sum, kind.size > 0 ? quint64(kind.size) : 0);
            continue;
        }
        if (kind.what != DirectoryReader::Kind::Folder)
            continue; // links, pipes, sockets, devices
        UniqueFd child(folders.openFolder(name));
        if (!child)
            continue; // unreadable (or swapped for a link meanwhile): skipped
        const auto childPlace = FolderPlace::of(child.get());
        if (!childPlace || childPlace->mount != place.mount)
            continue; // a mount point: what is mounted there is not this folder's
        folders.push(std::move(child), name, *childPlace); // an unreadable one adds nothing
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
// error met; goes on past errors so that as much as possible is removed. However
// deep it goes, a few folders are open at a time.
int removeTree(int parent, const char *name, const struct statx &expected, quint64 mount,
               const CacheAnalyzer::StopFlag &stop)
{
    // The folders being emptied, from `name` down: each one's names, listed before
    // anything in it is removed, and its first error.
    struct Level
    {
        std::string name;
        std::vector<std::string> names;
        std::size_t next = 0;
        int first = 0;
    };
    std::vector<Level> levels;
    FolderStack folders;
    // Opens the folder `child` of `at` and goes down into it; 0 or the error.
    const auto enter = [&](int at, const char *child, const struct statx &was) -> int {
        UniqueFd fd(::openat(at, child, directoryFlags));
        if (!fd)
            return errno;
        struct statx st;
        if (const int error = statEntry(fd.get(), "", st))
            return error;
        if (mountOf(st) != mount)
            return EXDEV;
        if (st.stx_ino != was.stx_ino || st.stx_dev_major != was.stx_dev_major || st.stx_dev_minor != was.stx_dev_minor)
            return EAGAIN; // replaced while being removed
        const auto place = FolderPlace::of(fd.get());
        if (!place)
            return errno;
        Level level{child, {}, 0, 0};
        const auto names = listNames(fd.get());
        if (names)
            level.names = std::move(*names);
        else
            level.first = names.error();
        folders.push(std::move(fd), child, *place, false);
        levels.push_back(std::move(level));
        return 0;
    };
    if (const int error = enter(parent, name, expected))
        return error;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (folders.lost()) {
            level.first = level.first ? level.first : EAGAIN; // replaced while being removed
            level.next = level.names.size();
        }
        if (level.next < level.names.size()) {
            if (stopped(stop)) {
                level.first = level.first ? level.first : ECANCELED;
                level.next = level.names.size();
                continue;
            }
            const std::string &child = level.names[level.next++];
            const int fd = folders.fd();
            struct statx cst;
            int error = statEntry(fd, child.c_str(), cst);
            if (!error) {
                if (mountOf(cst) != mount)
                    error = EXDEV; // a mount point (a folder or a file mounted over)
                else if (S_ISDIR(cst.stx_mode))
                    error = enter(fd, child.c_str(), cst); // on success, its contents come next
                else if (::unlinkat(fd, child.c_str(), 0) != 0)
                    error = errno;
            }
            if (error && !level.first)
                level.first = error;
            continue;
        }
        // Emptied (as far as it goes): the folder itself goes from the one above.
        int error = level.first;
        const std::string done = std::move(level.name);
        levels.pop_back();
        folders.pop();
        if (!error) {
            if (levels.empty())
                error = ::unlinkat(parent, done.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
            else if (folders.lost())
                error = EAGAIN;
            else
                error = ::unlinkat(folders.fd(), done.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        }
        if (levels.empty())
            return error;
        if (error && !levels.back().first)
            levels.back().first = error;
    }
    return 0;
}

// Opens `folder` by walking down from `home` without following a link below the
// home. Returns the descriptor or the error.
std::expected<UniqueFd, int> openBelowHome(const QString &home, const QString &folder)
{
    const UniqueFd homeFd(::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd)
        return std::unexpected(errno);
    UniqueFd fd =
        openBeneath(homeFd.get(), QFile::encodeName(folder.mid(home.size() + 1)).toStdString(), directoryFlags);
    if (!fd)
        return std::unexpected(errno);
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
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return 0;
    const auto place = FolderPlace::of(fd.get());
    if (!place)
        return 0;
    return measureFolder(std::move(fd), *place, stop);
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
        const UniqueFd &folderFd = *opened;
        const int fd = folderFd.get();
        const auto folderMountId = folderMount(fd);
        if (!folderMountId) {
            result.failures.append({given, errnoText(errno)});
            continue;
        }
        const auto names = listNames(fd);
        if (!names) {
            result.failures.append({given, errnoText(names.error())});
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
                UniqueFd child(::openat(fd, name.c_str(), directoryFlags));
                const auto place = child ? FolderPlace::of(child.get()) : std::nullopt;
                if (place && place->mount == *folderMountId)
                    size = measureFolder(std::move(child), *place, stopFlag);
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
    }
    return result;
}
