/*
 * Helpers for /proc and sysfs files: joining paths, reading a small file whole, keeping a file
 * open for repeated reads, and strict decimal parsing. KeptFile::read opens the file and checks
 * with fstatfs that it lies on proc or sysfs. Only then does it keep the descriptor, so that later
 * calls go through readKept's positioned reads from offset 0. Any other file is read afresh with
 * readSmallFile on every call. m_lock serialises read, which guards m_fd and m_capacity for
 * readKept.
 */
#include "system/readers/SystemFiles.h"

#include "system/files/BoundedRead.h"
#include "system/files/PosixFiles.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace SystemFiles {

QString pathBelow(const QString &root, const QString &relative)
{
    // An empty root counts as "/". For example, root "/tmp/t" and "proc/stat" give
    // "/tmp/t/proc/stat".
    QString base = root.isEmpty() ? QStringLiteral("/") : root;
    if (!base.endsWith(u'/'))
        base += u'/';
    return base + relative;
}

std::optional<QByteArray> readSmallFile(const QString &path, qsizetype limit)
{
    return BoundedRead::readFile(path, limit, BoundedRead::SizeCheck::UntilEnd);
}

KeptFile::KeptFile(QString path, qsizetype limit)
    : m_path(std::move(path)), m_native(QFile::encodeName(m_path)), m_limit(limit)
{}

// The content from offset 0. The kernel's generated files fill each read as far as
// the content goes, so a read that leaves room is the end.
std::optional<QByteArray> KeptFile::readKept()
{
    // The buffer never exceeds limit + 1 bytes, so content longer than the limit is seen as too
    // large instead of being cut silently.
    QByteArray content(std::min(m_capacity, m_limit + 1), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        const ssize_t n =
            PosixFiles::preadSome(m_fd.get(), content.data() + filled, std::size_t(content.size() - filled), filled);
        if (n < 0)
            return std::nullopt;
        filled += n;
        if (filled > m_limit)
            return std::nullopt;
        // A read that leaves room, or returns nothing, ends the loop. A full buffer doubles
        // instead, for example from 16384 to 32768 capped at limit + 1, and m_capacity keeps that
        // size for later calls.
        if (n == 0 || filled < content.size())
            break;
        m_capacity = std::min(content.size() * 2, m_limit + 1);
        content.resize(m_capacity);
    }
    content.truncate(filled);
    return content;
}

std::optional<QByteArray> KeptFile::read()
{
    const std::lock_guard lock(m_lock);
    if (m_fd) {
        if (auto content = readKept())
            return content;
        m_fd.reset(); // its device went: opened again below
    }
    UniqueFd fd(::open(m_native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct statfs fs;
    // Off proc and sysfs, the new descriptor is closed at return and nothing is kept.
    if (::fstatfs(fd.get(), &fs) != 0 || (fs.f_type != PROC_SUPER_MAGIC && fs.f_type != SYSFS_MAGIC)) {
        return readSmallFile(m_path, m_limit);
    }
    m_fd = std::move(fd);
    auto content = readKept();
    // A failing first read drops the descriptor, so the next call opens the file again.
    if (!content)
        m_fd.reset();
    return content;
}

std::optional<quint64> parseUnsigned(QByteArrayView token)
{
    // The first-character check and the end-pointer check together require every character to be a
    // digit: "12kB" stops at 'k' and is absent. Overflow makes from_chars report an error.
    if (token.isEmpty() || token.front() < '0' || token.front() > '9')
        return std::nullopt;
    quint64 value = 0;
    const char *end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<qint64> parseSigned(QByteArrayView token)
{
    if (token.isEmpty())
        return std::nullopt;
    const char first = token.front();
    // A leading '+' or any whitespace is rejected; only '-' or a digit may come first.
    if (first != '-' && (first < '0' || first > '9'))
        return std::nullopt;
    qint64 value = 0;
    const char *end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace SystemFiles
