/*
 * Assembles the default services, handing one stop flag to both the Codex reader and the cache
 * analyzer so a single flag interrupts both.
 */
#include "app/DefaultServices.h"

#include "monitoring/CacheAnalyzer.h"
#include "monitoring/HistoryStores.h"
#include "monitoring/SystemMonitor.h"
#include "monitoring/codex/CodexQuotaReader.h"

AppState::Services makeDefaultServices(std::shared_ptr<const std::atomic_bool> stop)
{
    // The reader takes its copy of the flag here, before `stop` is moved into the analyzer below.
    auto codexReader = std::make_shared<CodexQuotaReader>();
    codexReader->setStopFlag(stop);
    return AppState::Services{
        std::shared_ptr<SystemMonitoring>(SystemMonitor::makeDefault()),
        std::make_shared<DiskGrowthStore>(),
        std::make_shared<DiskIOHistoryStore>(),
        std::make_shared<CacheGrowthStore>(),
        std::make_shared<CacheAnalyzer>(CacheAnalyzer::defaultDirectories(),
                                        CacheAnalyzer::defaultCleanableDirectories(), QDir::homePath(),
                                        std::move(stop)),
        std::move(codexReader),
    };
}
