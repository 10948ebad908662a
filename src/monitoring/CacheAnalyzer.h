#pragma once

// Measures the user's cache and developer-tool folders and empties the cleanable ones.

#include "monitoring/MonitoringServices.h"
#include "system/files/FolderPlace.h"

#include <QDir>
#include <QStringList>

#include <atomic>
#include <memory>

class CacheSizeIndex;

class CacheAnalyzer : public CacheAnalyzing
{
public:
    // Checked between entries by walks and removals, so a quit can interrupt them.
    using StopFlag = std::shared_ptr<const std::atomic_bool>;

    // Fixed folders below `home`, never taken from the environment, in measuring order:
    // .cache, .local/state, .gradle/caches, .m2/repository, .npm/_cacache.
    static QStringList defaultDirectories(const QString &home);
    static QStringList defaultDirectories() { return defaultDirectories(QDir::homePath()); }
    // The folders whose contents a clean removes: .cache, .gradle/caches, .npm/_cacache.
    static QStringList defaultCleanableDirectories(const QString &home);
    static QStringList defaultCleanableDirectories() { return defaultCleanableDirectories(QDir::homePath()); }

    explicit CacheAnalyzer(QStringList directories = defaultDirectories(),
                           QStringList cleanableDirectories = defaultCleanableDirectories(),
                           QString homePath = QDir::homePath(), StopFlag stopFlag = {});

    // The sum of the logical sizes of the non-hidden regular files below `path`. Hidden
    // entries (and everything below a hidden folder), symbolic links below the folder
    // (never followed) and special files add nothing; an unreadable subfolder is skipped,
    // and so is a mount point below the folder. A missing folder measures 0.
    static quint64 directorySize(const QString &path, const StopFlag &stop = {});

    // Folders of size 0 give no entry; largest first (stable), at most 8 entries, the
    // total counts every folder. The sizes are those of a full walk now; with
    // `incremental` on, only what changed since the previous estimate is measured,
    // and where the index lacks watches a part may show its last walk's figure
    // (`scannedAt` is then the oldest such walk's time).
    CacheEstimate estimate() override;

    // Removes the contents of every cleanable folder (hidden items too); the folders
    // themselves stay. Refuses a folder that is not strictly below a home other than "/"
    // or whose path below the home passes a symbolic link; never follows a link (a link
    // is removed as a link) and never enters a mount point (a bind mount included). Every error
    // becomes a failure in the result; this never fails as a whole. The next
    // estimate measures every folder in full.
    std::expected<CacheCleanResult, QString> clean() override;

    // The kept folder sizes behind the estimate (made by the first estimate).
    CacheSizeIndex *sizeIndex() const { return m_index.get(); }

    QStringList directories;
    QStringList cleanableDirectories;
    QString homePath;
    StopFlag stopFlag;
    // Keep folder sizes between estimates and follow changes through inotify
    // watches; off, every estimate walks every folder in full.
    bool incremental = true;
    // The most inotify watches the kept sizes may use (-1: only the index's own
    // limits, CacheSizeIndex::fairWatchShare and TAMBREL_INOTIFY_WATCH_LIMIT).
    // Read when the first estimate builds the index.
    int watchLimit = -1;

private:
    std::shared_ptr<CacheSizeIndex> m_index;
};
