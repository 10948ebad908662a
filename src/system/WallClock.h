#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>

// The one wall clock. Every time the application reads as a date (a sample's
// stamp, a post's expiry, a relative time, a cache figure's age, a grant's
// date) comes from WallClock::now(), in UTC. Intervals that only measure how long
// something took use std::chrono::steady_clock instead, which no clock change
// moves.
//
// A ManualWallClock, while it exists, is the clock of the whole process, on every
// thread: tests set and move time with it.
class WallClock
{
public:
    static QDateTime now();
    static qint64 nowMilliseconds();

private:
    friend class ManualWallClock;
    // Milliseconds since the epoch of the manual clock in force, or none.
    static std::atomic<const std::atomic<qint64> *> s_manual;
};

class ManualWallClock
{
public:
    explicit ManualWallClock(const QDateTime &start);
    ~ManualWallClock();
    ManualWallClock(const ManualWallClock &) = delete;
    ManualWallClock &operator=(const ManualWallClock &) = delete;

    void set(const QDateTime &time);
    void advance(std::chrono::milliseconds by);

private:
    std::atomic<qint64> m_milliseconds;
    const std::atomic<qint64> *m_previous;
};
