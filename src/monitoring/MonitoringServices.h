#pragma once

// The six services AppState holds. Each is called only on the refresh queue,
// apart from the launch sample, which is taken on the GUI thread.

#include "monitoring/Snapshots.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <QString>

#include <expected>

// An operation that may fail carries the failure's localized description.
using ServiceResult = std::expected<void, QString>;

class SystemMonitoring
{
public:
    virtual ~SystemMonitoring() = default;
    // One sample; `previousDiskIO` is the disk I/O part of the previously published sample.
    virtual SystemSnapshot sample(const DiskIOSnapshot &previousDiskIO) = 0;
};

class DiskGrowthStoring
{
public:
    virtual ~DiskGrowthStoring() = default;
    virtual ServiceResult record(const DiskSnapshot &snapshot) = 0;
    // Writes whatever records are not written yet (at quit).
    virtual ServiceResult flush() { return {}; }
};

class DiskIOHistoryStoring
{
public:
    virtual ~DiskIOHistoryStoring() = default;
    virtual ServiceResult record(const DiskIOTotalSnapshot &snapshot) = 0;
    // Writes whatever records are not written yet (at quit).
    virtual ServiceResult flush() { return {}; }
};

class CacheGrowthStoring
{
public:
    virtual ~CacheGrowthStoring() = default;
    virtual ServiceResult record(const CacheSnapshot &snapshot) = 0;
    // Writes whatever records are not written yet (at quit).
    virtual ServiceResult flush() { return {}; }
};

class CacheAnalyzing
{
public:
    virtual ~CacheAnalyzing() = default;
    virtual CacheEstimate estimate() = 0;
    virtual std::expected<CacheCleanResult, QString> clean() = 0;
};

class CodexQuotaReading
{
public:
    virtual ~CodexQuotaReading() = default;
    virtual CodexQuotaSnapshot readQuota() = 0;
};
