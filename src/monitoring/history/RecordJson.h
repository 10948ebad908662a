#pragma once

// One record's text in the history file, as its writer writes it.

#include "monitoring/HistoryStores.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <vector>

namespace HistoryDetail {

template <typename Record>
void sortByTimestamp(QList<Record> &records)
{
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.timestamp.toMSecsSinceEpoch() < b.timestamp.toMSecsSinceEpoch();
    });
}

bool plainCount(const char *b, const char *e, quint64 &value);
void appendCount(QByteArray &out, quint64 v);
void appendChunk(QByteArray &out, const DiskSnapshot &r);
void appendChunk(QByteArray &out, const DiskIOTotalSnapshot &r);
void appendChunk(QByteArray &out, const CacheSnapshot &r);
// A record's keys in the order the file holds them.
const std::vector<const char *> &keysOf(const DiskSnapshot *);
const std::vector<const char *> &keysOf(const DiskIOTotalSnapshot *);
const std::vector<const char *> &keysOf(const CacheSnapshot *);

} // namespace HistoryDetail
