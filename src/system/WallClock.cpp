/*
 * Gives the process's UTC wall time. It is read from the counter of the ManualWallClock in force
 * when there is one, and from the system clock otherwise. A ManualWallClock installs its counter
 * when constructed and puts back the one it replaced when destroyed.
 */
#include "system/WallClock.h"

std::atomic<const std::atomic<qint64> *> WallClock::s_manual{nullptr};

QDateTime WallClock::now()
{
    // The acquire load pairs with the constructor's acq_rel exchange and the destructor's release
    // store, so a thread that sees a counter also sees its initial value.
    if (const std::atomic<qint64> *manual = s_manual.load(std::memory_order_acquire))
        return QDateTime::fromMSecsSinceEpoch(manual->load(std::memory_order_relaxed), Qt::UTC);
    return QDateTime::currentDateTimeUtc();
}

qint64 WallClock::nowMilliseconds()
{
    if (const std::atomic<qint64> *manual = s_manual.load(std::memory_order_acquire))
        return manual->load(std::memory_order_relaxed);
    return QDateTime::currentMSecsSinceEpoch();
}

// m_milliseconds is declared before m_previous, so it already holds the start time when the
// exchange publishes its address.
ManualWallClock::ManualWallClock(const QDateTime &start)
    : m_milliseconds(start.toMSecsSinceEpoch()),
      m_previous(WallClock::s_manual.exchange(&m_milliseconds, std::memory_order_acq_rel))
{}

ManualWallClock::~ManualWallClock()
{
    // Restores whatever was in force when this clock was made, which is null when there was none.
    WallClock::s_manual.store(m_previous, std::memory_order_release);
}

void ManualWallClock::set(const QDateTime &time)
{
    m_milliseconds.store(time.toMSecsSinceEpoch(), std::memory_order_relaxed);
}

void ManualWallClock::advance(std::chrono::milliseconds by)
{
    m_milliseconds.fetch_add(by.count(), std::memory_order_relaxed);
}
