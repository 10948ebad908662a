/*
 * Keeps per-folder sizes by handing all work to the CacheSizeTree held in `d`. Each sizes() call
 * is one measurement: it keeps the trees asked for, reads pending inotify events, relists after an
 * overflow or mount change, applies the events, rebuilds flagged trees, walks due parts, and
 * records the oldest figure shown. The watch limit is set before the constructor opens the queue,
 * and invalidate() reopens it to drop every measurement.
 */
#include "monitoring/CacheSizeIndex.h"

#include "monitoring/CacheSizeTree.h"
#include "system/WallClock.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace {

using Wide = CacheSizeTree::Wide;
using Clock = CacheSizeTree::Clock;

// Clamps instead of wrapping, so a total of 2^64 reports 2^64-1.
quint64 saturated(Wide v)
{
    return v > Wide(~quint64(0)) ? ~quint64(0) : quint64(v);
}

bool stopped(const CacheSizeIndex::StopFlag &stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace

CacheSizeIndex::CacheSizeIndex(StopFlag stop, int watchLimit) : d(std::make_unique<CacheSizeTree>())
{
    d->stop = std::move(stop);
    setWatchLimit(watchLimit);
    d->openQueue();
}

CacheSizeIndex::~CacheSizeIndex() = default;

std::vector<quint64> CacheSizeIndex::sizes(const QStringList &folders)
{
    // Keep the trees asked for, in the order asked.
    std::vector<std::unique_ptr<CacheSizeTree::Tree>> trees;
    // Matching is by exact path; the `t &&` test skips trees already moved out, so a folder listed
    // twice gets a second, fresh tree.
    for (const QString &folder : folders) {
        auto same =
            std::find_if(d->trees.begin(), d->trees.end(), [&](const auto &t) { return t && t->path == folder; });
        if (same != d->trees.end()) {
            trees.push_back(std::move(*same));
        } else {
            auto tree = std::make_unique<CacheSizeTree::Tree>();
            tree->path = folder;
            tree->native = QFile::encodeName(folder);
            trees.push_back(std::move(tree));
        }
    }
    // Only trees not asked for are still here; their nodes and watches are released.
    for (auto &old : d->trees)
        if (old && old->root)
            d->forget(old->root.get(), true);
    d->trees = std::move(trees);
    d->graveyard.clear();
    const qint64 startedMs = WallClock::nowMilliseconds();
    // Parts whose walkedIn equals this number were walked in this call and count as current below.
    ++d->measurement;

    if (d->mountsChanged())
        d->missedEvents(); // listing every watched folder again finds what a mount hid or uncovered
    d->readEvents();
    const Clock::time_point started = d->now();
    // The time spent relisting schedules the next overflow relist, keeping such relists on the
    // walk budget.
    const bool relisting = d->relistAfterOverflow(started);
    for (auto &tree : d->trees)
        d->checkRoot(*tree);
    d->applyEvents();
    if (relisting) {
        const Clock::duration cost = d->now() - started;
        d->overflowDueAt = CacheWalkBudget::nextDue(d->now(), cost);
    }

    std::vector<quint64> result;
    result.reserve(d->trees.size());
    // A stopped call leaves `rebuild` set, so the tree is built on a later call and reports 0 now.
    for (auto &tree : d->trees)
        if (!stopped(d->stop) && !tree->path.isEmpty() && tree->rebuild)
            d->buildTree(*tree);
    d->walkParts();
    for (auto &tree : d->trees)
        result.push_back(tree->root && !tree->path.isEmpty() && !stopped(d->stop) ? saturated(tree->root->total) : 0);

    // The oldest figure shown: a part's last walk, or the last measurement before an
    // overflow not yet made good.
    qint64 oldest = d->overflowPending ? std::max<qint64>(1, d->overflowStaleSinceMs) : 0;
    for (const CacheSizeTree::Node *part : d->parts)
        if (part->walkedIn != d->measurement && (!oldest || part->scannedAtMs < oldest))
            oldest = std::max<qint64>(1, part->scannedAtMs);
    d->oldestFigureMs = oldest;
    d->lastMeasurementMs = startedMs;
    d->graveyard.clear();
    return result;
}

QDateTime CacheSizeIndex::oldestFigure() const
{
    return d->oldestFigureMs ? QDateTime::fromMSecsSinceEpoch(d->oldestFigureMs, Qt::UTC) : QDateTime();
}

void CacheSizeIndex::invalidate()
{
    // Reopening the queue clears dirty folders and parts and marks every tree for a full rebuild.
    d->openQueue();
}

void CacheSizeIndex::simulateOverflow()
{
    d->missedEvents();
}

int CacheSizeIndex::fairWatchShare()
{
    return InotifyQueue::fairShare();
}

void CacheSizeIndex::setWatchLimit(int limit)
{
    // The smallest applicable limit wins: fair share 2000, environment 500, limit -1 gives 500.
    int effective = fairWatchShare();
    if (const int fromEnvironment = InotifyQueue::environmentLimit(); fromEnvironment >= 0)
        effective = std::min(effective, fromEnvironment);
    if (limit >= 0)
        effective = std::min(effective, limit);
    d->watches.setLimit(effective);
}

void CacheSizeIndex::advanceClock(std::chrono::steady_clock::duration by)
{
    d->clockOffset += by;
}

CacheSizeIndex::Counters CacheSizeIndex::counters() const
{
    // Watch count, part count and limit are read live, not kept in the stored counters.
    Counters c = d->counters;
    c.watches = d->watches.count();
    c.parts = int(d->parts.size());
    c.watchLimit = d->watches.limit();
    return c;
}
