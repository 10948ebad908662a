#pragma once

// A file's new content written beside it and put in its place by rename: a reader
// sees the old file or the whole new one, and a link at the target is replaced,
// never written through (QSaveFile writes through it). Unnamed (O_TMPFILE) where the
// file system allows it, so that a crash leaves nothing behind; otherwise named
// ".<name>.new-<pid>-<n>" beside the target until the rename.

#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <QtGlobal>

#include <expected>
#include <string>
#include <utility>

class AtomicFile
{
public:
    explicit AtomicFile(QString target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // The new file, with the mode the target has now (a new file's otherwise).
    std::expected<void, QString> open();
    bool write(const QByteArray &data);
    // Back to an empty file.
    bool restart();
    // Synced to the disk; the identity (device, inode) the file will have at the target.
    std::expected<std::pair<quint64, quint64>, QString> finish();
    // Puts the file in the target's place.
    std::expected<void, QString> commit();
    // Drops the new file; the target stays as it is.
    void cancel();

private:
    QString m_target;
    std::string m_named;
    UniqueFd m_fd;
};
