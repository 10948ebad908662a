#pragma once

// Waits that must last at least their length. Qt's default (coarse) timers may
// fire up to 5 % early; these use precise timers and, should one still wake
// before its deadline, wait again for what is left.

#include <QDeadlineTimer>

#include <chrono>
#include <coroutine>
#include <functional>

namespace PreciseSleep {

// Calls `fn` on the calling thread's event loop once `duration` has fully
// passed. Without a context object the call always happens; with one, it is
// dropped when the context is destroyed first.
void after(std::chrono::milliseconds duration, std::function<void()> fn);
void after(std::chrono::milliseconds duration, const QObject *context, std::function<void()> fn);

// `co_await PreciseSleep::sleepFor(650ms)` inside a coroutine on a thread with an
// event loop: resumes no earlier than 650 ms after the call.
class Awaiter
{
public:
    explicit Awaiter(std::chrono::milliseconds duration) : m_deadline(duration, Qt::PreciseTimer) {}
    bool await_ready() const noexcept { return m_deadline.hasExpired(); }
    void await_suspend(std::coroutine_handle<> awaiting) const;
    void await_resume() const noexcept {}

private:
    QDeadlineTimer m_deadline;
};

inline Awaiter sleepFor(std::chrono::milliseconds duration)
{
    return Awaiter(duration);
}

} // namespace PreciseSleep
