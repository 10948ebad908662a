#pragma once

#include "app/AppDelegate.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusItem.h"
#include "monitoring/AppState.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <memory>

// Test-double services with figures the test sets; each call is thread-safe
// because the services run on the refresh queue.
struct ScriptedMonitor : SystemMonitoring
{
    QMutex mutex;
    SystemSnapshot next;
    std::atomic<int> samples{0};
    qint64 clock = 1'700'000'000;

    SystemSnapshot sample(const DiskIOSnapshot &) override
    {
        QMutexLocker lock(&mutex);
        ++samples;
        SystemSnapshot s = next;
        s.timestamp = QDateTime::fromSecsSinceEpoch(clock++, Qt::UTC);
        return s;
    }
    void set(const SystemSnapshot &s)
    {
        QMutexLocker lock(&mutex);
        next = s;
    }
};

template <typename Record, typename Protocol>
struct NullStore : Protocol
{
    ServiceResult record(const Record &) override { return {}; }
};

struct EmptyAnalyzer : CacheAnalyzing
{
    CacheEstimate estimate() override { return CacheEstimate{0, {}, {}, {}, QDateTime::currentDateTimeUtc(), {}}; }
    std::expected<CacheCleanResult, QString> clean() override { return CacheCleanResult{}; }
};

struct ScriptedCodex : CodexQuotaReading
{
    QMutex mutex;
    CodexQuotaSnapshot next = CodexQuotaSnapshot::placeholder();
    CodexQuotaSnapshot readQuota() override
    {
        QMutexLocker lock(&mutex);
        return next;
    }
};

struct FakeServices
{
    std::shared_ptr<ScriptedMonitor> monitor = std::make_shared<ScriptedMonitor>();
    std::shared_ptr<ScriptedCodex> codex = std::make_shared<ScriptedCodex>();

    AppState::Services services() const
    {
        return {monitor,
                std::make_shared<NullStore<DiskSnapshot, DiskGrowthStoring>>(),
                std::make_shared<NullStore<DiskIOTotalSnapshot, DiskIOHistoryStoring>>(),
                std::make_shared<NullStore<CacheSnapshot, CacheGrowthStoring>>(),
                std::make_shared<EmptyAnalyzer>(),
                codex};
    }

    // Options for a delegate on these services: long intervals (no timed tick
    // during a test unless asked), an empty dashboard, no folder question.
    AppDelegate::Options options(double normal = 3600, double sport = 1800) const
    {
        AppDelegate::Options o;
        o.makeServices = [this] { return services(); };
        o.folderChooser = [](const std::optional<QString> &) { return std::optional<QString>(); };
        o.trayAvailable = [] { return true; };
        o.intervals = {normal, sport};
        return o;
    }

    // The same for a delegate whose "is there a tray" is the real one: the
    // StatusNotifier item's hosts, never Qt's XEmbed icon.
    AppDelegate::Options trayOptions() const
    {
        AppDelegate::Options o = options();
        o.trayAvailable = nullptr;
        o.statusItem.xembed = false;
        return o;
    }
};

inline SystemSnapshot sampleWith(std::optional<double> cpu, std::optional<double> memory, quint64 diskTotal,
                                 quint64 diskAvailable, std::optional<double> battery)
{
    SystemSnapshot s;
    s.cpuUsage = cpu;
    s.memoryUsedPercent = memory;
    s.diskCapacity = {diskTotal, diskAvailable};
    s.battery = battery ? BatterySnapshot{battery, false, -1, QStringLiteral("Battery")} : BatterySnapshot::noBattery();
    return s;
}

inline CodexQuotaSnapshot quotaWith(std::optional<double> remaining)
{
    CodexQuotaSnapshot q = CodexQuotaSnapshot::placeholder();
    q.remainingPercent = remaining;
    if (remaining)
        q.usedPercent = 100 - *remaining;
    return q;
}

// Whether the tray's icon is, pixel for pixel, what the status view draws for the
// running state in `label` (the panel's text colour, or none).
inline bool trayIconDrawnFor(AppDelegate &delegate, std::optional<QColor> label)
{
    const MenuBarStatusSnapshot snapshot =
        AppDelegate::makeMenuBarStatusSnapshot(delegate.state(), delegate.menuBarMetricIndex());
    const QImage shown =
        delegate.statusItem()->icon().pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = MenuBarStatusProgressView::trayImage(snapshot, 48, TrayInk::forPanelLabel(label))
                                .convertToFormat(QImage::Format_ARGB32);
    return shown == expected;
}
