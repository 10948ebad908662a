#pragma once

// Small helpers shared by the /proc and sysfs readers.

#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <mutex>
#include <optional>

namespace SystemFiles {

// The absolute path of `relative` (no leading "/") below `root` ("/" for the live system).
QString pathBelow(const QString &root, const QString &relative);

// The whole content of a small file (proc and sysfs files report a size of 0, so this
// reads until the end); absent when it cannot be opened or read, or exceeds `limit` bytes.
std::optional<QByteArray> readSmallFile(const QString &path, qsizetype limit = 4 * 1024 * 1024);

// A small file of /proc or sysfs read again and again, kept open between reads: each
// read takes the whole content from offset 0, which the kernel produces anew, so a
// read costs one system call. A file on any other file system (a fixture tree) is
// opened afresh for every read, so that one replaced between two reads is seen. A
// kept file that fails (its device went) is opened again once before the read fails.
// Reads may come from any thread.
class KeptFile
{
public:
    explicit KeptFile(QString path, qsizetype limit = 4 * 1024 * 1024);
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;

    // The whole content, as readSmallFile gives it.
    std::optional<QByteArray> read();

private:
    std::optional<QByteArray> readKept();

    const QString m_path;
    const QByteArray m_native;
    const qsizetype m_limit;
    std::mutex m_lock;
    UniqueFd m_fd; // open on proc and sysfs only
    qsizetype m_capacity = 16384; // grows to hold the largest content seen
};

// A plain decimal count without sign; absent on anything else or on overflow.
std::optional<quint64> parseUnsigned(QByteArrayView token);
// A decimal integer with an optional leading "-"; absent on anything else or on overflow.
std::optional<qint64> parseSigned(QByteArrayView token);

} // namespace SystemFiles
