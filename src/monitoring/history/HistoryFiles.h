#pragma once

// The history files on the disk: opened without following a link or waiting, read,
// what their first bytes tell, and the identity of what stands at a path.

#include "monitoring/MonitoringServices.h"
#include "monitoring/history/CanonicalReader.h"
#include "system/files/AtomicFile.h"
#include "system/files/PosixFiles.h"
#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HistoryDetail {

using PosixFiles::errnoText;

} // namespace HistoryDetail

namespace SnapshotHistory {

using namespace HistoryDetail;

// What stands at a history path, opened without waiting and without following a link.
struct Opened
{
    enum class What { absent, link, file } what = What::absent;
    UniqueFd fd;
    struct stat st
    {
    };
};

// The largest history file read. 30 days of one-second records come to 240 to 350 MB;
// a larger file is none the stores wrote (a runaway or damaged one), and reading it
// would hold the refresh queue and its memory for as long as it takes.
inline constexpr qint64 largestHistoryBytes = qint64(1) << 30;

// A regular file larger than largestHistoryBytes is moved aside unread, as an
// oversized journal is, and reads as absent, so that a new file begins.
std::expected<Opened, QString> openHistory(const QString &path);
std::expected<QByteArray, QString> readAllFrom(int fd);
ServiceResult makeFolder(const QString &storagePath);
using PosixFiles::preadSome;
using PosixFiles::readSome;
using PosixFiles::writeFully;

struct Identity
{
    bool exists = false;
    quint64 dev = 0, ino = 0, size = 0;
    qint64 mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Identity &) const = default;
};

// What the first bytes of a history file tell, the rest unread: the writer's own form
// up to its first record; another text that may still be a JSON array of records, for
// the strict reader to judge; or a text that no reader takes (empty, blank, or not
// beginning as an array).
enum class Head { ours, otherForm, notHistory };

template <typename Record>
Head headOf(int fd, qint64 size)
{
    QByteArray head(qsizetype(std::min<qint64>(size, 64 << 10)), Qt::Uninitialized);
    const ssize_t n = head.isEmpty() ? 0 : preadSome(fd, head.data(), std::size_t(head.size()), 0);
    if (n < 0)
        return Head::otherForm; // judged when it is read in full
    head.resize(n);
    qsizetype first = 0;
    while (first < head.size()
           && (head[first] == ' ' || head[first] == '\t' || head[first] == '\n' || head[first] == '\r'))
        ++first;
    if (first == head.size())
        return n >= size ? Head::notHistory : Head::otherForm;
    if (head[first] != '[')
        return Head::notHistory;
    HistoryDetail::CanonicalChunks<Record> reader;
    for (qsizetype from = 0, nl; (nl = head.indexOf('\n', from)) >= 0; from = nl + 1) {
        switch (reader.line(head.constData() + from, head.constData() + nl)) {
        case HistoryDetail::CanonicalChunks<Record>::Step::more: continue;
        case HistoryDetail::CanonicalChunks<Record>::Step::record: return Head::ours;
        case HistoryDetail::CanonicalChunks<Record>::Step::bad: return Head::otherForm;
        }
    }
    return Head::otherForm;
}

// Commits the folder's entries (a file made, renamed or moved aside in it) to the disk.
bool syncFolder(const QString &folder);

Identity identityOf(const struct stat &st);
Identity identityAt(const QString &path);

} // namespace SnapshotHistory
