#pragma once

// Keeps the measured size of every folder below the cache trees and updates only
// what changed, from inotify events read at the start of each measurement. The
// sizes are always the ones a full walk (CacheAnalyzer::directorySize) would give
// now. A tree whose watches cannot all be added is walked in full each time; an
// overflowing event queue makes every tree walk in full once more.

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class CacheSizeIndex
{
public:
    using StopFlag = std::shared_ptr<const std::atomic_bool>;

    explicit CacheSizeIndex(StopFlag stop = {});
    ~CacheSizeIndex();
    CacheSizeIndex(const CacheSizeIndex &) = delete;
    CacheSizeIndex &operator=(const CacheSizeIndex &) = delete;

    // The size of each folder, in order. Reads the pending events (without blocking)
    // and re-measures only the folders they name; trees not asked for are dropped.
    std::vector<quint64> sizes(const QStringList &folders);

    // Forgets every measurement: the next call walks every tree in full.
    void invalidate();

    // Test hooks: act as if the kernel's event queue overflowed, and refuse more
    // than `limit` watches in all (as a full max_user_watches would); -1 lifts it.
    void simulateOverflow();
    void setWatchLimit(int limit);

    struct Counters
    {
        int fullWalks = 0;       // trees measured from scratch (watched or not)
        int unwatchedWalks = 0;  // of those, walks of trees without watches
        int folderRescans = 0;   // single folders listed again after an event
        int watches = 0;         // watches held now
    };
    Counters counters() const;

    // How long a tree whose watches could not all be added waits before trying again.
    static constexpr std::chrono::seconds watchRetryDelay{600};

private:
    struct Node;
    struct Tree;
    struct Private;
    std::unique_ptr<Private> d;
};
