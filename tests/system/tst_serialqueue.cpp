#include "system/SerialQueue.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TestSerialQueue : public QObject
{
    Q_OBJECT
private slots:
    void runsItemsInOrderOnOneThread()
    {
        SerialQueue queue(QStringLiteral("Ostrivan.test"));
        std::vector<int> seen;
        std::vector<std::thread::id> threads;
        for (int i = 0; i < 100; ++i)
            queue.enqueue([&, i] {
                seen.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        queue.waitUntilIdle();
        QCOMPARE(seen.size(), size_t(100));
        for (int i = 0; i < 100; ++i)
            QCOMPARE(seen[i], i);
        for (auto id : threads) {
            QCOMPARE(id, threads.front());
            QVERIFY(id != std::this_thread::get_id());
        }
    }

    // A receiver may go before the work that answers it runs (its pointer is then
    // empty there) or after the answer was posted but before it arrives. Each object
    // goes on the GUI thread while the queue is not looking at its pointer: a
    // QPointer is not to be read on one thread while its object dies on another.
    void resultsComeBackToTheGuiThreadAndAreDroppedForAGoneReceiver()
    {
        SerialQueue queue(QStringLiteral("Ostrivan.test"));
        auto *receiver = new QObject;
        auto *goneBefore = new QObject;
        auto *goneAfter = new QObject;
        int delivered = 0;
        QPointer<QObject> guard(receiver), beforeGuard(goneBefore), afterGuard(goneAfter);
        delete goneBefore;
        queue.enqueue([guard, beforeGuard, afterGuard, &delivered] {
            QMetaObject::invokeMethod(
                guard, [&delivered] { ++delivered; }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                beforeGuard, [&delivered] { delivered += 100; }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                afterGuard, [&delivered] { delivered += 1000; }, Qt::QueuedConnection);
        });
        queue.waitUntilIdle();
        delete goneAfter; // its answer is posted and not yet delivered
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, WaitLimits::hangMilliseconds);
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 1);
        delete receiver;
    }

    // A repeating job starts after the work queued before it, runs again on the
    // queue's own clock, gives way to a replacement and stops when told.
    void repeatingWorkRunsOnTheQueuesClock()
    {
        SerialQueue queue(QStringLiteral("Ostrivan.test"));
        std::mutex mutex;
        std::vector<char> seen;
        const auto note = [&](char c) {
            std::lock_guard lock(mutex);
            seen.push_back(c);
        };
        const auto count = [&](char c) {
            std::lock_guard lock(mutex);
            return std::count(seen.begin(), seen.end(), c);
        };
        std::atomic_bool release = false;
        queue.enqueue([&] {
            while (!release)
                std::this_thread::yield();
            note('q');
        });
        queue.repeat(std::chrono::milliseconds(5), [&] { note('a'); });
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(count('a') >= 3, WaitLimits::hangMilliseconds);
        {
            std::lock_guard lock(mutex);
            QCOMPARE(seen.front(), 'q'); // the first start waited for the queued item
        }

        queue.repeat(std::chrono::milliseconds(5), [&] { note('b'); });
        QTRY_VERIFY_WITH_TIMEOUT(count('b') >= 3, WaitLimits::hangMilliseconds);
        queue.waitUntilIdle();
        const auto as = count('a');
        queue.repeat(std::nullopt);
        queue.waitUntilIdle();
        const auto bs = count('b');
        QCOMPARE(count('a'), as); // replaced: no more of the first job
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCOMPARE(count('b'), bs); // stopped

        // A long interval's first start is at once.
        queue.repeat(std::chrono::hours(1), [&] { note('c'); });
        QTRY_COMPARE_WITH_TIMEOUT(count('c'), 1, WaitLimits::hangMilliseconds);
        queue.shutdown();
        QCOMPARE(count('c'), 1);
    }

    void shutdownStopsRunningWorkAndDropsQueuedWork()
    {
        std::atomic_int ran{0};
        std::atomic_bool started{false};
        {
            SerialQueue queue(QStringLiteral("Ostrivan.test"));
            auto stop = queue.stopFlag();
            queue.enqueue([&, stop] {
                started = true;
                while (!stop->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
            queue.enqueue([&] { ran += 10; });
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            queue.shutdown();
            queue.enqueue([&] { ran += 100; }); // after shutdown: ignored
        }
        QCOMPARE(ran.load(), 1);
    }
};

TAMBREL_TEST_MAIN(TestSerialQueue, QCoreApplication)
#include "tst_serialqueue.moc"
