/*
 * Checks the card catalog `shuihuCardCatalog`, a sequence of 108 `ShuihuCardDefinition` values,
 * and `shuihuCard`, its lookup by rank. The tests check that ranks run in order, that the catalog
 * splits into two groups at rank 37, and that each field keeps its form and range. They also check
 * the number of distinct values per field, eight exact rows, which ranks hold each stat's highest
 * and lowest value, and lookup bounds with equality and hashing. Every slot only reads the shared
 * catalog; changes are made only to local copies.
 */
#include "cards/ShuihuCardCatalog.h"

#include "TestHome.h"

#include <QSet>
#include <QTest>

class TestShuihuCardCatalog : public QObject
{
    Q_OBJECT
private slots:
    void ranksRunInOrder()
    {
        QCOMPARE(qsizetype(shuihuCardCatalog.size()), qsizetype(108));
        // The catalog is indexed from 0 while ranks start at 1, so index 35 holds rank 36; every
        // later index-based access in these tests depends on this.
        for (size_t i = 0; i < shuihuCardCatalog.size(); ++i)
            QCOMPARE(shuihuCardCatalog[i].rank, qint64(i + 1));
    }

    void groupsSplitAt37()
    {
        for (const auto &card : shuihuCardCatalog) {
            QCOMPARE(card.star.size(), qsizetype(3));
            QCOMPARE(card.star.back(), QChar(u'星'));
            // `rank < 37` and `rank <= 36` are the same boundary written two ways, so
            // `isHeavenly()` must agree with the star's first character on every card.
            QCOMPARE(card.star.front(), card.rank < 37 ? QChar(u'天') : QChar(u'地'));
            QCOMPARE(card.isHeavenly(), card.rank <= 36);
        }
        // Indices 35 and 36 are ranks 36 and 37: the last card of the first group and the first
        // card of the second.
        QCOMPARE(shuihuCardCatalog[35].star, QStringView(u"天巧星"));
        QCOMPARE(shuihuCardCatalog[36].star, QStringView(u"地魁星"));
    }

    void fieldsStayInTheirForms()
    {
        // Sets count distinct values: star, nickname and name must each be unique to a card, while
        // roles repeat and weapons mostly do not.
        QSet<QString> stars, nicknames, names, roles, weapons;
        for (const auto &card : shuihuCardCatalog) {
            stars.insert(card.star.toString());
            nicknames.insert(card.nickname.toString());
            names.insert(card.name.toString());
            roles.insert(card.role.toString());
            weapons.insert(card.weapon.toString());
            QVERIFY2(card.role.contains(u" / "), qPrintable(card.role.toString()));
            // Sizes are `QStringView` lengths in UTF-16 code units, so the Chinese and the English
            // halves of a role count alike.
            QVERIFY(card.role.size() >= 12 && card.role.size() <= 23);
            QVERIFY(card.weapon.size() >= 2 && card.weapon.size() <= 6);
            QVERIFY(card.signature.size() >= 6 && card.signature.size() <= 12);
            QVERIFY(card.command >= 57 && card.command <= 98);
            QVERIFY(card.might >= 40 && card.might <= 100);
            QVERIFY(card.wisdom >= 45 && card.wisdom <= 100);
            QVERIFY(card.charisma >= 57 && card.charisma <= 99);
            // The separate ranges alone would allow sums from 199 (57+40+45+57) to 397
            // (98+100+100+99). The tighter bound keeps cards balanced. Rank 1, for example, sums
            // 98+62+88+99 = 347. The failure message names the rank.
            const qint64 sum = card.command + card.might + card.wisdom + card.charisma;
            QVERIFY2(sum >= 238 && sum <= 367, qPrintable(QString::number(card.rank)));
        }
        QCOMPARE(stars.size(), 108);
        QCOMPARE(nicknames.size(), 108);
        QCOMPARE(names.size(), 108);
        QCOMPARE(roles.size(), 51);
        QCOMPARE(weapons.size(), 90);
    }

    // Each row pairs a rank with all ten fields joined by '|', ending with command, might, wisdom
    // and charisma. The rows include both ends of the catalog, both sides of the 36/37 split and
    // several cards that hold extreme stats below.
    void exactRows_data()
    {
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << u"天魁星|呼保义|宋江|梁山总兵都头领 / Chief|令旗|及时雨，善聚人心|98|62|88|99"_qs;
        QTest::newRow("3") << 3
                           << u"天机星|智多星|吴用|掌管机密军师 / Strategist|羽扇|运筹帷幄，智取生辰纲|94|42|100|84"_qs;
        QTest::newRow("14")
            << 14
            << u"天伤星|行者|武松|步军头领 / Infantry Captain|雪花镔铁双刀|景阳冈打虎，醉打蒋门神|80|100|78|96"_qs;
        QTest::newRow("36") << 36 << u"天巧星|浪子|燕青|步军头领 / Scout|川弩短弓|相扑绝技，吹箫唱曲|84|92|92|99"_qs;
        QTest::newRow("37") << 37
                            << u"地魁星|神机军师|朱武|参赞军务 / Strategist|双刀阵图|精通阵法，善使双刀|88|73|95|82"_qs;
        QTest::newRow("56") << 56
                            << u"地灵星|神医|安道全|医护营 / Physician|银针药囊|妙手回春，内外科皆精|68|40|98|91"_qs;
        QTest::newRow("96") << 96
                            << u"地奴星|催命判官|李立|北山酒店 / Innkeeper|短刀|揭阳岭黑店，眼利手快|58|73|56|57"_qs;
        QTest::newRow("108")
            << 108 << u"地狗星|金毛犬|段景住|马匹采办 / Horse Buyer|套马索|识尽好马，盗取照夜玉狮子|60|65|72|68"_qs;
    }
    void exactRows()
    {
        QFETCH(int, rank);
        QFETCH(QString, text);
        // Looks up by rank, not by index: rank 1 is `catalog[0]`.
        const auto card = shuihuCard(rank);
        QVERIFY(card);
        const QStringList parts = {card->star.toString(),          card->nickname.toString(),
                                   card->name.toString(),          card->role.toString(),
                                   card->weapon.toString(),        card->signature.toString(),
                                   QString::number(card->command), QString::number(card->might),
                                   QString::number(card->wisdom),  QString::number(card->charisma)};
        // Joining into one string makes a failure show the whole row at once.
        QCOMPARE(parts.join(u'|'), text);
    }

    void extremesBelongToTheirCards()
    {
        // Takes a pointer to a stat member. It seeds 0 for a maximum and 1000 for a minimum, both
        // outside every stat range checked above, then collects every rank holding that value in
        // catalog order, so ties come out as lists such as {1, 36}.
        auto ranksWith = [](auto field, bool highest) {
            qint64 best = highest ? 0 : 1000;
            for (const auto &c : shuihuCardCatalog)
                best = highest ? std::max(best, c.*field) : std::min(best, c.*field);
            QList<qint64> ranks;
            for (const auto &c : shuihuCardCatalog)
                if (c.*field == best)
                    ranks << c.rank;
            return ranks;
        };
        QCOMPARE(ranksWith(&ShuihuCardDefinition::command, true), QList<qint64>({1}));
        // Ranks 1 and 36 both have charisma 99, as the exact rows show.
        QCOMPARE(ranksWith(&ShuihuCardDefinition::charisma, true), QList<qint64>({1, 36}));
        QCOMPARE(ranksWith(&ShuihuCardDefinition::wisdom, true), QList<qint64>({3}));
        QCOMPARE(ranksWith(&ShuihuCardDefinition::might, true), QList<qint64>({14}));
        // Rank 56 has might 40, the bottom of the range checked above; rank 96 likewise holds the
        // lowest charisma, 57.
        QCOMPARE(ranksWith(&ShuihuCardDefinition::might, false), QList<qint64>({56}));
        QCOMPARE(ranksWith(&ShuihuCardDefinition::command, false), QList<qint64>({58, 106}));
        QCOMPARE(ranksWith(&ShuihuCardDefinition::wisdom, false), QList<qint64>({22, 60}));
        QCOMPARE(ranksWith(&ShuihuCardDefinition::charisma, false), QList<qint64>({96}));
    }

    void lookupByIdAndEquality()
    {
        // Ranks outside 1..108, zero and negatives included, find no card.
        QVERIFY(!shuihuCard(0));
        QVERIFY(!shuihuCard(109));
        QVERIFY(!shuihuCard(-1));
        QCOMPARE(shuihuCard(108)->nickname, QStringView(u"金毛犬"));

        // Equality and `qHash` must cover every field: a change to a single stat or to the
        // signature alone makes the copies unequal, while equal copies hash alike.
        const ShuihuCardDefinition first = shuihuCardCatalog[0];
        ShuihuCardDefinition other = first;
        QVERIFY(other == first);
        QCOMPARE(qHash(other), qHash(first));
        other.charisma = 98;
        QVERIFY(!(other == first));
        other = first;
        other.signature = u"另一句话，不同";
        QVERIFY(!(other == first));
    }
};

TAMBREL_TEST_MAIN(TestShuihuCardCatalog, QCoreApplication)
#include "tst_shuihucardcatalog.moc"
