/*
 * Turns the text of a line's rate-limit object into a Record. It parses the text as strict JSON
 * and requires an object; any other result gives no record. It then takes the line's timestamp as
 * milliseconds when it can be parsed, and fills the snapshot from the "primary" member and from
 * the top-level text, credits, individual-limit and extra-quota members through the
 * CodexQuotaRules helpers. A member that is missing or of the wrong kind leaves its field empty or
 * "Not reported" instead of rejecting the record.
 */
#include "monitoring/codex/CodexQuotaRecord.h"

#include "monitoring/codex/CodexLineReader.h"
#include "monitoring/codex/CodexQuotaRules.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

using StrictJson::Value;

namespace {

// Only a string member gives text; a missing member, or one that is a number, boolean, null or
// container, gives nothing rather than a converted form.
std::optional<QString> textMember(Value object, std::string_view key)
{
    const auto v = object.member(key);
    if (v && v->isString())
        return QString::fromStdString(v->node().text);
    return std::nullopt;
}

} // namespace

namespace CodexQuotaRecord {

// Milliseconds are read as UTC, so a stored stamp maps to the same instant whatever the local time
// zone is.
QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// The record of a scanned line whose rate-limit object has the text `rateLimits`.
std::optional<Record> parseRecord(const CodexLineScan::LineScan &scan, std::string_view rateLimits)
{
    const std::optional<StrictJson::Document> doc = StrictJson::Document::parse(rateLimits);
    if (!doc || !doc->root().isObject())
        return std::nullopt;
    const Value rl = doc->root();

    Record record;
    // The stamp stays empty when the line has no timestamp text or parseTimestamp rejects it;
    // parseQuotaLine then falls back on the file date for freshness.
    if (scan.timestampText)
        if (const auto date = CodexQuotaRules::parseTimestamp(*scan.timestampText))
            record.stamp = date->toMSecsSinceEpoch();

    CodexQuotaSnapshot &s = record.snapshot;
    const auto primary = rl.member("primary");
    if (primary && primary->isObject()) {
        s.usedPercent = CodexQuotaRules::jsonDouble(primary->member("used_percent"));
        if (const auto seconds = CodexQuotaRules::jsonDouble(primary->member("resets_at"))) {
            // resets_at is in seconds, possibly fractional or given as a numeric string; e.g.
            // 1700000000.4 rounds to 1700000000400 ms.
            const double ms = std::round(*seconds * 1000.0);
            if (std::fabs(ms) < 9.0e15) // well inside the dates a QDateTime holds
                s.resetsAt = fromMs(qint64(ms));
        }
        s.windowMinutes = CodexQuotaRules::jsonInt(primary->member("window_minutes"));
    }
    // The remaining share is the complement clamped to 0..100: used 42.5 gives 57.5, used 130
    // gives 0, and used -5 gives 100.
    if (s.usedPercent)
        s.remainingPercent = std::max(0.0, std::min(100.0, 100.0 - *s.usedPercent));
    s.limitID = textMember(rl, "limit_id");
    s.planType = textMember(rl, "plan_type");
    s.rateLimitReachedType = textMember(rl, "rate_limit_reached_type");
    s.creditsDescription = CodexQuotaRules::creditsDescription(rl.member("credits"));
    const auto individual = rl.member("individual_limit");
    // An individual_limit that is present is described whatever its kind, and a null one also
    // gives "Not reported" through jsonDescription; only an absent one skips that call.
    s.individualLimitDescription = individual ? CodexQuotaRules::jsonDescription(*individual) : notReported;
    s.extraQuotaDescription = CodexQuotaRules::extraQuotaDescription(rl);
    s.sourceDescription = QStringLiteral("local Codex log signal");
    return record;
}

} // namespace CodexQuotaRecord
