#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// One background thread that runs work items one at a time, in the order they
// were enqueued. Items are copyable closures that capture values; results go
// back to the GUI thread with QMetaObject::invokeMethod on a guarded receiver.
class SerialQueue
{
public:
    enum class Priority { Normal, Utility };

    explicit SerialQueue(QString label, Priority priority = Priority::Utility);
    ~SerialQueue(); // drains nothing: asks running work to stop, drops queued work, joins

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return m_label; }

    void enqueue(std::function<void()> work);

    // Runs `work` on this thread every `interval`, the first time as soon as the
    // items already queued have run; each start is due one interval after the
    // previous one was due (a start missed while other work ran is not made up:
    // the next is then one interval away). Replaces the repeating work set
    // before; an empty interval ends it. The wait between starts is this thread's
    // own, so a periodic job wakes nothing else.
    void repeat(std::optional<std::chrono::milliseconds> interval, std::function<void()> work = {});

    // Blocks until every item enqueued before this call has run (tests, shutdown).
    void waitUntilIdle();

    // Asks running work to stop (walks check it between entries), drops what is
    // still queued and ends the thread. Safe to call more than once.
    void shutdown();

    // Raises the stop flag without ending the thread (shutdown follows).
    void requestStop() { m_stop->store(true); }

    // The stop flag that long work on this queue checks between steps.
    std::shared_ptr<const std::atomic_bool> stopFlag() const { return m_stop; }

    // True while called from this queue's own thread.
    bool isCurrent() const;

private:
    void run();

    QString m_label;
    Priority m_priority;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_items;
    std::function<void()> m_repeating;
    std::chrono::milliseconds m_repeatInterval{0};
    std::chrono::steady_clock::time_point m_repeatDue;
    bool m_busy = false;
    bool m_ended = false;
    std::thread m_thread;
};
