#pragma once

#include "monitoring/Snapshots.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <optional>

// One point of the dashboard's trend lines; everything but the timestamp optional.
struct DashboardTrendSample
{
    QDateTime timestamp;
    std::optional<double> cpuUsage;
    std::optional<double> memoryUsedPercent;
    std::optional<double> diskUsedPercent; // always present when built from a sample
    std::optional<quint64> diskReadBytesPerSecond;
    std::optional<quint64> diskWriteBytesPerSecond;
    std::optional<double> diskIOActivityPercent;
    std::optional<double> batteryPercent;
    std::optional<double> codexRemainingPercent;

    bool operator==(const DashboardTrendSample &) const = default;

    static DashboardTrendSample make(const SystemSnapshot &system, const CodexQuotaSnapshot &codexQuota);
};
