#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The Codex usage quota as the quota reader last found it. All texts English;
// the three description fields are never empty ("Not reported").
struct CodexQuotaSnapshot
{
    QString sourceDescription;
    std::optional<QDateTime> freshness;
    std::optional<QString> limitID;
    std::optional<double> usedPercent;
    std::optional<double> remainingPercent;
    std::optional<QDateTime> resetsAt;
    std::optional<qint64> windowMinutes;
    std::optional<QString> planType;
    QString creditsDescription;
    QString individualLimitDescription;
    QString extraQuotaDescription;
    std::optional<QString> rateLimitReachedType;

    bool operator==(const CodexQuotaSnapshot &) const = default;

    // "No local quota event found", descriptions "Not reported", nothing else.
    static const CodexQuotaSnapshot &placeholder();
};
