/*
 * Builds one SystemSnapshot per call from six reader functions held in Providers. The default
 * readers take the proc files, power supplies and disk statistics below a system root and the
 * capacity of the home volume. The sample method calls each provider once, copies their figures in
 * and derives the memory percentage and the CPU share. The CPU share needs the previous tick
 * reading, kept under a mutex between calls, so the first sample after construction carries no CPU
 * figure.
 */
#include "monitoring/SystemMonitor.h"

#include "system/WallClock.h"
#include "system/readers/DiskStatsReader.h"
#include "system/readers/MemInfoReader.h"
#include "system/readers/PowerSupplyReader.h"
#include "system/readers/SystemFiles.h"
#include "system/readers/VolumeCapacity.h"

SystemMonitor::SystemMonitor(Providers providers) : m_providers(std::move(providers))
{}

std::unique_ptr<SystemMonitor> SystemMonitor::makeDefault()
{
    return std::make_unique<SystemMonitor>(defaultProviders());
}

SystemMonitor::Providers SystemMonitor::defaultProviders(const QString &systemRoot, const QString &homePath)
{
    // Each reader sits behind a shared_ptr captured by value, so every copy of the returned
    // Providers shares the same open file or source rather than opening its own.
    Providers p;
    // The files read at every sample stay open between samples (one read each).
    const auto stat =
        std::make_shared<SystemFiles::KeptFile>(SystemFiles::pathBelow(systemRoot, QStringLiteral("proc/stat")));
    const auto meminfo =
        std::make_shared<SystemFiles::KeptFile>(SystemFiles::pathBelow(systemRoot, QStringLiteral("proc/meminfo")));
    const auto supplies = std::make_shared<PowerSupplyReader::Source>(systemRoot);
    const auto disks = std::make_shared<DiskStatsReader::Source>(systemRoot);
    p.cpuTicksProvider = [stat]() -> std::optional<CPUTicks> {
        const auto text = stat->read();
        // A failed read and text the parser rejects both yield no ticks.
        return text ? ProcStatReader::parse(*text) : std::nullopt;
    };
    p.memoryProvider = [meminfo]() -> std::optional<MemorySample> {
        const auto text = meminfo->read();
        const auto figures = text ? MemInfoReader::parse(*text) : std::nullopt;
        if (!figures)
            return std::nullopt;
        return MemorySample{figures->usedBytes, figures->totalBytes};
    };
    p.batteryProvider = [supplies] { return batterySnapshot(supplies->read()); };
    p.diskCapacityProvider = [homePath] { return readDiskCapacity(homePath); };
    p.diskIOProvider = [disks]() -> std::optional<DiskIOTotalSnapshot> {
        const auto totals = disks->read();
        if (!totals)
            return std::nullopt;
        // The timestamp is taken when the counters are read, not when the snapshot is assembled.
        return DiskIOTotalSnapshot{WallClock::now(), totals->readBytes, totals->writeBytes};
    };
    p.gpuProvider = [] { return readGPUAvailability(); };
    return p;
}

SystemSnapshot SystemMonitor::sample(const DiskIOSnapshot &)
{
    const DiskCapacity capacity = m_providers.diskCapacityProvider();
    const std::optional<MemorySample> memory = m_providers.memoryProvider();
    const QDateTime timestamp = WallClock::now();
    const std::optional<DiskIOTotalSnapshot> totals = m_providers.diskIOProvider();
    // This call advances the tick history even when it returns no figure, so every sample consumes
    // one reading.
    const std::optional<double> cpu = cpuUsage();
    const BatterySnapshot battery = m_providers.batteryProvider();
    const Availability<GPUSnapshot> gpu = m_providers.gpuProvider();

    SystemSnapshot snapshot;
    snapshot.timestamp = timestamp;
    snapshot.cpuUsage = cpu;
    if (memory) {
        snapshot.memoryUsedBytes = memory->usedBytes;
        snapshot.memoryTotalBytes = memory->totalBytes;
        // A zero total leaves the percentage absent instead of dividing by zero; 4 GiB used of 16
        // GiB gives 25.0.
        if (memory->totalBytes > 0)
            snapshot.memoryUsedPercent = double(memory->usedBytes) / double(memory->totalBytes) * 100.0;
    }
    snapshot.battery = battery;
    snapshot.diskCapacity = capacity;
    if (totals) {
        snapshot.diskIO.totalReadBytes = totals->readBytes;
        snapshot.diskIO.totalWriteBytes = totals->writeBytes;
        // Only the cumulative totals are filled here; the per-second rates and since-launch
        // figures stay absent.
        snapshot.diskIO.sourceDescription = DiskIOSource::registryCounters;
    } else {
        snapshot.diskIO.sourceDescription = DiskIOSource::unavailable;
    }
    snapshot.gpu = gpu;
    return snapshot;
}

std::optional<double> SystemMonitor::cpuUsage()
{
    std::optional<CPUTicks> old;
    CPUTicks current;
    {
        // Reading and replacing the previous ticks happen under one lock, so two concurrent calls
        // each pair their reading with a distinct predecessor.
        std::lock_guard guard(m_cpuTickHistory.lock);
        const std::optional<CPUTicks> reading = m_providers.cpuTicksProvider();
        // Returning before the assignment keeps the previous reading for the next call.
        if (!reading)
            return std::nullopt;
        old = m_cpuTickHistory.previous;
        m_cpuTickHistory.previous = reading;
        current = *reading;
    }
    if (!old)
        return std::nullopt;
    // The share is computed outside the lock, since it uses only the two local copies.
    return cpuUsage(*old, current);
}

std::optional<double> SystemMonitor::cpuUsage(const CPUTicks &previous, const CPUTicks &current)
{
    // The counters are 64-bit: a difference is only meaningful when none went down.
    if (current.user < previous.user || current.system < previous.system || current.idle < previous.idle
        || current.nice < previous.nice)
        return std::nullopt;
    // Previous user 100, system 50, nice 0, idle 850 and current 160, 70, 10, 910 give busy 90,
    // total 150, so 60%.
    const double busy = double(current.user - previous.user) + double(current.system - previous.system)
        + double(current.nice - previous.nice);
    const double total = busy + double(current.idle - previous.idle);
    // With every counter unchanged the total is zero and no share is reported.
    if (total < 1)
        return std::nullopt;
    return busy / total * 100.0;
}

std::optional<SystemMonitor::CPUTicks> SystemMonitor::readCPUTicks(const QString &systemRoot)
{
    return ProcStatReader::read(systemRoot);
}

BatterySnapshot SystemMonitor::batterySnapshot(const std::optional<PowerSourceReading> &source)
{
    if (!source)
        return BatterySnapshot::noBattery();
    BatterySnapshot battery;
    // The percentage is set only when both capacities are reported and the maximum is positive.
    if (source->currentCapacity && source->maxCapacity && *source->maxCapacity > 0)
        battery.percent = *source->currentCapacity / *source->maxCapacity * 100.0;
    // Any state other than acPower counts as running on battery.
    battery.isCharging = source->state == PowerSupplyReader::acPower;
    battery.timeRemainingMinutes = source->timeToEmptyMinutes;
    battery.statusText = *battery.isCharging ? QStringLiteral("Charging") : QStringLiteral("On battery");
    return battery;
}

DiskCapacity SystemMonitor::readDiskCapacity(const QString &homePath)
{
    const auto reading = VolumeCapacity::read(homePath);
    // A failed reading yields zeros, which DiskCapacity treats as unknown.
    if (!reading)
        return DiskCapacity{};
    return DiskCapacity{reading->totalBytes, reading->availableBytes};
}

Availability<GPUSnapshot> SystemMonitor::readGPUAvailability()
{
    // The default reader always reports the GPU as unavailable, with the shared explanatory text.
    return Availability<GPUSnapshot>::unavailable(gpuUnavailableText);
}
