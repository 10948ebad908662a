#pragma once

// The records the community client exchanges with the service (the poker
// settlement's receipt is the poker engine's too: community/points/PokerSettlementReceipt.h).

#include "community/points/PokerSettlementReceipt.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct PokerPointsStatus
{
    qint64 pointsBalance = 0;
    qint64 dailyWon = 0;
    qint64 dailyLimit = 0;
    qint64 dailyRemaining = 0;
    QString dayKey;
    QDateTime resetsAt;

    bool operator==(const PokerPointsStatus &) const = default;
};

// The signed-in account.
struct CommunityAccount
{
    QString id;
    QString nickname;
    qint64 pointsBalance = 0;
    qint64 pointsEarnedTotal = 0;
    bool leaderboardVisible = false;

    bool operator==(const CommunityAccount &) const = default;
};

// One row of the leaderboard; its identity is publicId.
struct CommunityLeaderboardEntry
{
    qint64 rank = 0;
    QString publicId;
    QString nickname;
    qint64 pointsBalance = 0;
    bool isCurrentUser = false;

    bool operator==(const CommunityLeaderboardEntry &) const = default;
};

// One post of the discussion room; its identity is id.
struct CommunityMessage
{
    QString id;
    QString roomId;
    std::optional<QString> nickname;
    QString text;
    QDateTime createdAt;
    QDateTime expiresAt;
    QString authorKey;

    // The trimmed nickname, or "匿名用户 / Anonymous" when nothing is left of it.
    QString displayName() const;

    bool operator==(const CommunityMessage &) const = default;
};

// Why a post is reported; the raw value travels in the report payload.
enum class CommunityReportReason {
    spam,
    harassment,
    personalInformation,
    scam,
    other,
};

QString rawValue(CommunityReportReason reason);
// Every reason, in declaration order.
QList<CommunityReportReason> allCommunityReportReasons();
// Exactly the five raw values (case-sensitive); none for any other text.
std::optional<CommunityReportReason> communityReportReasonFromRawValue(const QString &raw);
