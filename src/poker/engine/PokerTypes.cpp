/*
 * Implements the card helpers: suit symbols and their reverse lookup, rank labels, a hash over all
 * three card fields for Qt's hashed containers, and the 52-card deck in suit-then-value order.
 */
#include "poker/engine/PokerTypes.h"

#include <QHashFunctions>
#include <QLocale>

QString pokerSuitRawValue(PokerSuit suit)
{
    switch (suit) {
    case PokerSuit::spade: return QStringLiteral("♠");
    case PokerSuit::heart: return QStringLiteral("♥");
    case PokerSuit::diamond: return QStringLiteral("♦");
    case PokerSuit::club: return QStringLiteral("♣");
    }
    // Reached only for a value outside the enum, giving an empty string.
    return {};
}

std::optional<PokerSuit> pokerSuitFromRawValue(const QString &raw)
{
    // Compares the text with each symbol in turn, so only an exact match yields a suit.
    for (PokerSuit suit : allPokerSuits)
        if (pokerSuitRawValue(suit) == raw)
            return suit;
    return std::nullopt;
}

QString pokerRankLabel(int value)
{
    switch (value) {
    case 11: return QStringLiteral("J");
    case 12: return QStringLiteral("Q");
    case 13: return QStringLiteral("K");
    case 14: return QStringLiteral("A");
    // Values from 2 to 10, and any value outside 11 to 14, print as plain numbers.
    default: return QString::number(value);
    }
}

size_t qHash(const PokerCard &card, size_t seed) noexcept
{
    return qHashMulti(seed, int(card.suit), card.rank, card.value);
}

std::vector<PokerCard> fullDeck()
{
    std::vector<PokerCard> deck;
    deck.reserve(52);
    for (PokerSuit suit : allPokerSuits)
        for (int value = 2; value <= 14; ++value)
            deck.push_back(PokerCard::make(suit, value));
    return deck;
}
