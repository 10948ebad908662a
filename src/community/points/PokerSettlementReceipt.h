#pragma once

// The service's receipt of one settled poker hand. The community client reads
// it from the service's answer and the poker engine applies it; it lives in a
// library of its own so that the engine needs no network client to know it.

#include <QDateTime>
#include <QString>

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
