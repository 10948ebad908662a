#include "app/DefaultServices.h"

#include "monitoring/CacheAnalyzer.h"
#include "monitoring/HistoryStores.h"
#include "monitoring/SystemMonitor.h"

// TEMPORARY stand-in for the Codex reader, used only until the real reader is
// part of the build; it reports the placeholder quota.
namespace {

struct InterimCodexReader : CodexQuotaReading
{
    CodexQuotaSnapshot readQuota() override { return CodexQuotaSnapshot::placeholder(); }
};

} // namespace

AppState::Services makeDefaultServices(std::shared_ptr<const std::atomic_bool> stop)
{
    return AppState::Services{
        std::shared_ptr<SystemMonitoring>(SystemMonitor::makeDefault()),
        std::make_shared<DiskGrowthStore>(),
        std::make_shared<DiskIOHistoryStore>(),
        std::make_shared<CacheGrowthStore>(),
        std::make_shared<CacheAnalyzer>(CacheAnalyzer::defaultDirectories(),
                                        CacheAnalyzer::defaultCleanableDirectories(), QDir::homePath(),
                                        std::move(stop)),
        std::make_shared<InterimCodexReader>(),
    };
}
