/*
 * Runs closures one at a time on a single worker thread that the constructor starts. enqueue and
 * repeat add work under m_mutex and wake run through m_wake. run takes queued items first and the
 * repeating job when it is due, marks the queue busy while an item runs, and signals m_idle after
 * each item. waitUntilIdle waits on m_idle; shutdown raises the shared stop flag, marks the queue
 * ended, drops pending work and joins the thread.
 */
#include "system/SerialQueue.h"

#include <QDebug>

#include <algorithm>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void lowerCurrentThreadPriority()
{
    // The normal Linux scheduler ignores thread priorities; nice and the I/O
    // class are what make background work yield to the desktop.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, 10);
    // The I/O priority packs the class above bit 13 and the level below it. Level 7 is the lowest
    // of the best-effort levels, and passing the thread id targets only this thread.
    constexpr int ioprioClassBestEffort = 2;
    constexpr int ioprioClassShift = 13;
    constexpr int ioprioWhoProcess = 1;
    ::syscall(SYS_ioprio_set, ioprioWhoProcess, static_cast<int>(tid), (ioprioClassBestEffort << ioprioClassShift) | 7);
}

} // namespace

SerialQueue::SerialQueue(QString label, Priority priority) : m_label(std::move(label)), m_priority(priority)
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    shutdown();
}

void SerialQueue::enqueue(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        // After shutdown, new work is dropped silently.
        if (m_ended)
            return;
        m_items.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::repeat(std::optional<std::chrono::milliseconds> interval, std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        if (!interval || !work) {
            m_repeating = nullptr;
        } else {
            m_repeating = std::move(work);
            // A zero interval is raised to 1 ms; otherwise the due time would never move past now
            // and the job would run back to back.
            m_repeatInterval = std::max(*interval, std::chrono::milliseconds(1));
            // Due now: it runs once the items queued so far have.
            m_repeatDue = std::chrono::steady_clock::now();
            m_items.push_back({}); // an empty item marks where the first start goes
        }
    }
    m_wake.notify_one();
}

void SerialQueue::waitUntilIdle()
{
    // On the queue's own thread, the running item keeps m_busy set, so waiting here would never
    // end.
    if (isCurrent())
        return;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_ended || (m_items.empty() && !m_busy); });
}

void SerialQueue::shutdown()
{
    m_stop->store(true);
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_items.clear();
        m_repeating = nullptr;
    }
    m_wake.notify_all();
    m_idle.notify_all();
    // A thread cannot join itself, so when shutdown runs inside an item, the thread is left to
    // finish its loop.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    const QByteArray name = m_label.toUtf8().left(15); // the kernel keeps 15 bytes
    ::pthread_setname_np(::pthread_self(), name.constData());
    if (m_priority == Priority::Utility)
        lowerCurrentThreadPriority();

    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_ended)
                    break;
                if (!m_items.empty()) {
                    item = std::move(m_items.front());
                    m_items.pop_front();
                    if (item)
                        break;
                    // The mark of a new repeating job: its first start is due now.
                    if (m_repeating) {
                        // Later starts are then due one interval after this one.
                        item = m_repeating;
                        m_repeatDue = std::chrono::steady_clock::now() + m_repeatInterval;
                        break;
                    }
                    // A mark left behind after repeat was cleared is skipped.
                    continue;
                }
                if (m_repeating) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now >= m_repeatDue) {
                        item = m_repeating;
                        m_repeatDue += m_repeatInterval;
                        // Missed starts are not made up. With a 100 ms interval, due at 1000 and
                        // now at 1350, the next due time of 1100 is already past, so the next
                        // start is set to 1450.
                        if (m_repeatDue <= now)
                            m_repeatDue = now + m_repeatInterval;
                        break;
                    }
                    // Any notify, such as a new item arriving, ends the wait early, and the loop
                    // checks again.
                    m_wake.wait_until(lock, m_repeatDue);
                } else {
                    m_wake.wait(lock);
                }
            }
            if (m_ended)
                break;
            // This is set before unlocking, so waitUntilIdle cannot see an empty queue with no
            // work between the pop and the run.
            m_busy = true;
        }
        // The item runs without the lock, so other threads can enqueue while it runs.
        item();
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
    // Wakes any waitUntilIdle callers once the loop ends.
    m_idle.notify_all();
}
