#pragma once

// The history files on the disk: opened without following a link or waiting, read,
// written in full, replaced atomically.

#include "monitoring/MonitoringServices.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryDetail {

QString errnoText(int error);

} // namespace HistoryDetail

namespace SnapshotHistory {

using namespace HistoryDetail;

// What stands at a history path, opened without waiting and without following a link.
struct Opened
{
    enum class What { absent, link, file } what = What::absent;
    int fd = -1;
    struct stat st{};
};

std::expected<Opened, QString> openHistory(const QString &path);
std::expected<QByteArray, QString> readAllFrom(int fd);
ServiceResult makeFolder(const QString &storagePath);
bool writeFully(int fd, const char *data, std::size_t size);

// A new file beside the target, written in blocks and put in the target's place by
// rename: a reader sees the old file or the whole new one, and a link at the target
// is replaced, never written through. Unnamed (O_TMPFILE) where the file system
// allows it, so that a crash leaves nothing behind.
class AtomicFile
{
public:
    explicit AtomicFile(QString target) : m_target(std::move(target)) {}
    ~AtomicFile() { cancel(); }

    ServiceResult open()
    {
        const QByteArray native = QFile::encodeName(m_target);
        const std::string folder = std::filesystem::path(native.toStdString()).parent_path().string();
        const std::string dir = folder.empty() ? std::string(".") : folder;
        // The mode the file has now, or what a new file would get.
        struct stat st;
        const bool existing = ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
        // An unnamed file is given its name through /proc at commit.
        if (::access("/proc/self/fd", X_OK) == 0)
            m_fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            static std::atomic<unsigned> serial{0};
            const std::string base = std::filesystem::path(native.toStdString()).filename().string();
            for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
                m_named = dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
                m_fd = ::open(m_named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
                if (m_fd < 0 && errno != EEXIST)
                    break;
            }
            if (m_fd < 0) {
                m_named.clear();
                return std::unexpected(errnoText(errno));
            }
        }
        if (existing)
            (void)::fchmod(m_fd, st.st_mode & 07777);
        return {};
    }
    bool write(const QByteArray &data) { return writeFully(m_fd, data.constData(), std::size_t(data.size())); }
    // Back to an empty file.
    bool restart() { return ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0; }
    // Synced to the disk; the identity the file will have at the target.
    std::expected<std::pair<quint64, quint64>, QString> finish()
    {
        if (::fdatasync(m_fd) != 0)
            return std::unexpected(errnoText(errno));
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return std::unexpected(errnoText(errno));
        return std::pair<quint64, quint64>{quint64(st.st_dev), quint64(st.st_ino)};
    }
    ServiceResult commit()
    {
        const QByteArray target = QFile::encodeName(m_target);
        if (m_named.empty()) {
            const std::string folder = std::filesystem::path(target.toStdString()).parent_path().string();
            const std::string dir = folder.empty() ? std::string(".") : folder;
            const std::string base = std::filesystem::path(target.toStdString()).filename().string();
            const std::string proc = "/proc/self/fd/" + std::to_string(m_fd);
            static std::atomic<unsigned> serial{0};
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string name = dir + "/." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    m_named = name;
                    break;
                }
                if (errno != EEXIST)
                    return std::unexpected(errnoText(errno));
            }
            if (m_named.empty())
                return std::unexpected(errnoText(EEXIST));
        }
        if (::rename(m_named.c_str(), target.constData()) != 0)
            return std::unexpected(errnoText(errno));
        m_named.clear();
        ::close(m_fd);
        m_fd = -1;
        return {};
    }
    void cancel()
    {
        if (!m_named.empty())
            ::unlink(m_named.c_str());
        m_named.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_target;
    std::string m_named;
    int m_fd = -1;
};

struct Identity
{
    bool exists = false;
    quint64 dev = 0, ino = 0, size = 0;
    qint64 mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const struct stat &st);
Identity identityAt(const QString &path);

} // namespace SnapshotHistory
