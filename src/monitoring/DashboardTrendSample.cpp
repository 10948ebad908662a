/*
 * Flattens one system snapshot and one quota snapshot into a trend point, copying each reading as
 * it stands and deriving the disk-used and disk-activity percentages.
 */
#include "monitoring/DashboardTrendSample.h"

#include <algorithm>

DashboardTrendSample DashboardTrendSample::make(const SystemSnapshot &s, const CodexQuotaSnapshot &q)
{
    DashboardTrendSample t;
    t.timestamp = s.timestamp;
    t.cpuUsage = s.cpuUsage;
    t.memoryUsedPercent = s.memoryUsedPercent;
    const quint64 total = s.diskCapacity.totalBytes;
    // Clamping available to total keeps the subtraction below from wrapping when free space reads
    // larger than capacity.
    const quint64 available = std::min(s.diskCapacity.availableBytes, total);
    t.diskUsedPercent = total == 0 ? 0.0 : static_cast<double>(total - available) / static_cast<double>(total) * 100.0;
    t.diskReadBytesPerSecond = s.diskIO.readBytesPerSecond;
    t.diskWriteBytesPerSecond = s.diskIO.writeBytesPerSecond;
    // Activity stays empty only when both rates are missing; a single missing rate counts as zero.
    if (s.diskIO.readBytesPerSecond || s.diskIO.writeBytesPerSecond) {
        const double sum = static_cast<double>(s.diskIO.readBytesPerSecond.value_or(0))
            + static_cast<double>(s.diskIO.writeBytesPerSecond.value_or(0));
        // The combined rate as a share of the fixed scale, capped, so twice the scale still gives
        // 100.
        t.diskIOActivityPercent = std::min(sum / 104857600.0 * 100.0, 100.0);
    }
    t.batteryPercent = s.battery.percent;
    t.codexRemainingPercent = q.remainingPercent;
    return t;
}
