/*
 * Builds the journal's checked lines and reads them back: `fnv1a` hashes a line's body,
 * `checkedLine` appends that hash in hexadecimal and a newline, and `checkedBody` splits it off
 * again and rejects lines whose hash does not match. `fileMarkOf` names a fold's new file by
 * inode, size and a hash of its tail, and `foldLine` writes that mark as an "f" line.
 */
#include "monitoring/history/JournalFormat.h"

#include "monitoring/history/RecordJson.h"
#include "system/files/PosixFiles.h"
#include "system/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryDetail {

quint32 fnv1a(const char *b, std::size_t n)
{
    // The standard 32-bit FNV-1a offset basis; each byte is XORed in, then multiplied by the FNV
    // prime.
    quint32 h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= quint8(b[i]);
        h *= 16777619u;
    }
    return h;
}

std::optional<std::string_view> checkedBody(std::string_view line)
{
    const std::size_t lastSpace = line.rfind(' ');
    // A line with no space, or a space at its start, has no body and no check to test.
    if (lastSpace == std::string_view::npos || lastSpace == 0)
        return std::nullopt;
    quint32 check = 0;
    const std::string_view checkText = line.substr(lastSpace + 1);
    const auto cr = std::from_chars(checkText.data(), checkText.data() + checkText.size(), check, 16);
    // The check must use up the whole last word, so trailing bytes after the hexadecimal make the
    // line fail.
    if (cr.ec != std::errc() || cr.ptr != checkText.data() + checkText.size() || check != fnv1a(line.data(), lastSpace))
        return std::nullopt;
    return line.substr(0, lastSpace);
}

QByteArray checkedLine(QByteArray body)
{
    const quint32 h = fnv1a(body.constData(), std::size_t(body.size()));
    body += ' ';
    body += QByteArray::number(h, 16);
    body += '\n';
    return body;
}

std::optional<FileMark> fileMarkOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const qint64 size = qint64(st.st_size);
    // Only the last min(size, markTailBytes) bytes are hashed: a 100-byte file hashes all 100 from
    // offset 0, and an empty one hashes nothing.
    QByteArray tail(qsizetype(std::min<qint64>(size, markTailBytes)), Qt::Uninitialized);
    if (!PosixFiles::preadFully(fd, tail.data(), std::size_t(tail.size()), size - tail.size()))
        return std::nullopt;
    return FileMark{quint64(st.st_ino), size, fnv1a(tail.constData(), std::size_t(tail.size()))};
}

std::optional<FileMark> fileMarkAt(const QByteArray &path)
{
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO from blocking the open;
    // fileMarkOf then refuses anything that is not regular.
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    return fileMarkOf(fd.get());
}

QByteArray foldLine(const FileMark &mark, qint64 from)
{
    QByteArray body("f ");
    appendCount(body, mark.ino);
    body += ' ';
    body += QByteArray::number(mark.size);
    body += ' ';
    body += QByteArray::number(mark.tail, 16);
    body += ' ';
    body += QByteArray::number(from);
    return checkedLine(std::move(body));
}

namespace {
void appendNumber(QByteArray &out, qint64 v)
{
    // 24 bytes hold any qint64 in decimal, sign included (at most 20 characters).
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr - b);
}
} // namespace

void appendJournalCounts(QByteArray &out, qint64 ms, qint64 cutoff, const quint64 *counts, std::size_t n)
{
    appendNumber(out, ms), out += ' ', appendNumber(out, cutoff);
    for (std::size_t i = 0; i < n; ++i)
        out += ' ', appendCount(out, counts[i]);
}

} // namespace HistoryDetail
