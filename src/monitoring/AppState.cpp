/*
 * Keeps the monitoring model on the GUI thread and does the slow work as passes on a serial queue.
 * Each pass samples the system and records the disk, I/O and cache histories. It derives
 * since-launch figures against the launch sample and the cache baseline, then reads the Codex
 * quota. The pass returns a RefreshResult, which is posted back by a queued call guarded with a
 * QPointer, so it is dropped if the object is gone. The Pipeline object is shared by pointer with
 * every queued closure, and after construction only the queue touches it. publishResult() stores
 * all fields inside one publisher batch.
 */
#include "monitoring/AppState.h"

#include "monitoring/codex/CodexLogAccess.h"
#include "monitoring/history/HistorySyncLog.h"
#include "system/SerialQueue.h"
#include "system/WallClock.h"

#include <QFileInfo>

#include <QPointer>

#include <cmath>
#include <limits>

namespace {

// Status texts shown in the published summaries.
const QString diskHistoryReady = QStringLiteral("Since launch disk history ready");
const QString cacheNotScanned = QStringLiteral("Not scanned yet");
const QString cacheHistoryReady = QStringLiteral("Since launch cache history ready");
const QString cacheCleaned = QStringLiteral("Cache cleaned");
const QString cacheCleanIncomplete = QStringLiteral("Cache clean incomplete");

// Bytes over dt seconds (dt > 0), truncated toward zero. A huge difference over a
// short time can exceed the 64-bit range: it stops at the largest value rather
// than converting out of range.
quint64 truncatedRate(quint64 bytes, double dt)
{
    // Example: 10,000,000 bytes over 2.5 s gives 4,000,000 bytes per second.
    const double rate = static_cast<double>(bytes) / dt;
    // The largest quint64 is not exact in a double, and it would round to 2^64 anyway. Writing the
    // test as !(rate < limit) also sends an infinite rate to the cap.
    constexpr double limit = 18446744073709551616.0; // 2^64, the first value out of range
    if (!(rate < limit))
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(rate);
}

// a - b as a signed 64-bit value, its magnitude capped at 2^63 - 1.
qint64 clampedDifference(quint64 a, quint64 b)
{
    // Examples: a = 5, b = 8 gives -3; a = 2^64 - 1, b = 0 gives 2^63 - 1. The negative side stops
    // at -(2^63 - 1), not at the type's minimum.
    constexpr quint64 maxSigned = static_cast<quint64>(std::numeric_limits<qint64>::max());
    if (a >= b) {
        const quint64 d = a - b;
        return d > maxSigned ? std::numeric_limits<qint64>::max() : static_cast<qint64>(d);
    }
    const quint64 d = b - a;
    return d > maxSigned ? -std::numeric_limits<qint64>::max() : -static_cast<qint64>(d);
}

DiskSnapshot diskSnapshotOf(const SystemSnapshot &s)
{
    return DiskSnapshot{s.timestamp, s.diskCapacity.availableBytes, s.diskCapacity.totalBytes};
}

} // namespace

struct AppState::Pipeline
{
    // Absent until the first pass, and again after a clean; the next pass then sets it to the
    // cache total it measures.
    std::optional<CacheSnapshot> cacheBaseline;
    SystemSnapshot previous; // the last pass's sample (the launch sample before the first)
    // Fixed at construction and never changed.
    SystemSnapshot launch;
};

namespace {

// Steps 1 to 10 of one pass on the refresh queue. `baseline` is the queue's
// own cache baseline: when absent, this pass fixes it at its own total.
// Returns nothing when the queue was asked to stop during the pass: walks cut
// short give partial figures, which must neither reach the history nor be shown.
std::optional<RefreshResult> performRefreshPass(const AppState::Services &services, AppState::Pipeline &pipeline,
                                                const std::atomic_bool &stopping)
{
    // previous is a reference into the pipeline and is only replaced at the end of the pass, so
    // every step below still sees the last pass's sample.
    const SystemSnapshot &previous = pipeline.previous;
    const SystemSnapshot &launch = pipeline.launch;
    std::optional<CacheSnapshot> &baseline = pipeline.cacheBaseline;
    SystemSnapshot current = services.systemMonitor->sample(previous.diskIO);

    (void)services.diskStore->record(diskSnapshotOf(current));
    // I/O history is recorded only when both counters were read.
    if (current.diskIO.totalReadBytes && current.diskIO.totalWriteBytes)
        (void)services.diskIOStore->record(
            DiskIOTotalSnapshot{current.timestamp, *current.diskIO.totalReadBytes, *current.diskIO.totalWriteBytes});

    // Replaces the raw I/O with derived rates but keeps the totals. This result becomes the next
    // pass's previous, and its totals are what the next rate is measured against.
    current.diskIO = AppState::makeSinceLaunchDiskIO(current, previous, launch);
    const DiskGrowthSummary growth = AppState::makeSinceLaunchDiskGrowth(launch, current);

    CacheEstimate estimate = services.cacheAnalyzer->estimate();
    // Checked after the cache walk, the long step. A stop here records no cache snapshot and
    // leaves previous and the baseline untouched.
    if (stopping.load())
        return std::nullopt;
    (void)services.cacheStore->record(CacheSnapshot{current.timestamp, estimate.totalBytes});
    SnapshotHistory::HistorySyncLog::refreshEnded(); // the history lines of two refreshes share one sync
    // The first pass fixes the baseline at its own total, so its cache growth is 0.
    if (!baseline)
        baseline = CacheSnapshot{current.timestamp, estimate.totalBytes};
    estimate = AppState::makeSinceLaunchCacheEstimate(estimate, *baseline, growth);

    CodexQuotaSnapshot quota = services.codexReader->readQuota();
    // Only passes that reach this line advance previous.
    pipeline.previous = current;
    return RefreshResult{std::move(current), growth, std::move(estimate), *baseline, std::move(quota)};
}

} // namespace

AppState::AppState(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_refreshQueue(std::make_unique<SerialQueue>(QStringLiteral("Ostrivan.AppState.refresh"))),
      m_pipeline(std::make_shared<Pipeline>())
{
    // The launch sample has no earlier I/O to compare with, so it carries no rates.
    m_system = m_services.systemMonitor->sample(DiskIOSnapshot{});
    m_sessionStartedAt = m_system.timestamp;
    // Launch against itself: zero growth over zero hours.
    m_diskGrowth = makeSinceLaunchDiskGrowth(m_system, m_system);
    m_cacheEstimate.scannedAt = WallClock::now();
    m_cacheEstimate.statusText = cacheNotScanned;
    m_codexQuota = CodexQuotaSnapshot::placeholder();
    // The trend starts with one launch sample.
    m_dashboardTrendSamples = {DashboardTrendSample::make(m_system, m_codexQuota)};
    // Before the first pass, the previous sample and the launch sample are the same.
    m_pipeline->previous = m_system;
    m_pipeline->launch = m_system;
}

AppState::~AppState()
{
    // Stops the queue while the services and the pipeline are still alive.
    shutdown();
}

void AppState::shutdown()
{
    if (m_refreshQueue)
        m_refreshQueue->shutdown();
    // The queue has ended, so nothing else calls the stores: write what they still hold.
    if (m_refreshQueue && !m_refreshQueue->isCurrent()) {
        if (m_services.diskStore)
            (void)m_services.diskStore->flush();
        if (m_services.diskIOStore)
            (void)m_services.diskIOStore->flush();
        if (m_services.cacheStore)
            (void)m_services.cacheStore->flush();
    }
}

void AppState::requestStop()
{
    if (m_refreshQueue)
        m_refreshQueue->requestStop();
}

void AppState::waitForQueue()
{
    m_refreshQueue->waitUntilIdle();
}

void AppState::refresh()
{
    // A call made while a refresh pass is pending is dropped, not queued.
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;

    m_refreshQueue->enqueue(refreshPass(&AppState::applyRefreshResult));
}

std::function<void()> AppState::refreshPass(void (AppState::*apply)(const RefreshResult &))
{
    QPointer<AppState> guard(this);
    // The closure holds its own copies of the service pointers, the pipeline and the stop flag, so
    // it can run to completion after this object is gone.
    return [guard, apply, services = m_services, pipeline = m_pipeline, stop = m_refreshQueue->stopFlag()] {
        std::optional<RefreshResult> pass = performRefreshPass(services, *pipeline, *stop);
        // A stopped pass, or a destroyed object, posts nothing, although the pass may already have
        // written history records.
        if (!pass || !guard)
            return;
        // The call is queued to the object's thread, and the guard is checked again there, because
        // the object can be deleted before the call runs.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, apply, result = std::move(*pass)] {
                if (guard)
                    (guard.data()->*apply)(result);
            },
            Qt::QueuedConnection);
    };
}

void AppState::refreshEvery(std::optional<double> seconds)
{
    if (!seconds) {
        m_refreshQueue->repeat(std::nullopt);
        return;
    }
    // Examples: 2.5 s gives 2500 ms; 0.0004 s rounds to 0 and is raised to 1 ms, as is any
    // negative value.
    const auto interval = std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000.0)));
    // Repeats use publishResult(), so they never touch m_isRefreshing, which belongs to refresh().
    m_refreshQueue->repeat(interval, refreshPass(&AppState::publishResult));
}

void AppState::cleanCache()
{
    if (m_isCleaningCache)
        return;
    // Published at once, so listeners see the clean start before the queue reaches it.
    m_publisher.publish(m_isCleaningCache, true);

    QPointer<AppState> guard(this);
    m_refreshQueue->enqueue([guard, services = m_services, pipeline = m_pipeline, stop = m_refreshQueue->stopFlag()] {
        QList<CacheCleanResult::Failure> failures;
        const auto cleaned = services.cacheAnalyzer->clean();
        // A clean that fails entirely becomes one failure entry, so the status text below still
        // reports an incomplete clean.
        if (cleaned)
            failures = cleaned->failures;
        else
            failures = {CacheCleanResult::Failure{QStringLiteral("Cache cleanup"), cleaned.error()}};

        // The clean restarts the cache baseline at the cleaned total; it is the
        // queue's state, so a refresh queued behind this pass measures from it.
        pipeline->cacheBaseline.reset();
        // With the baseline reset, this pass measures the post-clean total and makes it the new
        // baseline.
        std::optional<RefreshResult> pass = performRefreshPass(services, *pipeline, *stop);
        if (!pass)
            return;
        RefreshResult result = std::move(*pass);
        CacheEstimate &e = result.cacheEstimate;
        // Growth is zeroed outright, because the new baseline equals the new total.
        e.growthBytes24h = 0;
        e.growthShareOfDiskGrowth.reset();
        e.statusText = failures.isEmpty() ? cacheCleaned : cacheCleanIncomplete;

        if (!guard)
            return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, result = std::move(result)] {
                if (guard)
                    guard->applyCacheCleanResult(result);
            },
            Qt::QueuedConnection);
    });
}

void AppState::authorizeCodexLogs()
{
    if (!m_folderChooser)
        return;
    std::optional<QString> start;
    // The chooser opens at the default folder only if that folder exists.
    const QString defaultRoot = CodexLogAccess::defaultCodexRoot();
    if (QFileInfo::exists(defaultRoot))
        start = defaultRoot;
    const std::optional<QString> chosen = m_folderChooser(start);
    if (!chosen || chosen->isEmpty())
        return; // cancelled: nothing changes

    // A failure carries a quota snapshot, which is published as is.
    const auto granted = grantCodexLogFolder(*chosen);
    if (!granted) {
        publishCodexQuota(granted.error());
        return;
    }
    // Reads the quota again with the new grant; if a refresh is already pending, this call is
    // dropped.
    refresh();
}

void AppState::publishCodexQuota(const CodexQuotaSnapshot &quota)
{
    m_publisher.publish(m_codexQuota, quota);
}

void AppState::publishResult(const RefreshResult &result)
{
    // Every value of the result is stored before anyone hears of it, so each
    // listener sees the whole result and `changed` comes once for it.
    const auto publication = m_publisher.batch();
    m_publisher.publish(m_system, result.system);
    m_publisher.publish(m_diskGrowth, result.diskGrowth);
    m_publisher.publish(m_cacheEstimate, result.cacheEstimate);
    m_publisher.publish(m_launchCacheSnapshot, result.launchCacheSnapshot);
    m_publisher.publish(m_codexQuota, result.codexQuota);
    // The trend list is changed in place rather than through publish(), hence the owe() call at
    // the end of appendTrendSample().
    appendTrendSample(result.system, result.codexQuota);
}

void AppState::applyRefreshResult(const RefreshResult &result)
{
    publishResult(result);
    // Cleared only after the result is published, so refresh() keeps refusing until then.
    m_isRefreshing = false;
}

void AppState::applyCacheCleanResult(const RefreshResult &result)
{
    // Taken around the whole body, so the cleaning flag's reset belongs to the same publication as
    // the result.
    const auto publication = m_publisher.batch();
    publishResult(result);
    m_publisher.publish(m_isCleaningCache, false);
}

void AppState::appendTrendSample(const SystemSnapshot &system, const CodexQuotaSnapshot &quota)
{
    m_dashboardTrendSamples.append(DashboardTrendSample::make(system, quota));
    // Keeps the newest 60 samples: with 61, the oldest one is removed.
    if (m_dashboardTrendSamples.size() > trendSampleLimit)
        m_dashboardTrendSamples.remove(0, m_dashboardTrendSamples.size() - trendSampleLimit);
    m_publisher.owe();
}

DiskIOSnapshot AppState::makeSinceLaunchDiskIO(const SystemSnapshot &current, const SystemSnapshot &previous,
                                               const SystemSnapshot &launch)
{
    const auto &c = current.diskIO;
    const auto &p = previous.diskIO;
    const auto &l = launch.diskIO;
    DiskIOSnapshot out;
    out.totalReadBytes = c.totalReadBytes;
    out.totalWriteBytes = c.totalWriteBytes;

    // The interval from the previous sample, in seconds.
    const double dt = static_cast<double>(previous.timestamp.msecsTo(current.timestamp)) / 1000.0;
    // Rates need both samples with both counters, time moving forward and counters that did not
    // fall; otherwise the rates stay unset. For example, 1,000,000 more bytes read over 2 s gives
    // 500,000 per second.
    if (dt > 0 && c.totalReadBytes && c.totalWriteBytes && p.totalReadBytes && p.totalWriteBytes
        && *c.totalReadBytes >= *p.totalReadBytes && *c.totalWriteBytes >= *p.totalWriteBytes) {
        out.readBytesPerSecond = truncatedRate(*c.totalReadBytes - *p.totalReadBytes, dt);
        out.writeBytesPerSecond = truncatedRate(*c.totalWriteBytes - *p.totalWriteBytes, dt);
    }

    if (!c.totalReadBytes || !c.totalWriteBytes || !l.totalReadBytes || !l.totalWriteBytes) {
        out.sourceDescription = DiskIOSource::unavailable;
    } else if (*c.totalReadBytes >= *l.totalReadBytes && *c.totalWriteBytes >= *l.totalWriteBytes) {
        out.readBytes24h = *c.totalReadBytes - *l.totalReadBytes;
        out.writeBytes24h = *c.totalWriteBytes - *l.totalWriteBytes;
        out.sourceDescription = DiskIOSource::sinceLaunchReady;
    } else {
        out.sourceDescription = DiskIOSource::countersReset;
    }
    return out;
}

DiskGrowthSummary AppState::makeSinceLaunchDiskGrowth(const SystemSnapshot &launch, const SystemSnapshot &current)
{
    DiskGrowthSummary g;
    g.baseline = diskSnapshotOf(launch);
    g.latest = diskSnapshotOf(current);
    // Free space at launch minus free space now, so the value is positive when free space shrank.
    // For example, 100 GB free at launch and 98 GB now gives +2 GB.
    g.growthBytes = clampedDifference(launch.diskCapacity.availableBytes, current.diskCapacity.availableBytes);
    const double hours = static_cast<double>(launch.timestamp.msecsTo(current.timestamp)) / 3600000.0;
    // A clock that went backwards reports 0 hours.
    g.observedHours = hours > 0 ? hours : 0;
    g.statusText = diskHistoryReady;
    return g;
}

CacheEstimate AppState::makeSinceLaunchCacheEstimate(const CacheEstimate &estimate, const CacheSnapshot &baseline,
                                                     const DiskGrowthSummary &growth)
{
    CacheEstimate e;
    e.totalBytes = estimate.totalBytes;
    const qint64 cacheGrowth = clampedDifference(estimate.totalBytes, baseline.totalBytes);
    e.growthBytes24h = cacheGrowth;
    // A share is given only when both growths are at least 1 byte. For example, 500 MB of cache
    // growth against 2 GB of disk growth gives 25; 3 GB against 2 GB is capped at 100.
    if (growth.growthBytes && cacheGrowth >= 1 && *growth.growthBytes >= 1)
        e.growthShareOfDiskGrowth =
            std::min(static_cast<double>(cacheGrowth) / static_cast<double>(*growth.growthBytes) * 100.0, 100.0);
    e.entries = estimate.entries;
    e.scannedAt = estimate.scannedAt;
    e.statusText = cacheHistoryReady;
    return e;
}
