#pragma once

// Keeps the measured size of every folder below the cache trees and updates only
// what changed, from inotify events read at the start of each measurement. With
// watches for every folder the sizes are always the ones a full walk
// (CacheAnalyzer::directorySize) would give now. The index holds at most its share
// of the user's watches; a folder it cannot watch is a part, measured by walks: a
// part that took T to walk is walked again no sooner than 50 T later, and all walks
// together take a small, bounded share of the thread, spread over measurements.
// Meanwhile a part shows the figure of its last walk. After an overflowing event
// queue every watched folder is listed again, on the same budget, and so after a
// mount made or removed at, below or above a tree (one elsewhere changes nothing).
// No walk enters a mount point.

#include "monitoring/CacheSizeCounters.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

struct CacheSizeTree;

class CacheSizeIndex
{
public:
    using StopFlag = std::shared_ptr<const std::atomic_bool>;

    // `watchLimit`: the most watches to hold (-1: no limit of its own). Never more than
    // fairWatchShare(), nor than TAMBREL_INOTIFY_WATCH_LIMIT when the environment
    // sets it (read once per process).
    explicit CacheSizeIndex(StopFlag stop = {}, int watchLimit = -1);
    ~CacheSizeIndex();
    CacheSizeIndex(const CacheSizeIndex &) = delete;
    CacheSizeIndex &operator=(const CacheSizeIndex &) = delete;

    // The size of each folder, in order. Reads the pending events (without blocking)
    // and re-measures only the folders they name; trees not asked for are dropped.
    std::vector<quint64> sizes(const QStringList &folders);

    // Forgets every measurement: the next call walks every tree in full.
    void invalidate();

    // When the last sizes() shows a figure older than that call (a part's last walk,
    // or the time before an overflow not yet made good): the oldest such time.
    // Otherwise invalid: every figure is current.
    QDateTime oldestFigure() const;

    // A quarter of the user's inotify watches (max_user_watches).
    static int fairWatchShare();
    // As the constructor's `watchLimit`; watches already held stay.
    void setWatchLimit(int limit);

    // Test hooks: act as if the kernel's event queue overflowed; move the index's
    // clock ahead.
    void simulateOverflow();
    void advanceClock(std::chrono::steady_clock::duration by);

    using Counters = CacheSizeCounters;
    Counters counters() const;

private:
    std::unique_ptr<CacheSizeTree> d;
};
