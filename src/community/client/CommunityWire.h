#pragma once

// The answer envelopes and request payloads of the community service. The
// client names them as CommunityAPI::AccountEnvelope and so on.

#include "community/client/CommunityModels.h"
#include "community/client/ShuihuModels.h"

#include <QList>
#include <QString>

#include <optional>

namespace CommunityWire {

// Answers (decoded only).
struct AccountEnvelope
{
    CommunityAccount account;
};

struct HeartbeatEnvelope
{
    qint64 pointsBalance = 0;
    qint64 activeSeconds = 0;
    qint64 leaseVersion = 0;

    bool operator==(const HeartbeatEnvelope &) const = default;
};

struct PokerStatusEnvelope
{
    PokerPointsStatus poker;
};

struct PokerSettlementEnvelope
{
    PokerSettlementReceipt settlement;
};

struct ShuihuStatusEnvelope
{
    ShuihuCollectionStatus cards;
};

struct ShuihuDrawEnvelope
{
    ShuihuDrawReceipt draw;
};

struct LeaderboardEnvelope
{
    QList<CommunityLeaderboardEntry> entries;
    std::optional<CommunityLeaderboardEntry> me;

    bool operator==(const LeaderboardEnvelope &) const = default;
};

struct MessagesEnvelope
{
    QList<CommunityMessage> messages;
};

// The answer to a post or a report; every member may be absent.
struct MessageMutationEnvelope
{
    std::optional<CommunityMessage> message;
    std::optional<qint64> pointsBalance;
    std::optional<qint64> remainingCooldown;
    std::optional<QString> error;

    bool operator==(const MessageMutationEnvelope &) const = default;
};

// The body of an answer outside 200-299.
struct ServerErrorEnvelope
{
    QString error;
};

// Reads nothing: any JSON value is accepted.
struct EmptyResponse
{
};

// Payloads (encoded only).
struct LeasePayload
{
    qint64 leaseVersion = 0;
};

struct ProfilePayload
{
    QString nickname;
    bool leaderboardVisible = false;
};

struct PokerSettlementPayload
{
    QString handId;
    qint64 delta = 0;
};

struct PostMessagePayload
{
    QString roomId;
    QString text;
};

struct ReportPayload
{
    QString reporterId;
    QString reason;
};

} // namespace CommunityWire
