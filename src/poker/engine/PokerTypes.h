#pragma once

#include "community/points/PointsFormatter.h"

// The small value types the poker engine and its views exchange.

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

enum class PokerSuit : std::uint8_t { spade, heart, diamond, club };

inline constexpr PokerSuit allPokerSuits[] = {PokerSuit::spade, PokerSuit::heart, PokerSuit::diamond, PokerSuit::club};

// "♠", "♥", "♦", "♣".
QString pokerSuitRawValue(PokerSuit suit);
// The suit whose symbol equals the text exactly; nothing for any other text.
std::optional<PokerSuit> pokerSuitFromRawValue(const QString &raw);

// The rank label of a value 2...14: "2" ... "10", "J", "Q", "K", "A".
QString pokerRankLabel(int value);

struct PokerCard
{
    PokerSuit suit = PokerSuit::spade;
    QString rank; // "2" ... "10", "J", "Q", "K", "A"
    int value = 2; // 2 ... 14 (ace 14)

    static PokerCard make(PokerSuit suit, int value) { return PokerCard{suit, pokerRankLabel(value), value}; }

    // The rank followed by the suit symbol: 10♥.
    QString id() const { return rank + pokerSuitRawValue(suit); }

    // Compact index 0...51 (suit × 13 + value - 2), used by the evaluator's fast paths.
    int code() const { return int(suit) * 13 + (value - 2); }
    static PokerCard fromCode(int code) { return make(PokerSuit(code / 13), code % 13 + 2); }

    bool operator==(const PokerCard &) const = default;
};

size_t qHash(const PokerCard &card, size_t seed = 0) noexcept;

// The 52 cards: for each suit (♠ ♥ ♦ ♣) the values 2 up to 14.
std::vector<PokerCard> fullDeck();

struct PokerPlayer
{
    int id = 0;
    QString name;
    qint64 chips = 0;
    std::vector<PokerCard> cards;
    bool folded = false;
    qint64 bet = 0;

    bool operator==(const PokerPlayer &) const = default;
};

enum class PokerStreet { idle, preflop, flop, turn, river };

struct PokerLogEntry
{
    QUuid id;
    QString title;
    QString detail;

    bool operator==(const PokerLogEntry &) const = default;
};

struct PokerHandResult
{
    QString winnerName;
    bool isYou = false;
    QString handType;
    qint64 potAmount = 0;
    QString reason;
    QSet<QString> winningCardIds;
    QSet<int> winningPlayerIds;

    bool operator==(const PokerHandResult &) const = default;
};

enum class PokerActionType { fold, call, raise };

// The four synthesised effects, in their code order 0...3.
enum class PokerSoundEffect { deal, win, fold, chip };
