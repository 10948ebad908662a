#pragma once

// The hero-card album records carried by the community service's answers.

#include <QDateTime>
#include <QList>
#include <QString>

// One owned card: copies == 0 counts as not owned.
struct ShuihuCollectionEntry
{
    qint64 cardId = 0;
    qint64 copies = 0;

    bool operator==(const ShuihuCollectionEntry &) const = default;
};

// The account's album and daily draw figures.
struct ShuihuCollectionStatus
{
    qint64 pointsBalance = 0;
    qint64 drawsUsed = 0;
    qint64 dailyLimit = 0;
    qint64 drawsRemaining = 0;
    QString dayKey;
    QDateTime resetsAt;
    qint64 uniqueCount = 0;
    qint64 totalCopies = 0;
    bool rewardClaimed = false;
    QList<ShuihuCollectionEntry> collection; // in the service's order

    bool operator==(const ShuihuCollectionStatus &) const = default;
};

// The result of one card draw.
struct ShuihuDrawReceipt
{
    qint64 cardId = 0;
    bool isNew = false;
    qint64 copies = 0;
    qint64 cost = 0;
    qint64 pointsBalance = 0;
    qint64 drawsUsed = 0;
    qint64 dailyLimit = 0;
    qint64 drawsRemaining = 0;
    QString dayKey;
    QDateTime resetsAt;
    qint64 uniqueCount = 0;
    qint64 totalCopies = 0;
    bool rewardGranted = false;
    qint64 rewardAmount = 0;
    bool rewardClaimed = false;
    QList<ShuihuCollectionEntry> collection;

    bool operator==(const ShuihuDrawReceipt &) const = default;
};
