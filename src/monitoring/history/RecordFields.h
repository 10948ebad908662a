#pragma once

// What each history record holds besides its time, once for all the record's codecs:
// the file's text, the strict reader's decoding, the canonical reader's field order
// and the journal's lines all follow this table.

#include "monitoring/Snapshots.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace HistoryDetail {

// A byte count of a record and its key in the file.
template <typename Record>
struct CountField
{
    const char *key;
    quint64 Record::*member;
};

// Each record type's byte counts, in the order of their keys (also the journal's order).
template <typename Record>
struct RecordFields;

template <>
struct RecordFields<DiskSnapshot>
{
    static constexpr std::array<CountField<DiskSnapshot>, 2> counts{
        {{"availableBytes", &DiskSnapshot::availableBytes}, {"totalBytes", &DiskSnapshot::totalBytes}}};
};

template <>
struct RecordFields<DiskIOTotalSnapshot>
{
    static constexpr std::array<CountField<DiskIOTotalSnapshot>, 2> counts{
        {{"readBytes", &DiskIOTotalSnapshot::readBytes}, {"writeBytes", &DiskIOTotalSnapshot::writeBytes}}};
};

template <>
struct RecordFields<CacheSnapshot>
{
    static constexpr std::array<CountField<CacheSnapshot>, 1> counts{{{"totalBytes", &CacheSnapshot::totalBytes}}};
};

inline constexpr const char *timestampKey = "timestamp";

template <typename Record>
inline constexpr std::size_t countsOf = RecordFields<Record>::counts.size();

// Where "timestamp" stands among the counts' keys in sorted order.
template <typename Record>
constexpr std::size_t timestampSlot()
{
    std::size_t slot = 0;
    for (const auto &field : RecordFields<Record>::counts)
        slot += std::string_view(field.key) < std::string_view(timestampKey);
    return slot;
}

// The record's keys in the file's order (sorted), "timestamp" among them.
template <typename Record>
constexpr std::array<const char *, countsOf<Record> + 1> fileKeys()
{
    std::array<const char *, countsOf<Record> + 1> keys{};
    for (std::size_t i = 0, c = 0; i < keys.size(); ++i)
        keys[i] = i == timestampSlot<Record>() ? timestampKey : RecordFields<Record>::counts[c++].key;
    return keys;
}

} // namespace HistoryDetail
