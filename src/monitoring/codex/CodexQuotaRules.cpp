/*
 * Helpers that turn the JSON values of a rate-limit object into snapshot fields and display texts,
 * plus fixed snapshots for the cases with no files or no event. parseQuotaLine takes one line
 * through the reader's own path: the bounded line scanner, then rateLimitsOf to cut out the
 * object's text, then parseRecord. findRateLimits and resetCardCount walk JSON trees with explicit
 * stacks, so deep nesting does not grow the call stack. Reset-card keys are matched
 * case-insensitively against key paths joined with underscores.
 */
#include "monitoring/codex/CodexQuotaRules.h"

#include "monitoring/InternetDateTime.h"
#include "monitoring/codex/CodexLineReader.h"
#include "monitoring/codex/CodexLineScan.h"
#include "monitoring/codex/CodexLogFiles.h"
#include "monitoring/codex/CodexQuotaRecord.h"

#include <QFile>

#include <cmath>
#include <vector>

using namespace CodexQuotaRecord;
using StrictJson::Kind;
using StrictJson::Value;

namespace {

// A byte of 0x80 or above belongs to a multi-byte UTF-8 sequence; only keys made of pure ASCII
// take the byte-wise lowering path.
bool isAscii(const std::string &s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// ASCII keys are lowered byte by byte. Other keys go through QString::toLower, so letters outside
// ASCII are lowered too, and both paths give the same result for ASCII letters.
std::string lowered(const std::string &key)
{
    if (isAscii(key)) {
        std::string out = key;
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(key.data(), qsizetype(key.size())).toLower().toStdString();
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool endsWith(std::string_view text, std::string_view part)
{
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

// Substring tests make "remaining_count" and "cards_available" count keys, and the suffix tests
// make "reset_cards" one, while "card_type" is not.
bool isCountKey(std::string_view key)
{
    return contains(key, "remaining") || contains(key, "count") || contains(key, "available")
        || contains(key, "balance") || endsWith(key, "cards") || endsWith(key, "card");
}

// Tested on the whole joined path, so "reset" and "card" may come from different levels, e.g.
// "reset_info_card_count".
bool mentionsResetCard(std::string_view joined)
{
    return contains(joined, "reset") && contains(joined, "card");
}

} // namespace

namespace CodexQuotaRules {

// The individual-limit field carries the searched folder here, and noEventSnapshot uses the same
// field for the number of files scanned.
CodexQuotaSnapshot noFilesSnapshot(const QString &sessionsFolder)
{
    CodexQuotaSnapshot s;
    s.sourceDescription = QStringLiteral("No Codex JSONL files found");
    s.creditsDescription = notReported;
    s.individualLimitDescription = sessionsFolder;
    s.extraQuotaDescription = notReported;
    return s;
}

CodexQuotaSnapshot noEventSnapshot(qsizetype fileCount)
{
    CodexQuotaSnapshot s;
    s.sourceDescription = QStringLiteral("No Codex quota event found in local logs");
    s.creditsDescription = notReported;
    s.individualLimitDescription = QString::number(fileCount) + QStringLiteral(" JSONL files scanned");
    s.extraQuotaDescription = notReported;
    return s;
}

// Paths come from CodexLogFiles::list as bytes, in its order, and are decoded with the file-system
// encoding.
QStringList jsonlFiles(const QString &folder)
{
    QStringList out;
    for (const CodexLogFiles::Entry &e : CodexLogFiles::list(folder))
        out << QFile::decodeName(QByteArray::fromStdString(e.path));
    return out;
}

// Each call builds a fresh scanner with the reader's scan limits, so a line that goes past those
// limits gives nothing here as well. Freshness prefers the line's own stamp and falls back on
// fileDate, which may itself be empty.
std::optional<CodexQuotaSnapshot> parseQuotaLine(std::string_view line, const std::optional<QDateTime> &fileDate)
{
    CodexLineScan::LineScanner scanner(CodexLineReader::scanLimits);
    scanner.feed(line);
    const std::optional<CodexLineScan::LineScan> scan = scanner.finish();
    if (!scan)
        return std::nullopt;
    const std::optional<std::string_view> rateLimits = CodexLineReader::rateLimitsOf(line, *scan);
    if (!rateLimits)
        return std::nullopt;
    std::optional<Record> record = parseRecord(*scan, *rateLimits);
    if (!record)
        return std::nullopt;
    record->snapshot.freshness = record->stamp ? std::optional(fromMs(*record->stamp)) : fileDate;
    return record->snapshot;
}

// Checks the value itself first. It then searches depth first in member order and returns the
// rate_limits of the first container, in pre-order, whose rate_limits member is an object. A
// rate_limits that is not an object does not stop the search, and containers inside it are still
// searched.
std::optional<Value> findRateLimits(Value value)
{
    auto direct = [](Value v) -> std::optional<Value> {
        if (v.isObject())
            if (const auto rl = v.member("rate_limits"); rl && rl->isObject())
                return rl;
        return std::nullopt;
    };
    if (const auto found = direct(value))
        return found;
    if (!value.isObject() && !value.isArray())
        return std::nullopt;
    struct Step
    {
        Value value;
        std::size_t next;
    };
    std::vector<Step> stack{{value, 0}};
    while (!stack.empty()) {
        // `top` refers into the vector, and push_back may reallocate it, so nothing reads `top`
        // after a push.
        Step &top = stack.back();
        if (top.next >= top.value.size()) {
            stack.pop_back();
            continue;
        }
        const Value child = top.value.at(top.next++);
        if (const auto found = direct(child))
            return found;
        if (child.isObject() || child.isArray())
            stack.push_back(Step{child, 0}); // `top` is not used after this
    }
    return std::nullopt;
}

// Numbers count only when finite. Strings are parsed with StrictJson::parseReal, so "42.5" counts
// like 42.5; null, booleans and containers give nothing.
std::optional<double> jsonDouble(const std::optional<Value> &value)
{
    if (!value)
        return std::nullopt;
    const StrictJson::Node &n = value->node();
    if (n.kind == Kind::Number)
        return n.finite ? std::optional(n.real) : std::nullopt;
    if (n.kind == Kind::String)
        return StrictJson::parseReal(n.text);
    return std::nullopt;
}

// Integer numbers pass unchanged. Real numbers are truncated toward zero, e.g. 59.9 gives 59 and
// -1.5 gives -1, but only when the result fits in qint64. The upper bound is exclusive because
// that value is one past the largest qint64.
std::optional<qint64> jsonInt(const std::optional<Value> &value)
{
    if (!value)
        return std::nullopt;
    const StrictJson::Node &n = value->node();
    if (n.kind == Kind::Number) {
        if (n.isInteger)
            return n.integer;
        if (!n.finite)
            return std::nullopt;
        const double t = std::trunc(n.real);
        if (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
            return qint64(t);
        return std::nullopt;
    }
    if (n.kind == Kind::String)
        return StrictJson::parseInteger(n.text);
    return std::nullopt;
}

// Booleans print as 1 or 0, null as "Not reported", and objects or arrays as compact JSON text.
QString jsonDescription(Value value)
{
    const StrictJson::Node &n = value.node();
    switch (n.kind) {
    case Kind::Null: return notReported;
    case Kind::String: return QString::fromStdString(n.text);
    case Kind::Number: return QString::fromStdString(StrictJson::numberText(n));
    case Kind::Boolean: return n.boolean ? QStringLiteral("1") : QStringLiteral("0");
    default: return QString::fromStdString(StrictJson::compactText(value));
    }
}

// The checks run in a fixed order: unlimited being true wins, then has_credits being false, then a
// non-null balance, then has_credits being true. So {"has_credits":true,"balance":5} gives
// "Balance: 5". A flag that is not a boolean counts as absent.
QString creditsDescription(const std::optional<Value> &value)
{
    if (!value || !value->isObject())
        return notReported;
    auto flag = [&](std::string_view key) -> std::optional<bool> {
        const auto v = value->member(key);
        if (v && v->isBoolean())
            return v->node().boolean;
        return std::nullopt;
    };
    const std::optional<bool> hasCredits = flag("has_credits");
    const std::optional<bool> unlimited = flag("unlimited");
    const auto balance = value->member("balance");
    if (unlimited == true)
        return QStringLiteral("Unlimited credits");
    if (hasCredits == false)
        return QStringLiteral("No credits");
    if (balance && !balance->isNull())
        return QStringLiteral("Balance: ") + jsonDescription(*balance);
    if (hasCredits == true)
        return QStringLiteral("Credits available");
    return notReported;
}

// A non-null secondary comes first. A reset-card count found anywhere in the object tree is shown
// under a fixed label. Only when there is no such count are the top-level keys mentioning reset or
// card listed with their values, and null values are left out. No part at all gives "Not
// reported".
QString extraQuotaDescription(Value rl)
{
    QStringList parts;
    if (const auto secondary = rl.member("secondary"); secondary && !secondary->isNull())
        parts << QStringLiteral("secondary: ") + jsonDescription(*secondary);
    if (const auto count = resetCardCount(rl, {})) {
        const QString n = QString::number(*count);
        parts << QStringLiteral("重置卡: ") + n + QStringLiteral(" / Reset cards: ") + n;
    } else if (rl.isObject()) {
        for (std::size_t i = 0; i < rl.size(); ++i) {
            const std::string &key = rl.keyAt(i);
            const std::string lower = lowered(key);
            // resets_at contains "reset" but is skipped, so it is never listed here.
            if ((!contains(lower, "reset") && !contains(lower, "card")) || lower == "resets_at")
                continue;
            const Value v = rl.at(i);
            if (!v.isNull())
                parts << QString::fromStdString(key) + QStringLiteral(": ") + jsonDescription(v);
        }
    }
    return parts.isEmpty() ? notReported : parts.join(QStringLiteral(" / "));
}

// keyPath is the path of keys already walked to `value`. A non-object counts only when that path
// mentions reset and card and its last key is a count key. In an object, the first member in
// depth-first order whose path mentions reset and card, whose own key is a count key and which
// jsonInt accepts gives the result. E.g. {"reset_cards":{"remaining":3}} tries the object at
// "reset_cards", which jsonInt rejects, then gives 3 at "reset_cards_remaining".
std::optional<qint64> resetCardCount(Value value, const QStringList &keyPath)
{
    std::string joined = keyPath.join(QLatin1Char('_')).toStdString();
    if (!value.isObject()) {
        if (!keyPath.isEmpty() && mentionsResetCard(joined) && isCountKey(keyPath.last().toStdString()))
            return jsonInt(value);
        return std::nullopt;
    }
    // Depth first over objects; a member that is not an object ends its branch
    // (arrays are not searched into), so only objects go on the stack.
    struct Step
    {
        Value object;
        std::size_t next;
        std::string joined;
    };
    std::vector<Step> stack;
    stack.push_back(Step{value, 0, std::move(joined)});
    while (!stack.empty()) {
        Step &top = stack.back();
        if (top.next >= top.object.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = top.next++;
        const std::string lower = lowered(top.object.keyAt(i));
        // These keys are skipped together with their whole subtree, so a reset time or reached
        // type is never read as a card count.
        if (lower == "resets_at" || lower == "rate_limit_reached_type")
            continue;
        // At the root of a call without keyPath the path is just the key; everywhere else the key
        // is appended after an underscore.
        std::string path =
            top.joined.empty() && stack.size() == 1 && keyPath.isEmpty() ? lower : top.joined + "_" + lower;
        const Value member = top.object.at(i);
        if (mentionsResetCard(path) && isCountKey(lower))
            if (const auto n = jsonInt(member))
                return n;
        if (member.isObject())
            stack.push_back(Step{member, 0, std::move(path)}); // `top` is not used after this
    }
    return std::nullopt;
}

// Timestamps without fractional seconds give nothing, which leaves a record's stamp empty.
// Otherwise the time point's count is scaled by 1000 and its milliseconds are added, read as UTC.
std::optional<QDateTime> parseTimestamp(std::string_view t)
{
    const std::optional<InternetDateTime> date = InternetDateTime::parse(t);
    if (!date || date->fractionDigits == 0)
        return std::nullopt;
    return fromMs(date->time.time_since_epoch().count() * 1000 + date->milliseconds);
}

} // namespace CodexQuotaRules
