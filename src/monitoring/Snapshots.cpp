/*
 * Gives the snapshot records whose text fields must match by canonical Unicode equivalence a
 * hand-written equality; every other field compares exactly, and CacheCleanResult's defaulted
 * equality reaches these rules through its list of Failure values.
 */
#include "monitoring/Snapshots.h"

bool canonicallyEqual(const QString &a, const QString &b)
{
    // The exact comparison first spares normalizing both texts in the common case where they are
    // identical; only differing texts are brought to composed form.
    if (a == b)
        return true;
    // Canonically equivalent texts have the same composed normal form.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool DiskGrowthSummary::operator==(const DiskGrowthSummary &other) const
{
    return latest == other.latest && baseline == other.baseline && growthBytes == other.growthBytes
        && observedHours == other.observedHours && canonicallyEqual(statusText, other.statusText);
}

bool CacheEstimate::Entry::operator==(const Entry &other) const
{
    // Two entries naming the same path, one with precomposed and one with decomposed accents,
    // count as the same entry.
    return canonicallyEqual(path, other.path) && bytes == other.bytes;
}

bool CacheEstimate::operator==(const CacheEstimate &other) const
{
    // Lists: the same length and equal entries at every position (Entry's own equality).
    return totalBytes == other.totalBytes && growthBytes24h == other.growthBytes24h
        && growthShareOfDiskGrowth == other.growthShareOfDiskGrowth && entries == other.entries
        && scannedAt == other.scannedAt && canonicallyEqual(statusText, other.statusText);
}

bool CacheCleanResult::Failure::operator==(const Failure &other) const
{
    return canonicallyEqual(path, other.path) && canonicallyEqual(message, other.message);
}
