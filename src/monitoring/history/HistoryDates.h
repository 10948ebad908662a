#pragma once

// The history files' date text, "YYYY-MM-DDTHH:MM:SSZ": whole seconds, UTC.

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace HistoryDetail {

qint64 floorDiv(qint64 a, qint64 b);
std::optional<qint64> zuluSeconds(const char *t);
void appendDate(QByteArray &out, const QDateTime &date);

} // namespace HistoryDetail
