/*
 * Exercises SerialQueue in three cases. Enqueued callables must run in order on one thread that is
 * not the test's. Work that posts results back through queued invocations must reach a live
 * receiver but not a deleted one. Shutdown must let the running item see the shared stop flag and
 * drop items queued behind it or enqueued afterwards. waitUntilIdle, or the queue's destruction,
 * marks the point from which each test reads what the items recorded.
 */
#include "platform/SerialQueue.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <atomic>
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
        // The items append to the vectors without locking; reading them afterwards depends on all
        // items running on one thread and on waitUntilIdle coming first.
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
            // Every item ran on the same thread as the first one, and that thread is not the one
            // running the test.
            QVERIFY(id != std::this_thread::get_id());
        }
    }

    void resultsComeBackToTheGuiThreadAndAreDroppedForAGoneReceiver()
    {
        SerialQueue queue(QStringLiteral("Ostrivan.test"));
        auto *receiver = new QObject;
        int delivered = 0;
        auto *gone = new QObject;
        QPointer<QObject> guard(receiver), goneGuard(gone);
        queue.enqueue([guard, goneGuard, &delivered] {
            QMetaObject::invokeMethod(guard, [&delivered] { ++delivered; }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(goneGuard, [&delivered] { delivered += 100; }, Qt::QueuedConnection);
        });
        // gone may be deleted before or after the item runs; either way its +100 call must never
        // arrive, while receiver's +1 is delivered once the test's event loop turns.
        delete gone;
        queue.waitUntilIdle();
        QTRY_COMPARE(delivered, 1);
        // One more pass over the event loop shows that no late +100 was still waiting.
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 1);
        delete receiver;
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
                // The first item loops until the stop flag is set, so it can only finish if
                // shutdown sets the flag.
                while (!stop->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
            queue.enqueue([&] { ran += 10; });
            // Waiting for the first item to start makes shutdown meet it while it runs, with the
            // +10 item still queued.
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            queue.shutdown();
            queue.enqueue([&] { ran += 100; }); // after shutdown: ignored
        }
        // 1 means only the first item completed; 11 would mean the queued item ran, and 101 or
        // more that the post-shutdown item did.
        QCOMPARE(ran.load(), 1);
    }
};

TAMBREL_TEST_MAIN(TestSerialQueue, QCoreApplication)
#include "tst_serialqueue.moc"
