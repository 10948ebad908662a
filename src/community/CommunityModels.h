/*
 * Two plain records carry poker points state from the service: the current status, and a receipt
 * for one settled hand, which repeats those fields and adds its hand id and deltas.
 */
#pragma once

// The records the community client exchanges with the service.

#include <QDateTime>
#include <QString>

struct PokerPointsStatus
{
    qint64 pointsBalance = 0;
    qint64 dailyWon = 0;
    qint64 dailyLimit = 0;
    qint64 dailyRemaining = 0;
    QString dayKey;
    QDateTime resetsAt;

    // Defaulted equality compares every field, so two records that differ only in resetsAt are
    // unequal.
    bool operator==(const PokerPointsStatus &) const = default;
};

struct PokerSettlementReceipt
{
    QString handId;
    qint64 requestedDelta = 0;
    qint64 appliedDelta = 0;
    qint64 pointsBalance = 0;
    qint64 dailyWon = 0;
    qint64 dailyLimit = 0;
    qint64 dailyRemaining = 0;
    QString dayKey;
    QDateTime resetsAt;

    bool operator==(const PokerSettlementReceipt &) const = default;
};
