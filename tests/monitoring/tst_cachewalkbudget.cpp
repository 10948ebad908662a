#include "monitoring/CacheWalkBudget.h"

#include <QTest>

using namespace std::chrono_literals;
using Clock = CacheWalkBudget::Clock;

class CacheWalkBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    // The credit is earned at 1/60 of the time that passes, from the first call on.
    void earnsAShareOfTheTime()
    {
        CacheWalkBudget budget;
        const Clock::time_point t0 = Clock::time_point{} + 1h;
        QVERIFY(!budget.beginSlice(t0)); // nothing earned before the first call
        QVERIFY(!budget.beginSlice(t0 + 30ms)); // half a millisecond: below the smallest slice
        const auto end = budget.beginSlice(t0 + 120ms); // what was earned so far is kept
        QVERIFY(end);
        QCOMPARE(*end, t0 + 120ms + 2ms);
        budget.spend(t0 + 120ms, t0 + 121ms);
        QCOMPARE(budget.credit(), Clock::duration(1ms));
    }

    // However long nothing was walked, the credit stays capped, and one
    // measurement takes at most a slice of it.
    void capAndSlice()
    {
        CacheWalkBudget budget;
        const Clock::time_point t0 = Clock::time_point{} + 1h;
        budget.beginSlice(t0);
        const Clock::time_point t1 = t0 + 24h;
        QCOMPARE(budget.beginSlice(t1), std::optional(t1 + CacheWalkBudget::walkSlice));
        QCOMPARE(budget.credit(), CacheWalkBudget::creditCap);
        budget.spend(t1, t1 + CacheWalkBudget::walkSlice);
        const Clock::time_point t2 = t1 + CacheWalkBudget::walkSlice;
        QCOMPARE(budget.beginSlice(t2), std::optional(t2 + CacheWalkBudget::walkSlice));
        budget.spend(t2, t2 + CacheWalkBudget::walkSlice);
        // What is left (the cap less two slices, plus what the slices earned) is less than a slice.
        const Clock::time_point t3 = t2 + CacheWalkBudget::walkSlice;
        const auto left = CacheWalkBudget::creditCap - 2 * CacheWalkBudget::walkSlice
            + 2 * (CacheWalkBudget::walkSlice / CacheWalkBudget::creditShare);
        QCOMPARE(budget.beginSlice(t3), std::optional(t3 + left));
        // A walk that overran its slice leaves a debt, paid off before the next one.
        budget.spend(t3, t3 + 1s);
        QVERIFY(budget.credit() < Clock::duration::zero());
        QVERIFY(!budget.beginSlice(t3 + 1s + 30s)); // earned 0.5 s of the debt back, not all of it
    }

    void nextDue_data()
    {
        QTest::addColumn<qint64>("costMs");
        QTest::addColumn<qint64>("dueMs");
        QTest::newRow("free walk: the floor") << qint64(0) << qint64(10'000);
        QTest::newRow("below the floor") << qint64(199) << qint64(10'000);
        QTest::newRow("at the floor") << qint64(200) << qint64(10'000);
        QTest::newRow("fifty times its cost") << qint64(1'000) << qint64(50'000);
    }

    void nextDue()
    {
        QFETCH(qint64, costMs);
        QFETCH(qint64, dueMs);
        const Clock::time_point t = Clock::time_point{} + 5h;
        QCOMPARE(CacheWalkBudget::nextDue(t, std::chrono::milliseconds(costMs)) - t,
                 Clock::duration(std::chrono::milliseconds(dueMs)));
    }
};

QTEST_GUILESS_MAIN(CacheWalkBudgetTest)
#include "tst_cachewalkbudget.moc"
