#pragma once

// The 108 hero cards of the album, built into the program in rank order.

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// One hero card. Its id is its rank (1 to 108); ranks 1 to 36 are the heavenly
// stars (天罡), 37 to 108 the earthly stars (地煞).
struct ShuihuCardDefinition
{
    qint64 rank = 0;
    QStringView star;
    QStringView nickname;
    QStringView name;
    QStringView role;
    QStringView weapon;
    QStringView signature;
    qint64 command = 0;
    qint64 might = 0;
    qint64 wisdom = 0;
    qint64 charisma = 0;

    bool isHeavenly() const { return rank < 37; }

    friend bool operator==(const ShuihuCardDefinition &a, const ShuihuCardDefinition &b)
    {
        return a.rank == b.rank && a.star == b.star && a.nickname == b.nickname && a.name == b.name && a.role == b.role
            && a.weapon == b.weapon && a.signature == b.signature && a.command == b.command && a.might == b.might
            && a.wisdom == b.wisdom && a.charisma == b.charisma;
    }
};

size_t qHash(const ShuihuCardDefinition &card, size_t seed = 0);

inline constexpr qint64 shuihuCardCount = 108;

// The whole table, element i holding rank i + 1. Constant-initialised: there is
// no construction step at run time.
extern const std::array<ShuihuCardDefinition, shuihuCardCount> shuihuCardCatalog;

// The card with this id (its rank), or none for an id outside 1 to 108. A direct index.
std::optional<ShuihuCardDefinition> shuihuCard(qint64 id);
