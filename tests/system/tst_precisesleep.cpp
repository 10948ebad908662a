// Waits that must last at least their length.

#include "system/PreciseSleep.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

class TestPreciseSleep : public QObject
{
    Q_OBJECT
private slots:
    void neverEndsEarly()
    {
        // Coarse timers of this length may fire up to 6 ms early; these never do.
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            bool done = false;
            // Sets `done` once the wait ends; QTRY polls it while the event loop runs, up to the
            // hang limit.
            PreciseSleep::after(120ms, [&] { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done, WaitLimits::hangMilliseconds);
            // 120,000,000 ns is the full 120 ms; on failure the elapsed nanoseconds are shown.
            QVERIFY2(clock.nsecsElapsed() >= 120'000'000, qPrintable(QString::number(clock.nsecsElapsed())));
        }
    }

    void droppedWithItsContext()
    {
        auto context = std::make_unique<QObject>();
        int calls = 0;
        PreciseSleep::after(20ms, context.get(), [&] { ++calls; });
        PreciseSleep::after(20ms, this, [&] { ++calls; });
        // The context goes before its 20 ms wait ends, so only the callback tied to this test
        // object runs.
        context.reset();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, WaitLimits::hangMilliseconds);
        // Leaves 50 ms for the dropped callback to show up if it were still pending.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }
};

TAMBREL_TEST_MAIN(TestPreciseSleep, QCoreApplication)
#include "tst_precisesleep.moc"
