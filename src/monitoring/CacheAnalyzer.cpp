#include "monitoring/CacheAnalyzer.h"

#include "monitoring/CacheSizeIndex.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

QString errnoText(int error) { return QString::fromStdString(std::error_code(error, std::generic_category()).message()); }

bool stopped(const CacheAnalyzer::StopFlag &stop) { return stop && stop->load(std::memory_order_relaxed); }

quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 sum = a + b;
    return sum < a ? ~quint64(0) : sum;
}

// Measures one open folder: the non-hidden regular files below it. Takes `fd`.
quint64 measureFolder(int fd, const CacheAnalyzer::StopFlag &stop)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    const int dfd = ::dirfd(dir);
    quint64 sum = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (stopped(stop))
            break;
        const char *name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden, and "." and ".."
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_REG) {
            struct stat st;
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                sum = saturatingAdd(sum, st.st_size > 0 ? quint64(st.st_size) : 0);
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                continue;
            type = DT_DIR;
        }
        if (type != DT_DIR)
            continue; // links, pipes, sockets, devices
        const int child = ::openat(dfd, name, directoryFlags);
        if (child < 0)
            continue; // unreadable (or swapped for a link meanwhile): skipped
        sum = saturatingAdd(sum, measureFolder(child, stop));
    }
    ::closedir(dir);
    return sum;
}

// The names in an open folder, "." and ".." left out; takes a duplicate of `fd`.
std::expected<std::vector<std::string>, int> listNames(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(errno);
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return std::unexpected(error);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            ::closedir(dir);
            if (error)
                return std::unexpected(error);
            return names;
        }
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.emplace_back(n);
    }
}

// Removes the folder `name` in `parent` with everything below it, staying on `device`
// and never following a link. Returns 0 or the first error met; goes on past errors
// so that as much as possible is removed.
int removeTree(int parent, const char *name, const struct stat &expected, dev_t device,
               const CacheAnalyzer::StopFlag &stop)
{
    const int fd = ::openat(parent, name, directoryFlags);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (st.st_dev != device) {
        ::close(fd);
        return EXDEV;
    }
    if (st.st_ino != expected.st_ino || st.st_dev != expected.st_dev) {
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
            struct stat cst;
            int error = 0;
            if (::fstatat(fd, child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0)
                error = errno;
            else if (S_ISDIR(cst.st_mode))
                error = cst.st_dev != device ? EXDEV : removeTree(fd, child.c_str(), cst, device, stop);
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
    : directories(std::move(directories)),
      cleanableDirectories(std::move(cleanableDirectories)),
      homePath(std::move(homePath)),
      stopFlag(std::move(stopFlag))
{
}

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
    return measureFolder(fd, stop);
}

CacheEstimate CacheAnalyzer::estimate()
{
    QList<CacheEstimate::Entry> entries;
    if (incremental) {
        if (!m_index)
            m_index = std::make_shared<CacheSizeIndex>(stopFlag);
        const std::vector<quint64> sizes = m_index->sizes(directories);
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
    estimate.scannedAt = QDateTime::currentDateTimeUtc();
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
        struct stat folderStat;
        if (::fstat(fd, &folderStat) != 0) {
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
            struct stat st;
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                result.failures.append({itemPath, errnoText(errno)});
                continue;
            }
            quint64 size = 0;
            if (S_ISREG(st.st_mode)) {
                size = st.st_size > 0 ? quint64(st.st_size) : 0;
            } else if (S_ISDIR(st.st_mode)) {
                const int child = ::openat(fd, name.c_str(), directoryFlags);
                if (child >= 0)
                    size = measureFolder(child, stopFlag);
            }
            int error = 0;
            if (st.st_dev != folderStat.st_dev)
                error = EXDEV;
            else if (S_ISDIR(st.st_mode))
                error = removeTree(fd, name.c_str(), st, folderStat.st_dev, stopFlag);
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
