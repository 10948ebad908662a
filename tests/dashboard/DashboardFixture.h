#pragma once

// A real AppState fed by small scripted services: a laptop discharging at 18 %,
// a Codex quota at 12 % remaining and three cache folders.

#include "monitoring/AppState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace fixture {

constexpr quint64 GiB = 1024ull * 1024 * 1024;
constexpr quint64 MiB = 1024ull * 1024;

struct Monitor : SystemMonitoring
{
    std::mutex mutex;
    // The clock starts 75 minutes back and moves 10 seconds on each sample, so six samples span
    // one minute.
    QDateTime clock = QDateTime::currentDateTimeUtc().addSecs(-75 * 60);
    quint64 read = 40 * GiB, written = 12 * GiB;
    quint64 readStep = 12 * MiB, writeStep = 3 * MiB; // per 10-second sample
    double cpu = 37.4;
    bool battery = true; // false: a machine without one
    SystemSnapshot sample(const DiskIOSnapshot &) override
    {
        std::lock_guard lock(mutex);
        SystemSnapshot s;
        s.timestamp = clock;
        // The snapshot takes the time from before the step, so the first sample carries the
        // starting time.
        clock = clock.addSecs(10);
        s.cpuUsage = cpu;
        s.memoryUsedPercent = 62.5;
        s.memoryUsedBytes = 10 * GiB;
        s.memoryTotalBytes = 16 * GiB;
        if (battery)
            s.battery = BatterySnapshot{18.0, false, 95, QStringLiteral("On battery")};
        s.diskCapacity = {512 * GiB, 190 * GiB};
        s.diskIO.totalReadBytes = read;
        s.diskIO.totalWriteBytes = written;
        s.diskIO.sourceDescription = DiskIOSource::registryCounters;
        // The totals only grow: the second sample reads 40 GiB + 12 MiB, so each pair of samples
        // differs by readStep and writeStep.
        read += readStep;
        written += writeStep;
        return s;
    }
};

template <typename Record, typename Protocol>
struct Store : Protocol
{
    // Reports a default result and keeps nothing, for every record type.
    ServiceResult record(const Record &) override { return {}; }
};

struct Analyzer : CacheAnalyzing
{
    std::mutex mutex;
    QList<CacheEstimate::Entry> entries{
        {QDir::homePath() + QStringLiteral("/.cache"), 1200 * MiB},
        {QDir::homePath() + QStringLiteral("/.gradle/caches"), 640 * MiB},
        {QDir::homePath() + QStringLiteral("/.npm/_cacache"), 210 * MiB},
    };
    CacheEstimate estimate() override
    {
        std::lock_guard lock(mutex);
        CacheEstimate e;
        for (const auto &entry : entries)
            e.totalBytes += entry.bytes;
        e.entries = entries;
        e.scannedAt = QDateTime::currentDateTimeUtc();
        e.statusText = QStringLiteral("User-cache estimate");
        return e;
    }
    std::binary_semaphore *cleanGate = nullptr; // when set, a clean waits on it
    std::expected<CacheCleanResult, QString> clean() override
    {
        // Blocks, without the mutex, until the test releases the gate; with no gate a clean
        // returns at once with an empty result.
        if (cleanGate)
            cleanGate->acquire();
        return CacheCleanResult{};
    }
    void setEntries(QList<CacheEstimate::Entry> list)
    {
        std::lock_guard lock(mutex);
        entries = std::move(list);
    }
};

struct Codex : CodexQuotaReading
{
    std::mutex mutex;
    // When set, the reader reports this instead of the quota below.
    std::optional<CodexQuotaSnapshot> reported;
    void report(CodexQuotaSnapshot q)
    {
        std::lock_guard lock(mutex);
        reported = std::move(q);
    }
    CodexQuotaSnapshot readQuota() override
    {
        {
            // The scope drops the lock before the default quota is built, which needs no shared
            // state.
            std::lock_guard lock(mutex);
            if (reported)
                return *reported;
        }
        CodexQuotaSnapshot q = CodexQuotaSnapshot::placeholder();
        q.sourceDescription = QStringLiteral("local Codex log signal");
        q.usedPercent = 88;
        q.remainingPercent = 12;
        q.resetsAt = QDateTime(QDate(2030, 5, 14), QTime(16, 30), Qt::UTC);
        q.planType = QStringLiteral("plus");
        return q;
    }
};

struct Services
{
    std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();
    std::shared_ptr<Analyzer> analyzer = std::make_shared<Analyzer>();
    std::shared_ptr<Codex> codex = std::make_shared<Codex>();
    AppState::Services services()
    {
        return {monitor,
                std::make_shared<Store<DiskSnapshot, DiskGrowthStoring>>(),
                std::make_shared<Store<DiskIOTotalSnapshot, DiskIOHistoryStoring>>(),
                std::make_shared<Store<CacheSnapshot, CacheGrowthStoring>>(),
                analyzer,
                codex};
    }
};

// Runs one refresh to its end (published on the GUI thread).
inline bool refreshAndWait(AppState &state, int timeoutMs = 10000)
{
    state.refresh();
    QDeadlineTimer deadline(timeoutMs);
    // Each pass handles events for at most 5 ms, so the deadline is checked again soon.
    while (state.isRefreshing() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more pass delivers what the refresh's end posted; the result is false only when the
    // deadline ran out first.
    QCoreApplication::processEvents();
    return !state.isRefreshing();
}

} // namespace fixture
