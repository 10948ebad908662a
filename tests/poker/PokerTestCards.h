/*
 * Lets poker tests write cards as short text.
 */
#pragma once

#include "poker/engine/PokerTypes.h"

#include <QStringList>

#include <vector>

// "As Kd 10h 2c" -> cards (ranks 2-10, J, Q, K, A; suits s h d c).
inline std::vector<PokerCard> parseCards(const QString &text)
{
    std::vector<PokerCard> cards;
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The rank is everything but the last character, so "10h" yields "10".
        const QString rank = token.left(token.size() - 1);
        const QChar suitLetter = token.back();
        // Any suit letter other than h, d or c, s included, gives a spade.
        PokerSuit suit = PokerSuit::spade;
        if (suitLetter == QLatin1Char('h'))
            suit = PokerSuit::heart;
        else if (suitLetter == QLatin1Char('d'))
            suit = PokerSuit::diamond;
        else if (suitLetter == QLatin1Char('c'))
            suit = PokerSuit::club;
        // toInt yields 0 for a letter rank. J, Q, K and A then become 11 to 14, and any other
        // non-number stays 0.
        int value = rank.toInt();
        if (rank == QLatin1String("J"))
            value = 11;
        else if (rank == QLatin1String("Q"))
            value = 12;
        else if (rank == QLatin1String("K"))
            value = 13;
        else if (rank == QLatin1String("A"))
            value = 14;
        cards.push_back(PokerCard::make(suit, value));
    }
    return cards;
}
