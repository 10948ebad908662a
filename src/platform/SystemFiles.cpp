/*
 * Helpers that build a path below a root directory, read a whole small file under a byte cap, and
 * parse decimal tokens strictly. Each of them returns an empty optional rather than a partial
 * value when its input does not fit.
 */
#include "platform/SystemFiles.h"

#include "platform/BoundedRead.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace SystemFiles {

QString pathBelow(const QString &root, const QString &relative)
{
    // An empty root stands for "/". For example, root "/tmp/sys" with "proc/stat" gives
    // "/tmp/sys/proc/stat".
    QString base = root.isEmpty() ? QStringLiteral("/") : root;
    if (!base.endsWith(u'/'))
        base += u'/';
    return base + relative;
}

std::optional<QByteArray> readSmallFile(const QString &path, qsizetype limit)
{
    auto content = BoundedRead::readFile(path, limit, BoundedRead::SizeCheck::UntilEnd);
    if (!content)
        return std::nullopt;
    return std::move(*content);
}

std::optional<quint64> parseUnsigned(QByteArrayView token)
{
    // Only a digit may open the token, so a sign or leading whitespace is refused before any
    // parsing.
    if (token.isEmpty() || token.front() < '0' || token.front() > '9')
        return std::nullopt;
    quint64 value = 0;
    const char *end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // Requiring ptr == end refuses trailing bytes such as "12\n". An errc result covers overflow
    // past 64 bits.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<qint64> parseSigned(QByteArrayView token)
{
    if (token.isEmpty())
        return std::nullopt;
    const char first = token.front();
    // A single leading '-' is the one non-digit allowed to open the token.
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
