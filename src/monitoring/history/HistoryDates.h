#pragma once

// The history files' date text, "YYYY-MM-DDTHH:MM:SSZ": whole seconds, UTC. One
// encoder and one decoder serve the file, the strict reader and SnapshotJson.

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <optional>
#include <string_view>

namespace HistoryDetail {

qint64 floorDiv(qint64 a, qint64 b);

// The whole seconds (a fraction dropped) of a record's time.
inline std::chrono::sys_seconds secondsOf(const QDateTime &date)
{
    return std::chrono::sys_seconds(std::chrono::seconds(floorDiv(date.toMSecsSinceEpoch(), 1000)));
}

// "YYYY-MM-DDTHH:MM:SSZ"; a year outside 0...9999 with as many digits as it takes
// (at least four, a minus sign among them).
void appendDate(QByteArray &out, std::chrono::sys_seconds time);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM", a real calendar day
// of a year from 0001 on; nothing for any other text.
std::optional<std::chrono::sys_seconds> parseDate(std::string_view text);

} // namespace HistoryDetail
