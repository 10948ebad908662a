/*
 * Sorts records by time and writes one record's object text in the writer's exact layout, with its
 * keys in fileKeys order.
 */
#pragma once

// One record's text in the history file, as its writer writes it.

#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistoryDates.h"
#include "monitoring/history/RecordFields.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace HistoryDetail {

template <typename Record>
void sortByTimestamp(QList<Record> &records)
{
    // The sort is stable, so records with the same millisecond keep their input order.
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return a.timestamp.toMSecsSinceEpoch() < b.timestamp.toMSecsSinceEpoch();
    });
}

bool plainCount(const char *b, const char *e, quint64 &value);
void appendCount(QByteArray &out, quint64 v);

// One record's text, "    {" to "    }", keys sorted.
template <typename Record>
void appendChunk(QByteArray &out, const Record &r)
{
    constexpr auto keys = fileKeys<Record>();
    out += "    {\n";
    // c advances only on count keys and walks the table in its order. For DiskSnapshot the
    // timestamp slot is 1, so the keys come out as availableBytes, timestamp, totalBytes.
    for (std::size_t i = 0, c = 0; i < keys.size(); ++i) {
        if (i > 0)
            out += ",\n";
        out += "        \"";
        out += keys[i];
        out += "\": ";
        if (i == timestampSlot<Record>()) {
            out += '"';
            appendDate(out, secondsOf(r.timestamp));
            out += '"';
        } else {
            appendCount(out, r.*RecordFields<Record>::counts[c++].member);
        }
    }
    // No newline follows the closing brace; the caller adds the separator.
    out += "\n    }";
}

} // namespace HistoryDetail
