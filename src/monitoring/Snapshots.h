#pragma once

// The plain value records in which the monitoring core hands its figures around.
// Every type is a value: a copy made on the refresh thread may be handed to the
// GUI thread unchanged.

#include "monitoring/Availability.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Texts of the records below compare by canonical Unicode equivalence: "café"
// with a precomposed é equals "cafe" followed by a combining acute accent.
bool canonicallyEqual(const QString &a, const QString &b);

struct BatterySnapshot
{
    std::optional<double> percent;
    std::optional<bool> isCharging;
    std::optional<qint64> timeRemainingMinutes;
    QString statusText;

    bool operator==(const BatterySnapshot &) const = default;

    static BatterySnapshot noBattery()
    {
        return {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("No battery")};
    }
};

struct DiskCapacity
{
    quint64 totalBytes = 0; // 0 when unknown
    quint64 availableBytes = 0; // 0 when unknown; may exceed totalBytes

    bool operator==(const DiskCapacity &) const = default;
};

struct DiskIOSnapshot
{
    std::optional<quint64> readBytesPerSecond;
    std::optional<quint64> writeBytesPerSecond;
    std::optional<quint64> readBytes24h; // since launch, not over 24 hours
    std::optional<quint64> writeBytes24h; // since launch, not over 24 hours
    QString sourceDescription;
    std::optional<quint64> totalReadBytes;
    std::optional<quint64> totalWriteBytes;

    bool operator==(const DiskIOSnapshot &) const = default;
};

namespace DiskIOSource {
inline const QString registryCounters = QStringLiteral("IORegistry disk counters");
inline const QString unavailable = QStringLiteral("Disk I/O counters unavailable");
inline const QString sinceLaunchReady = QStringLiteral("Since launch I/O ready");
inline const QString countersReset = QStringLiteral("Disk I/O counters reset");
} // namespace DiskIOSource

struct GPUSnapshot
{
    QString name;
    std::optional<double> utilizationPercent;

    bool operator==(const GPUSnapshot &) const = default;
};

inline const QString gpuUnavailableText = QStringLiteral("GPU utilization unavailable through stable public API");

struct SystemSnapshot
{
    QDateTime timestamp;
    std::optional<double> cpuUsage;
    std::optional<double> memoryUsedPercent;
    std::optional<quint64> memoryUsedBytes;
    std::optional<quint64> memoryTotalBytes;
    BatterySnapshot battery;
    DiskCapacity diskCapacity;
    DiskIOSnapshot diskIO;
    Availability<GPUSnapshot> gpu = Availability<GPUSnapshot>::unavailable(gpuUnavailableText);

    bool operator==(const SystemSnapshot &) const = default;
};

// History records: the disk counters, the home volume's capacity and the cache
// total at one moment. Their JSON form belongs to the history stores.
struct DiskIOTotalSnapshot
{
    QDateTime timestamp;
    quint64 readBytes = 0;
    quint64 writeBytes = 0;

    bool operator==(const DiskIOTotalSnapshot &) const = default;
};

struct DiskSnapshot
{
    QDateTime timestamp;
    quint64 availableBytes = 0;
    quint64 totalBytes = 0;

    bool operator==(const DiskSnapshot &) const = default;
};

struct CacheSnapshot
{
    QDateTime timestamp;
    quint64 totalBytes = 0;

    bool operator==(const CacheSnapshot &) const = default;
};

struct DiskGrowthSummary
{
    std::optional<DiskSnapshot> latest;
    std::optional<DiskSnapshot> baseline;
    std::optional<qint64> growthBytes;
    double observedHours = 0;
    QString statusText;

    bool operator==(const DiskGrowthSummary &other) const;
};

struct CacheEstimate
{
    struct Entry
    {
        QString path; // absolute; an entry's identity
        quint64 bytes = 0;

        bool operator==(const Entry &other) const;
    };

    quint64 totalBytes = 0;
    std::optional<qint64> growthBytes24h; // since launch, not over 24 hours
    std::optional<double> growthShareOfDiskGrowth;
    QList<Entry> entries; // largest first, at most 8
    QDateTime scannedAt;
    QString statusText;

    bool operator==(const CacheEstimate &other) const;
};

struct CacheCleanResult
{
    struct Failure
    {
        QString path;
        QString message;

        bool operator==(const Failure &other) const;
    };

    quint64 removedBytes = 0;
    qint64 removedItemCount = 0;
    QList<Failure> failures;

    bool operator==(const CacheCleanResult &) const = default;
};
