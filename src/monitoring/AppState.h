#pragma once

#include "monitoring/DashboardTrendSample.h"
#include "monitoring/MonitoringServices.h"
#include "monitoring/Snapshots.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"
#include "system/Publisher.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// What one refresh pass hands from the refresh queue to the GUI thread.
struct RefreshResult
{
    SystemSnapshot system;
    DiskGrowthSummary diskGrowth;
    CacheEstimate cacheEstimate;
    CacheSnapshot launchCacheSnapshot;
    CodexQuotaSnapshot codexQuota;
};

// The one observable model behind every monitoring surface. Lives on the GUI
// thread; every slow step runs on its serial refresh queue, and results come
// back to the GUI thread only while the object still exists.
class AppState : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        std::shared_ptr<SystemMonitoring> systemMonitor;
        std::shared_ptr<DiskGrowthStoring> diskStore;
        std::shared_ptr<DiskIOHistoryStoring> diskIOStore;
        std::shared_ptr<CacheGrowthStoring> cacheStore;
        std::shared_ptr<CacheAnalyzing> cacheAnalyzer;
        std::shared_ptr<CodexQuotaReading> codexReader;
    };

    static constexpr int trendSampleLimit = 60;

    // Takes the launch sample synchronously on the calling (GUI) thread.
    explicit AppState(Services services, QObject *parent = nullptr);
    ~AppState() override;

    const SystemSnapshot &system() const { return m_system; }
    const DiskGrowthSummary &diskGrowth() const { return m_diskGrowth; }
    const CacheEstimate &cacheEstimate() const { return m_cacheEstimate; }
    const CodexQuotaSnapshot &codexQuota() const { return m_codexQuota; }
    const QList<DashboardTrendSample> &dashboardTrendSamples() const { return m_dashboardTrendSamples; }
    bool isCleaningCache() const { return m_isCleaningCache; }
    const QDateTime &sessionStartedAt() const { return m_sessionStartedAt; }
    const std::optional<CacheSnapshot> &launchCacheSnapshot() const { return m_launchCacheSnapshot; }
    bool isRefreshing() const { return m_isRefreshing; }

    // Starts one refresh unless one is in flight; returns at once.
    void refresh();
    // Refreshes every `seconds` on the refresh thread, the first time at once;
    // each result is published here as a refresh's is. Replaces the interval
    // set before; none stops the repeats.
    void refreshEvery(std::optional<double> seconds);
    // Starts one cache clean unless one is running; returns at once.
    void cleanCache();

    // Asks the user for the Codex log folder and stores the grant; failures
    // show as the published quota. The folder question comes from the chooser
    // the shell installs (an open panel); without one nothing happens.
    using FolderChooser = std::function<std::optional<QString>(const std::optional<QString> &startFolder)>;
    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    void authorizeCodexLogs();

    // Publishes a quota snapshot made on the GUI thread (an authorisation failure).
    void publishCodexQuota(const CodexQuotaSnapshot &quota);

    // Marks the refresh queue as stopping without waiting: a pass under way then
    // publishes and records nothing. Call before interrupting the services' walks.
    void requestStop();
    // Stops the refresh queue: running walks stop at their next check, queued work is
    // dropped; then the history stores write the records they still hold.
    void shutdown();
    // Blocks until the queue has run everything enqueued so far (tests, benchmarks).
    void waitForQueue();

    // Pure steps of the pipeline, public for tests.
    static DiskIOSnapshot makeSinceLaunchDiskIO(const SystemSnapshot &current, const SystemSnapshot &previous,
                                                const SystemSnapshot &launch);
    static DiskGrowthSummary makeSinceLaunchDiskGrowth(const SystemSnapshot &launch, const SystemSnapshot &current);
    static CacheEstimate makeSinceLaunchCacheEstimate(const CacheEstimate &estimate, const CacheSnapshot &baseline,
                                                      const DiskGrowthSummary &growth);

signals:
    // Follows every publication that changed a value (Publisher); a refresh's
    // result is one publication.
    void changed();

public:
    // The state the refresh thread keeps between passes.
    struct Pipeline;

private:
    std::function<void()> refreshPass(void (AppState::*apply)(const RefreshResult &));

    void applyRefreshResult(const RefreshResult &result);
    void applyCacheCleanResult(const RefreshResult &result);
    void publishResult(const RefreshResult &result);
    void appendTrendSample(const SystemSnapshot &system, const CodexQuotaSnapshot &quota);

    SystemSnapshot m_system;
    DiskGrowthSummary m_diskGrowth;
    CacheEstimate m_cacheEstimate;
    CodexQuotaSnapshot m_codexQuota;
    QList<DashboardTrendSample> m_dashboardTrendSamples;
    bool m_isCleaningCache = false;
    QDateTime m_sessionStartedAt;

    Services m_services;
    std::unique_ptr<SerialQueue> m_refreshQueue;
    // State that belongs to the refresh queue (the cache baseline): only the
    // queue reads or writes it, so passes see it in the order they run.
    std::shared_ptr<Pipeline> m_pipeline;
    std::optional<CacheSnapshot> m_launchCacheSnapshot; // mirror of the queue's baseline, as last published
    bool m_isRefreshing = false;
    FolderChooser m_folderChooser;

    Publisher<AppState> m_publisher{*this, &AppState::changed};
};
