// Equality of the monitoring records: texts compare by canonical equivalence,
// everything else exactly.

#include "monitoring/Snapshots.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// "café" precomposed (U+00E9) and decomposed (e + U+0301).
const QString composed = QStringLiteral("/home/u/.cache/caf\u00e9");
// The same path as composed, in decomposed form; the two QStrings differ code unit by code unit.
const QString decomposed = QStringLiteral("/home/u/.cache/cafe\u0301");

} // namespace

class TestSnapshots : public QObject
{
    Q_OBJECT
private slots:
    void textsCompareByCanonicalEquivalence()
    {
        // This shows that the raw strings differ and only NFC makes them equal, so the equalities
        // below prove the records normalize their texts rather than compare them raw.
        QVERIFY(composed != decomposed);
        QCOMPARE(composed.normalized(QString::NormalizationForm_C),
                 decomposed.normalized(QString::NormalizationForm_C));

        // One timestamp is shared by both estimates, so it cannot cause a difference.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        QVERIFY((CacheEstimate::Entry{composed, 5}) == (CacheEstimate::Entry{decomposed, 5}));
        // Equivalent paths do not hide a differing size: 5 against 6 is unequal.
        QVERIFY((CacheEstimate::Entry{composed, 5}) != (CacheEstimate::Entry{decomposed, 6}));
        // Compatibility equivalents are different texts: "ﬁ" (U+FB01) is not "fi".
        QVERIFY((CacheEstimate::Entry{QStringLiteral("\ufb01le"), 5})
                != (CacheEstimate::Entry{QStringLiteral("file"), 5}));

        CacheEstimate a{10, std::nullopt, std::nullopt, {{composed, 10}}, at, QStringLiteral("Caf\u00e9")};
        CacheEstimate b{10, std::nullopt, std::nullopt, {{decomposed, 10}}, at, QStringLiteral("Cafe\u0301")};
        QVERIFY(a == b);
        // One extra entry, even of size 0, makes the lists differ, so the estimates become
        // unequal.
        b.entries.append({decomposed, 0});
        QVERIFY(a != b);

        QVERIFY((CacheCleanResult::Failure{composed, QStringLiteral("Caf\u00e9")})
                == (CacheCleanResult::Failure{decomposed, QStringLiteral("Cafe\u0301")}));
        QVERIFY((CacheCleanResult{1, 1, {{composed, QStringLiteral("x")}}})
                == (CacheCleanResult{1, 1, {{decomposed, QStringLiteral("x")}}}));
        // Equivalent paths with different messages stay unequal, because every text field is
        // compared, not just the path.
        QVERIFY((CacheCleanResult::Failure{composed, QStringLiteral("a")})
                != (CacheCleanResult::Failure{decomposed, QStringLiteral("b")}));

        DiskGrowthSummary g1{std::nullopt, std::nullopt, 5, 1.5, QStringLiteral("Caf\u00e9")};
        DiskGrowthSummary g2{std::nullopt, std::nullopt, 5, 1.5, QStringLiteral("Cafe\u0301")};
        QVERIFY(g1 == g2);
        // Numeric fields compare exactly, so changing observedHours alone breaks equality even
        // though the texts are equivalent.
        g2.observedHours = 2;
        QVERIFY(g1 != g2);
    }
};

TAMBREL_TEST_MAIN(TestSnapshots, QCoreApplication)
#include "tst_snapshots.moc"
