#pragma once

// The system sampler: one SystemSnapshot of the machine each time it is asked.

#include "monitoring/MonitoringServices.h"
#include "system/readers/ProcStatReader.h"

struct PowerSourceReading;

#include <QDir>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SystemMonitor : public SystemMonitoring
{
public:
    // The host's cumulative tick counters (user, system, idle, nice), kept 64-bit.
    using CPUTicks = CpuTickCounters;

    struct MemorySample
    {
        quint64 usedBytes = 0;
        quint64 totalBytes = 0;
        bool operator==(const MemorySample &) const = default;
    };

    // The readers a monitor is built with; each may be called from any thread. The
    // default ones keep their files open between samples, nothing else.
    struct Providers
    {
        std::function<std::optional<CPUTicks>()> cpuTicksProvider;
        std::function<std::optional<MemorySample>()> memoryProvider;
        std::function<BatterySnapshot()> batteryProvider;
        std::function<DiskCapacity()> diskCapacityProvider;
        std::function<std::optional<DiskIOTotalSnapshot>()> diskIOProvider;
        std::function<Availability<GPUSnapshot>()> gpuProvider;
    };

    explicit SystemMonitor(Providers providers);

    SystemMonitor(const SystemMonitor &) = delete;
    SystemMonitor &operator=(const SystemMonitor &) = delete;

    // A monitor with the default readers and an empty tick history.
    static std::unique_ptr<SystemMonitor> makeDefault();
    // The default readers over a system tree rooted at `systemRoot` (proc and sys below
    // it) and the volume of `homePath`; fixture trees stand in for "/" in tests.
    static Providers defaultProviders(const QString &systemRoot = QStringLiteral("/"),
                                      const QString &homePath = QDir::homePath());

    // Never fails; the argument does not influence the result.
    SystemSnapshot sample(const DiskIOSnapshot &previousDiskIO) override;

    // The CPU figure of one sample: reads the ticks and replaces the previous reading
    // under the lock. Absent on the first successful reading, on a failed reading (the
    // previous one then stays), when the counters did not advance and when any counter
    // went down (a processor taken offline); the new reading replaces the old in both.
    std::optional<double> cpuUsage();
    // Busy share between two readings, by the same rules.
    static std::optional<double> cpuUsage(const CPUTicks &previous, const CPUTicks &current);

    // The default readers.
    static std::optional<CPUTicks> readCPUTicks(const QString &systemRoot = QStringLiteral("/"));
    static DiskCapacity readDiskCapacity(const QString &homePath = QDir::homePath());
    static Availability<GPUSnapshot> readGPUAvailability();

private:
    static BatterySnapshot batterySnapshot(const std::optional<PowerSourceReading> &source);

    // The previous tick reading under its lock.
    struct LockedCPUTickHistory
    {
        std::mutex lock;
        std::optional<CPUTicks> previous;
    };

    Providers m_providers;
    LockedCPUTickHistory m_cpuTickHistory;
};
