#include "monitoring/codex/CodexQuotaReader.h"

#include "monitoring/codex/CodexQuotaRecord.h"

#include <QFile>
#include <QTimeZone>

#include <cmath>
#include <vector>

// The reading rules: what a line's rate-limit object tells, and the helpers
// the reader and its tests share.

using namespace CodexQuotaRecord;
using StrictJson::Kind;
using StrictJson::Value;

namespace {

bool isAscii(const std::string &s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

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

bool isCountKey(std::string_view key)
{
    return contains(key, "remaining") || contains(key, "count") || contains(key, "available") || contains(key, "balance")
        || endsWith(key, "cards") || endsWith(key, "card");
}

bool mentionsResetCard(std::string_view joined)
{
    return contains(joined, "reset") && contains(joined, "card");
}

std::optional<QString> textMember(Value object, std::string_view key)
{
    const auto v = object.member(key);
    if (v && v->isString())
        return QString::fromStdString(v->node().text);
    return std::nullopt;
}

int digits(std::string_view t, std::size_t at, std::size_t count)
{
    if (at + count > t.size())
        return -1;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = t[at + i];
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

} // namespace

namespace CodexQuotaRecord {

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
    if (scan.timestampText)
        if (const auto date = CodexQuotaReader::parseTimestamp(*scan.timestampText))
            record.stamp = date->toMSecsSinceEpoch();

    CodexQuotaSnapshot &s = record.snapshot;
    const auto primary = rl.member("primary");
    if (primary && primary->isObject()) {
        s.usedPercent = CodexQuotaReader::jsonDouble(primary->member("used_percent"));
        if (const auto seconds = CodexQuotaReader::jsonDouble(primary->member("resets_at"))) {
            const double ms = std::round(*seconds * 1000.0);
            if (std::fabs(ms) < 9.0e15) // well inside the dates a QDateTime holds
                s.resetsAt = fromMs(qint64(ms));
        }
        s.windowMinutes = CodexQuotaReader::jsonInt(primary->member("window_minutes"));
    }
    if (s.usedPercent)
        s.remainingPercent = std::max(0.0, std::min(100.0, 100.0 - *s.usedPercent));
    s.limitID = textMember(rl, "limit_id");
    s.planType = textMember(rl, "plan_type");
    s.rateLimitReachedType = textMember(rl, "rate_limit_reached_type");
    s.creditsDescription = CodexQuotaReader::creditsDescription(rl.member("credits"));
    const auto individual = rl.member("individual_limit");
    s.individualLimitDescription = individual ? CodexQuotaReader::jsonDescription(*individual) : notReported;
    s.extraQuotaDescription = CodexQuotaReader::extraQuotaDescription(rl);
    s.sourceDescription = QStringLiteral("local Codex log signal");
    return record;
}

} // namespace CodexQuotaRecord

// ------------------------------------------------------------------ helpers

QStringList CodexQuotaReader::jsonlFiles(const QString &folder)
{
    QStringList out;
    for (const CodexLogFiles::Entry &e : CodexLogFiles::list(folder))
        out << QFile::decodeName(QByteArray::fromStdString(e.path));
    return out;
}

std::optional<CodexQuotaSnapshot> CodexQuotaReader::parseQuotaLine(std::string_view line, const std::optional<QDateTime> &fileDate)
{
    CodexLineScan::LineScanner scanner(CodexLogFiles::LineReader::scanLimits);
    scanner.feed(line);
    const std::optional<CodexLineScan::LineScan> scan = scanner.finish();
    if (!scan)
        return std::nullopt;
    const std::optional<std::string_view> rateLimits = CodexLogFiles::LineReader::rateLimitsOf(line, *scan);
    if (!rateLimits)
        return std::nullopt;
    std::optional<Record> record = parseRecord(*scan, *rateLimits);
    if (!record)
        return std::nullopt;
    record->snapshot.freshness = record->stamp ? std::optional(fromMs(*record->stamp)) : fileDate;
    return record->snapshot;
}

std::optional<Value> CodexQuotaReader::findRateLimits(Value value)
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

std::optional<double> CodexQuotaReader::jsonDouble(const std::optional<Value> &value)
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

std::optional<qint64> CodexQuotaReader::jsonInt(const std::optional<Value> &value)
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

QString CodexQuotaReader::jsonDescription(Value value)
{
    const StrictJson::Node &n = value.node();
    switch (n.kind) {
    case Kind::Null:
        return notReported;
    case Kind::String:
        return QString::fromStdString(n.text);
    case Kind::Number:
        return QString::fromStdString(StrictJson::numberText(n));
    case Kind::Boolean:
        return n.boolean ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return QString::fromStdString(StrictJson::compactText(value));
    }
}

QString CodexQuotaReader::creditsDescription(const std::optional<Value> &value)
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

QString CodexQuotaReader::extraQuotaDescription(Value rl)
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
            if ((!contains(lower, "reset") && !contains(lower, "card")) || lower == "resets_at")
                continue;
            const Value v = rl.at(i);
            if (!v.isNull())
                parts << QString::fromStdString(key) + QStringLiteral(": ") + jsonDescription(v);
        }
    }
    return parts.isEmpty() ? notReported : parts.join(QStringLiteral(" / "));
}

std::optional<qint64> CodexQuotaReader::resetCardCount(Value value, const QStringList &keyPath)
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
        if (lower == "resets_at" || lower == "rate_limit_reached_type")
            continue;
        std::string path = top.joined.empty() && stack.size() == 1 && keyPath.isEmpty() ? lower : top.joined + "_" + lower;
        const Value member = top.object.at(i);
        if (mentionsResetCard(path) && isCountKey(lower))
            if (const auto n = jsonInt(member))
                return n;
        if (member.isObject())
            stack.push_back(Step{member, 0, std::move(path)}); // `top` is not used after this
    }
    return std::nullopt;
}

bool CodexQuotaReader::isResetCardCountKey(const QString &key)
{
    return isCountKey(key.toStdString());
}

bool CodexQuotaReader::pathMentionsResetCard(const QStringList &keyPath)
{
    return mentionsResetCard(keyPath.join(QLatin1Char('_')).toStdString());
}

std::optional<QDateTime> CodexQuotaReader::parseTimestamp(std::string_view t)
{
    // YYYY-MM-DDTHH:MM:SS.fff…(Z|±HH:MM)
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (t.size() < 21 || year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.')
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    std::size_t i = 20;
    int millis = 0, fractionDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (fractionDigits < 3)
            millis = millis * 10 + (t[i] - '0');
        ++fractionDigits;
        ++i;
    }
    if (fractionDigits == 0)
        return std::nullopt;
    for (int d = fractionDigits; d < 3; ++d)
        millis *= 10;
    int offsetMinutes = 0;
    if (i < t.size() && t[i] == 'Z') {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const int oh = digits(t, i + 1, 2), om = digits(t, i + 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59 || i + 3 >= t.size() || t[i + 3] != ':')
            return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    const qint64 ms = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60000 + qint64(second) * 1000 + millis;
    return fromMs(ms);
}
