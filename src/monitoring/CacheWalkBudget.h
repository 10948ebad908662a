#pragma once

// How much of the refresh thread the walks of unwatched folders may take. A part
// that took T to walk is due again no sooner than 50 T after that walk (and never
// sooner than 10 s). All such walks draw on one credit, earned at 1/60 of the time
// that passes and capped, so they take at most that share of a core; one
// measurement spends at most a slice of it, and a walk not finished goes on at the
// next one. Pure: the caller passes the time.

#include <chrono>
#include <optional>

class CacheWalkBudget
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int rewalkFactor = 50;
    static constexpr std::chrono::seconds rewalkFloor{10};
    static constexpr int creditShare = 60;
    static constexpr Clock::duration creditCap = std::chrono::milliseconds(250);
    static constexpr Clock::duration walkSlice = std::chrono::milliseconds(100);
    static constexpr Clock::duration smallestSlice = std::chrono::milliseconds(1);

    // When a walk (or a relisting) that ended at `now` and cost `cost` may run again.
    static Clock::time_point nextDue(Clock::time_point now, Clock::duration cost)
    {
        return now + std::max<Clock::duration>(rewalkFloor, cost * rewalkFactor);
    }

    // Earns the credit for the time since the previous call (none at the first) and
    // returns when this measurement's walking must end; nothing when the credit is
    // below the smallest slice worth starting.
    std::optional<Clock::time_point> beginSlice(Clock::time_point now)
    {
        if (m_earnedAt != Clock::time_point{})
            m_credit = std::min(creditCap, m_credit + (now - m_earnedAt) / creditShare);
        m_earnedAt = now;
        if (m_credit < smallestSlice)
            return std::nullopt;
        return now + std::min(m_credit, walkSlice);
    }

    // What the slice begun at `start` took, ending at `now`.
    void spend(Clock::time_point start, Clock::time_point now) { m_credit -= now - start; }

    Clock::duration credit() const { return m_credit; }

private:
    Clock::duration m_credit{};
    Clock::time_point m_earnedAt{};
};
