/*
 * Tests AppState, which takes a Services bundle of six shared services (a system monitor, three
 * history stores, a cache analyzer and a quota reader), runs its refreshes and cache cleans on a
 * queue, and hands each result back with one changed() signal. The fakes return scripted figures.
 * The monitor's clock moves ten seconds per sample. The stores keep every record but always report
 * an error. The analyzer's clean can be held on a semaphore or made to fail, and a hook can run in
 * the middle of an estimate. The tests check one publication per pass, dropping of overlapping
 * calls, the sixty-sample trend cap, the baseline reset after a clean, stopping mid-pass and
 * dropping a result once the state is destroyed. The static builders for since-launch I/O, disk
 * growth, cache growth and trend samples are checked with worked figures.
 */
#include "monitoring/AppState.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

// Services with scripted figures; each is called only on the refresh queue.
struct FakeMonitor : SystemMonitoring
{
    // Taken by sample so that the clock step and the reads of read, written and available happen
    // together.
    std::mutex mutex;
    // Fixed start instant. Each sample returns the current value and then adds ten seconds, so no
    // two samples share a timestamp and a rate always has a nonzero interval.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // An empty read makes sample report the counters as unavailable;
    // missingCountersWriteNoIoRecord resets it before the state is built.
    std::optional<quint64> read = 1000, written = 2000;
    quint64 available = 500'000;
    // The previous I/O snapshot passed in is ignored; the figures depend only on this fake's
    // fields.
    SystemSnapshot sample(const DiskIOSnapshot &) override
    {
        std::lock_guard lock(mutex);
        SystemSnapshot s;
        s.timestamp = clock;
        clock = clock.addSecs(10);
        s.cpuUsage = 12.5;
        s.battery = BatterySnapshot::noBattery();
        // Ordered as {total, available}, so the disk stays half used and disk growth between
        // samples is zero.
        s.diskCapacity = {1'000'000, available};
        s.diskIO.totalReadBytes = read;
        s.diskIO.totalWriteBytes = written;
        s.diskIO.sourceDescription = read ? DiskIOSource::registryCounters : DiskIOSource::unavailable;
        return s;
    }
};

// One fake serves all three stores: Record is the stored type and Protocol the store interface
// whose record() it overrides.
template <typename Record, typename Protocol>
struct FakeStore : Protocol
{
    std::mutex mutex;
    QList<Record> records;
    ServiceResult record(const Record &r) override
    {
        std::lock_guard lock(mutex);
        records << r;
        // Each record is appended before the error is returned, so tests count writes whatever the
        // store answers.
        return std::unexpected(QStringLiteral("disk full")); // failures are ignored
    }
};

struct FakeAnalyzer : CacheAnalyzing
{
    // Atomic because the test thread sets it while estimate and clean read or write it on the
    // queue; it starts at 100 bytes.
    std::atomic<quint64> total{100};
    std::binary_semaphore *cleanGate = nullptr; // when set, clean waits on it
    std::function<void()> duringEstimate; // runs inside estimate, on the queue
    // Makes clean return an error before total is touched, so the cache keeps its 100 bytes.
    bool failClean = false;
    CacheEstimate estimate() override
    {
        if (duringEstimate)
            duringEstimate();
        CacheEstimate e;
        e.totalBytes = total;
        // A single entry carries the whole total.
        e.entries = {{QStringLiteral("/home/u/.cache"), total}};
        e.scannedAt = QDateTime::currentDateTimeUtc();
        e.statusText = QStringLiteral("User-cache estimate");
        return e;
    }
    std::expected<CacheCleanResult, QString> clean() override
    {
        if (cleanGate)
            cleanGate->acquire();
        if (failClean)
            return std::unexpected(QStringLiteral("Operation not permitted"));
        // A successful clean leaves 10 bytes and reports 90 removed from one item, so the next
        // estimate after it sees 10.
        total = 10;
        return CacheCleanResult{90, 1, {}};
    }
};

struct FakeCodex : CodexQuotaReading
{
    CodexQuotaSnapshot readQuota() override
    {
        // Starts from the placeholder and changes it, so a published quota is always distinct from
        // the state's initial value.
        CodexQuotaSnapshot q = CodexQuotaSnapshot::placeholder();
        q.sourceDescription = QStringLiteral("Local Codex session log");
        q.usedPercent = 88;
        q.remainingPercent = 12;
        return q;
    }
};

// Each test builds its own fakes. services() hands out shared pointers, so the test can still read
// and change the fakes after AppState holds them. The brace order must match the member order of
// Services.
struct Fixture
{
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<FakeStore<DiskSnapshot, DiskGrowthStoring>> disk =
        std::make_shared<FakeStore<DiskSnapshot, DiskGrowthStoring>>();
    std::shared_ptr<FakeStore<DiskIOTotalSnapshot, DiskIOHistoryStoring>> io =
        std::make_shared<FakeStore<DiskIOTotalSnapshot, DiskIOHistoryStoring>>();
    std::shared_ptr<FakeStore<CacheSnapshot, CacheGrowthStoring>> cache =
        std::make_shared<FakeStore<CacheSnapshot, CacheGrowthStoring>>();
    std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
    std::shared_ptr<FakeCodex> codex = std::make_shared<FakeCodex>();
    AppState::Services services() { return {monitor, disk, io, cache, analyzer, codex}; }
};

// Only the timestamp and the two I/O counters are set; every other field keeps its default.
SystemSnapshot sampleAt(qint64 secs, std::optional<quint64> read, std::optional<quint64> written)
{
    SystemSnapshot s;
    s.timestamp = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    s.diskIO.totalReadBytes = read;
    s.diskIO.totalWriteBytes = written;
    return s;
}

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT
private slots:
    // AppState already holds a launch sample when its constructor returns. Comparing that sample
    // with itself gives zero disk growth, and the trend list starts with one entry.
    void startsFromTheLaunchSample()
    {
        Fixture f;
        AppState state(f.services());
        QCOMPARE(state.system().timestamp, state.sessionStartedAt());
        QCOMPARE(state.cacheEstimate().statusText, QStringLiteral("Not scanned yet"));
        QCOMPARE(state.codexQuota(), CodexQuotaSnapshot::placeholder());
        QCOMPARE(state.dashboardTrendSamples().size(), 1);
        QCOMPARE(state.diskGrowth().growthBytes, std::optional<qint64>(0));
        QCOMPARE(state.diskGrowth().statusText, QStringLiteral("Since launch disk history ready"));
    }

    void refreshPublishesOnceAndDropsASecondCall()
    {
        Fixture f;
        AppState state(f.services());
        // One changed() for the whole result, which is stored before it comes.
        QList<qsizetype> trendAtChanged;
        // Reads the trend size inside the signal, which shows the new sample is stored before
        // changed() is emitted.
        connect(&state, &AppState::changed, [&] { trendAtChanged << state.dashboardTrendSamples().size(); });

        state.refresh();
        // isRefreshing is still true here because the first pass has not come back.
        state.refresh(); // in flight: dropped
        QVERIFY(state.isRefreshing());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRefreshing(), WaitLimits::hangMilliseconds);
        // Exactly one signal, seen with two samples: the launch sample and this refresh's sample.
        QCOMPARE(trendAtChanged, QList<qsizetype>{2});
        QCOMPARE(state.dashboardTrendSamples().size(), 2);
        // Each store got one write even though every write returned an error.
        QCOMPARE(f.disk->records.size(), 1);
        QCOMPARE(f.io->records.size(), 1);
        QCOMPARE(f.cache->records.size(), 1);
        // The first refresh fixes the cache baseline at its own total.
        QCOMPARE(state.cacheEstimate().growthBytes24h, std::optional<qint64>(0));
        QVERIFY(!state.cacheEstimate().growthShareOfDiskGrowth);
        QCOMPARE(state.cacheEstimate().statusText, QStringLiteral("Since launch cache history ready"));
        // The 12 comes from FakeCodex, which proves the quota read ran in the same pass.
        QCOMPARE(state.codexQuota().remainingPercent, std::optional<double>(12));
        // The monitor's counters are present in both the launch and the refresh samples, so
        // since-launch I/O is ready.
        QCOMPARE(state.system().diskIO.sourceDescription, QStringLiteral("Since launch I/O ready"));
    }

    // A publication that stores only what is already held announces nothing.
    void anUnchangedValuePublishesNothing()
    {
        Fixture f;
        AppState state(f.services());
        QSignalSpy changed(&state, &AppState::changed);
        CodexQuotaSnapshot quota = CodexQuotaSnapshot::placeholder();
        // The placeholder equals the held value, so no signal. The next two calls send one value
        // that differs and then the same value again, so the count is 1.
        state.publishCodexQuota(quota);
        QCOMPARE(changed.count(), 0);
        quota.remainingPercent = 40;
        state.publishCodexQuota(quota);
        state.publishCodexQuota(quota);
        QCOMPARE(changed.count(), 1);
    }

    // With read empty in both the launch and the refresh samples, the state reports no rate, marks
    // the counters unavailable and writes nothing to the I/O store.
    void missingCountersWriteNoIoRecord()
    {
        Fixture f;
        f.monitor->read.reset();
        AppState state(f.services());
        state.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRefreshing(), WaitLimits::hangMilliseconds);
        QCOMPARE(f.io->records.size(), 0);
        QCOMPARE(state.system().diskIO.sourceDescription, QStringLiteral("Disk I/O counters unavailable"));
        QVERIFY(!state.system().diskIO.readBytesPerSecond);
    }

    void trendListKeepsTheNewestSixty()
    {
        Fixture f;
        AppState state(f.services());
        // 65 refreshes plus the launch sample offer 66 samples; only the newest 60 stay, and the
        // last one is the current system sample.
        for (int i = 0; i < 65; ++i) {
            state.refresh();
            QDeadlineTimer deadline(WaitLimits::hangMilliseconds);
            // Serves events so that each pass's result can arrive before the next refresh, bounded
            // by the hang limit.
            while (state.isRefreshing() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QCOMPARE(state.dashboardTrendSamples().size(), 60);
        QCOMPARE(state.dashboardTrendSamples().last().timestamp, state.system().timestamp);
    }

    void cleanResetsTheBaselineEvenWithARefreshQueuedBehindIt()
    {
        Fixture f;
        AppState state(f.services());
        // The first refresh fixes the cache baseline at 100 bytes.
        state.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRefreshing(), WaitLimits::hangMilliseconds);
        f.analyzer->total = 400; // the cache grew by 300 since the baseline

        // Holds clean on the queue so that the second cleanCache and the refresh are both called
        // while it runs.
        std::binary_semaphore gate(0);
        f.analyzer->cleanGate = &gate;
        QList<bool> cleaningAtChanged;
        connect(&state, &AppState::changed, [&] { cleaningAtChanged << state.isCleaningCache(); });
        state.cleanCache();
        // The flag is set by the call itself, before any event is served.
        QVERIFY(state.isCleaningCache());
        state.cleanCache(); // running: dropped
        state.refresh(); // queued behind the clean, captured before it was published
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isCleaningCache(), WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isRefreshing(), WaitLimits::hangMilliseconds);
        // The clean's start, its result, then the refresh behind it.
        QCOMPARE(cleaningAtChanged, (QList<bool>{true, false, false}));
        // The refresh that ran after the clean measures from the cleaned total.
        QCOMPARE(state.cacheEstimate().totalBytes, quint64(10));
        // Zero because the clean moved the baseline to 10 and the refresh then measured 10;
        // against the old baseline of 100 it would read -90.
        QCOMPARE(state.cacheEstimate().growthBytes24h, std::optional<qint64>(0));
        QCOMPARE(state.launchCacheSnapshot()->totalBytes, quint64(10));
    }

    void cleanStatusTexts_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("status");
        // Both rows expect zero growth and no share, so the status text is the only difference
        // between success and failure.
        QTest::newRow("clean") << false << "Cache cleaned";
        QTest::newRow("failed as a whole") << true << "Cache clean incomplete";
    }
    void cleanStatusTexts()
    {
        QFETCH(bool, fail);
        QFETCH(QString, status);
        Fixture f;
        f.analyzer->failClean = fail;
        AppState state(f.services());
        state.cleanCache();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isCleaningCache(), WaitLimits::hangMilliseconds);
        QCOMPARE(state.cacheEstimate().statusText, status);
        QCOMPARE(state.cacheEstimate().growthBytes24h, std::optional<qint64>(0));
        QVERIFY(!state.cacheEstimate().growthShareOfDiskGrowth);
    }

    void aPassCutShortByQuitRecordsAndPublishesNothing()
    {
        Fixture f;
        AppState state(f.services());
        // Quit arrives while the cache walk runs: its partial total must not be kept.
        std::binary_semaphore walking(0);
        // Runs on the queue inside the estimate: it asks the state to stop and then wakes the test
        // thread.
        f.analyzer->duringEstimate = [&] {
            state.requestStop();
            walking.release();
        };
        QSignalSpy published(&state, &AppState::changed);
        state.refresh();
        // Blocks until the pass is inside the estimate, so the stop request lands before the pass
        // can finish.
        walking.acquire(); // the pass is under way
        state.shutdown();
        // Delivers anything the pass posted; nothing may arrive. The cache store stays empty and
        // the status keeps its initial text.
        QCoreApplication::processEvents();
        QCOMPARE(f.cache->records.size(), 0);
        QCOMPARE(published.count(), 0);
        QCOMPARE(state.cacheEstimate().statusText, QStringLiteral("Not scanned yet"));
    }

    void resultForAGoneStateIsDropped()
    {
        Fixture f;
        std::binary_semaphore gate(0);
        f.analyzer->cleanGate = &gate;
        // The state lives in storage the test owns: once destroyed, the storage is
        // filled with a pattern, so a result that reached the gone state (writing its
        // figures or flags) would show as a changed byte.
        alignas(AppState) std::array<unsigned char, sizeof(AppState)> storage;
        // Placement new, so the test owns the bytes and can inspect them after the destructor
        // runs.
        auto *state = new (storage.data()) AppState(f.services());
        state->cleanCache();
        gate.release();
        // Let the clean's pass record its figures (its result is then on its way to
        // the GUI thread) without serving events, so the result is still pending.
        const auto recorded = [&f] {
            std::lock_guard lock(f.cache->mutex);
            return !f.cache->records.isEmpty();
        };
        // Sleeps instead of serving events for up to ten seconds, so the result the clean posted
        // stays undelivered.
        for (QDeadlineTimer deadline(10000); !recorded() && !deadline.hasExpired();)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(recorded());
        state->~AppState(); // joins the queue; the pending result must not touch it
        constexpr unsigned char pattern = 0xa5;
        storage.fill(pattern);
        // Delivers the pending result after destruction. Every byte must still hold the pattern.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(std::count(storage.begin(), storage.end(), pattern), qsizetype(storage.size()));
    }

    void sinceLaunchDiskIO_data()
    {
        QTest::addColumn<SystemSnapshot>("launch");
        QTest::addColumn<SystemSnapshot>("previous");
        QTest::addColumn<SystemSnapshot>("current");
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<quint64>>("readRate");
        QTest::addColumn<std::optional<quint64>>("read24h");
        // 1000 bytes read over 10 s gives 100 per second (1200 - 200); since launch, 1200 - 100 =
        // 1100.
        QTest::newRow("ready") << sampleAt(0, 100, 100) << sampleAt(10, 200, 200) << sampleAt(20, 1200, 300)
                               << "Since launch I/O ready" << std::optional<quint64>(100)
                               << std::optional<quint64>(1100);
        // The launch counter of 5000 is above the current 1200, so there is no since-launch total,
        // but the rate from the previous sample is still 100.
        QTest::newRow("reset since launch, rate still present")
            << sampleAt(0, 5000, 100) << sampleAt(10, 200, 200) << sampleAt(20, 1200, 300) << "Disk I/O counters reset"
            << std::optional<quint64>(100) << std::optional<quint64>();
        // A missing current counter gives neither a rate nor a total.
        QTest::newRow("missing now") << sampleAt(0, 100, 100) << sampleAt(10, 200, 200)
                                     << sampleAt(20, std::nullopt, 300) << "Disk I/O counters unavailable"
                                     << std::optional<quint64>() << std::optional<quint64>();
        // The previous and current samples share one instant, so there is no rate; the total 300 -
        // 100 = 200 is still given.
        QTest::newRow("no time passed") << sampleAt(0, 100, 100) << sampleAt(20, 200, 200) << sampleAt(20, 300, 300)
                                        << "Since launch I/O ready" << std::optional<quint64>()
                                        << std::optional<quint64>(200);
        // 10 bytes over 3 s is 3.33 per second, reported as 3.
        QTest::newRow("truncated toward zero")
            << sampleAt(0, 0, 0) << sampleAt(0, 0, 0) << sampleAt(3, 10, 0) << "Since launch I/O ready"
            << std::optional<quint64>(3) << std::optional<quint64>(10);
        // 2^64 - 1 bytes in one millisecond is far beyond the 64-bit range: the rate stops at its top.
        constexpr quint64 most = std::numeric_limits<quint64>::max();
        SystemSnapshot burst = sampleAt(10, most, 0);
        // Moves the burst to one millisecond after the previous sample.
        burst.timestamp = burst.timestamp.addMSecs(1);
        QTest::newRow("rate beyond the range is clamped")
            << sampleAt(0, 0, 0) << sampleAt(10, 0, 0) << burst << "Since launch I/O ready"
            << std::optional<quint64>(most) << std::optional<quint64>(most);
        // The largest counter over one second truncates to a value in range, not past it.
        QTest::newRow("largest difference over a second")
            << sampleAt(0, 0, 0) << sampleAt(10, 0, 0) << sampleAt(11, most, 0) << "Since launch I/O ready"
            << std::optional<quint64>(most) << std::optional<quint64>(most);
    }
    void sinceLaunchDiskIO()
    {
        QFETCH(SystemSnapshot, launch);
        QFETCH(SystemSnapshot, previous);
        QFETCH(SystemSnapshot, current);
        QFETCH(QString, status);
        QFETCH(std::optional<quint64>, readRate);
        QFETCH(std::optional<quint64>, read24h);
        const DiskIOSnapshot io = AppState::makeSinceLaunchDiskIO(current, previous, launch);
        QCOMPARE(io.sourceDescription, status);
        QCOMPARE(io.readBytesPerSecond, readRate);
        QCOMPARE(io.readBytes24h, read24h);
        // The current cumulative counter is passed through unchanged.
        QCOMPARE(io.totalReadBytes, current.diskIO.totalReadBytes);
    }

    void growthAndShare()
    {
        SystemSnapshot launch = sampleAt(0, 0, 0), now = sampleAt(7200, 0, 0);
        launch.diskCapacity = {1000, 900};
        now.diskCapacity = {1000, 500};
        // Available space falls from 900 to 500, so the disk grew 400 bytes over 7200 s, which is
        // 2 hours.
        const DiskGrowthSummary g = AppState::makeSinceLaunchDiskGrowth(launch, now);
        QCOMPARE(g.growthBytes, std::optional<qint64>(400));
        QCOMPARE(g.observedHours, 2.0);
        CacheEstimate e;
        e.totalBytes = 1000;
        // The cache grew 1000 - 900 = 100 bytes, which is 25 percent of the 400-byte disk growth.
        const auto grown = AppState::makeSinceLaunchCacheEstimate(e, CacheSnapshot{{}, 900}, g);
        QCOMPARE(grown.growthShareOfDiskGrowth, std::optional<double>(25));
        // A cache that shrank by 500 gives negative growth and no share.
        const auto shrunk = AppState::makeSinceLaunchCacheEstimate(e, CacheSnapshot{{}, 1500}, g);
        QCOMPARE(shrunk.growthBytes24h, std::optional<qint64>(-500));
        QVERIFY(!shrunk.growthShareOfDiskGrowth);
        // Free space that grew gives negative growth; huge differences are capped.
        now.diskCapacity = {0, std::numeric_limits<quint64>::max()};
        launch.diskCapacity = {0, 0};
        // Available space rising from 0 to the largest 64-bit value gives a difference beyond
        // qint64, held at the negated maximum.
        QCOMPARE(AppState::makeSinceLaunchDiskGrowth(launch, now).growthBytes,
                 std::optional<qint64>(-std::numeric_limits<qint64>::max()));
        // The later sample passed as the launch gives a negative span, which is reported as zero
        // hours.
        QCOMPARE(AppState::makeSinceLaunchDiskGrowth(now, launch).observedHours, 0.0);
    }

    void trendSample()
    {
        SystemSnapshot s = sampleAt(0, 0, 0);
        s.diskCapacity = {0, 100};
        s.diskIO.readBytesPerSecond = 200ull * 1024 * 1024;
        auto t = DashboardTrendSample::make(s, CodexQuotaSnapshot::placeholder());
        // A zero total with 100 available gives 0 percent used, not a division by zero. A read
        // rate of 200 MiB/s is held at 100 percent activity.
        QCOMPARE(t.diskUsedPercent, std::optional<double>(0));
        QCOMPARE(t.diskIOActivityPercent, std::optional<double>(100));
        s.diskCapacity = {1000, 2000}; // available above total
        s.diskIO.readBytesPerSecond.reset();
        // 10 MiB/s of writes alone gives 10 percent, so either counter can set the activity.
        s.diskIO.writeBytesPerSecond = 10485760;
        t = DashboardTrendSample::make(s, CodexQuotaSnapshot::placeholder());
        QCOMPARE(t.diskUsedPercent, std::optional<double>(0));
        QCOMPARE(t.diskIOActivityPercent, std::optional<double>(10));
        s.diskIO.writeBytesPerSecond.reset();
        // With no read or write rate, there is no activity figure.
        QVERIFY(!DashboardTrendSample::make(s, CodexQuotaSnapshot::placeholder()).diskIOActivityPercent);
    }
};

TAMBREL_TEST_MAIN(TestAppState, QCoreApplication)
#include "tst_appstate.moc"
