#include "app/DefaultServices.h"

#include <QDir>
#include <QStorageInfo>

// TEMPORARY stand-ins, used only until the real sampler, history stores, cache
// analyzer and Codex reader are part of the build; each is replaced by its real
// class as soon as that class lands.
namespace {

struct InterimSystemMonitor : SystemMonitoring
{
    SystemSnapshot sample(const DiskIOSnapshot &) override
    {
        SystemSnapshot s;
        s.timestamp = QDateTime::currentDateTimeUtc();
        s.battery = BatterySnapshot::noBattery();
        const QStorageInfo home(QDir::homePath());
        if (home.isValid()) {
            s.diskCapacity.totalBytes = static_cast<quint64>(std::max<qint64>(home.bytesTotal(), 0));
            s.diskCapacity.availableBytes = static_cast<quint64>(std::max<qint64>(home.bytesAvailable(), 0));
        }
        s.diskIO.sourceDescription = DiskIOSource::unavailable;
        return s;
    }
};

template <typename Record, typename Protocol>
struct InterimStore : Protocol
{
    ServiceResult record(const Record &) override { return {}; }
};

struct InterimCacheAnalyzer : CacheAnalyzing
{
    CacheEstimate estimate() override
    {
        CacheEstimate e;
        e.scannedAt = QDateTime::currentDateTimeUtc();
        e.statusText = QStringLiteral("Not scanned yet");
        return e;
    }
    std::expected<CacheCleanResult, QString> clean() override { return CacheCleanResult{}; }
};

struct InterimCodexReader : CodexQuotaReading
{
    CodexQuotaSnapshot readQuota() override { return CodexQuotaSnapshot::placeholder(); }
};

} // namespace

AppState::Services makeDefaultServices()
{
    return AppState::Services{
        std::make_shared<InterimSystemMonitor>(),
        std::make_shared<InterimStore<DiskSnapshot, DiskGrowthStoring>>(),
        std::make_shared<InterimStore<DiskIOTotalSnapshot, DiskIOHistoryStoring>>(),
        std::make_shared<InterimStore<CacheSnapshot, CacheGrowthStoring>>(),
        std::make_shared<InterimCacheAnalyzer>(),
        std::make_shared<InterimCodexReader>(),
    };
}
