#pragma once

// What the reader takes from one line: the record its rate-limit object gives
// (CodexQuotaRecord.cpp), shared by the reader and its reading rules.

#include "monitoring/codex/CodexLineScan.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

namespace CodexQuotaRecord {

inline const QString notReported = QStringLiteral("Not reported");

QDateTime fromMs(qint64 ms);

// A record of one line; `stamp` is its own timestamp, when it has a usable one.
struct Record
{
    CodexQuotaSnapshot snapshot;
    std::optional<qint64> stamp;
};

// The record of a scanned line whose rate-limit object has the text `rateLimits`.
std::optional<Record> parseRecord(const CodexLineScan::LineScan &scan, std::string_view rateLimits);

} // namespace CodexQuotaRecord
