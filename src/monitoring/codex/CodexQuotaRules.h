#pragma once

// The rules of reading the Codex quota: which files are read, what one line
// gives, what a rate-limit object tells (the numbers, the descriptions, the
// reset cards), and the snapshots when no record is found. Pure functions,
// shared by the reader, the record of a line and their tests.

#include "monitoring/codex/CodexQuotaSnapshot.h"
#include "system/StrictJson.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace CodexQuotaRules {

// A number, or a string that spells one; nothing for anything else.
std::optional<double> jsonDouble(const std::optional<StrictJson::Value> &value);
std::optional<qint64> jsonInt(const std::optional<StrictJson::Value> &value);

// A value as the dashboard shows it: the text of a string, a number as written,
// 1 or 0 for a boolean, "Not reported" for null, compact JSON for the rest.
QString jsonDescription(StrictJson::Value value);
// The "credits" object told in words.
QString creditsDescription(const std::optional<StrictJson::Value> &value);
// The secondary window and the reset cards of a rate-limit object.
QString extraQuotaDescription(StrictJson::Value rateLimits);

// The reset cards a rate-limit object counts, found below `keyPath`.
std::optional<qint64> resetCardCount(StrictJson::Value value, const QStringList &keyPath);

// An ISO 8601 internet date-time with fractional seconds, else nothing.
std::optional<QDateTime> parseTimestamp(std::string_view text);

// The snapshots without a record.
CodexQuotaSnapshot noFilesSnapshot(const QString &sessionsFolder);
CodexQuotaSnapshot noEventSnapshot(qsizetype fileCount);

// For tests only: the reader walks the folder with CodexLogLister and reads each line
// with CodexLineReader's streaming scan; nothing in the application calls these.

// The session logs (.jsonl) below `folder`, in walk order.
QStringList jsonlFiles(const QString &folder);

// The snapshot one whole line gives, its freshness the line's own timestamp or else
// `fileDate`; nothing for a line without a usable rate-limit object.
std::optional<CodexQuotaSnapshot> parseQuotaLine(std::string_view line, const std::optional<QDateTime> &fileDate);

// The first "rate_limits" object in `value`, itself or below it, depth first, found
// by a second, plain walk of the whole parsed tree: the oracle the tests hold the
// streaming scan's rate-limit object (CodexLineScan, CodexLineReader::rateLimitsOf) to.
std::optional<StrictJson::Value> findRateLimits(StrictJson::Value value);

} // namespace CodexQuotaRules
