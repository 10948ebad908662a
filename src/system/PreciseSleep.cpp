/*
 * Runs a callback, or resumes a coroutine, no earlier than a QDeadlineTimer's deadline. Each entry
 * point wraps its action in a shared function and hands it to arm. arm starts a precise
 * single-shot timer for the time left and, if the timer fires early, arms again. An alive check
 * can drop the call before either step.
 */
#include "system/PreciseSleep.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace PreciseSleep {

namespace {

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // Rounded up: a wait of the rounded-down time could end just before the deadline.
    const qint64 ns = deadline.remainingTimeNSecs();
    // For 1,000,001 ns left this gives 2 ms; an expired deadline gives 0.
    return std::chrono::milliseconds(ns <= 0 ? 0 : (ns + 999'999) / 1'000'000);
}

void arm(QDeadlineTimer deadline, std::function<bool()> alive, std::shared_ptr<std::function<void()>> fn)
{
    QTimer::singleShot(remaining(deadline), Qt::PreciseTimer, [deadline, alive = std::move(alive), fn]() mutable {
        // This is checked before any re-arm, so a destroyed context ends the chain.
        if (!alive())
            return;
        if (!deadline.hasExpired()) {
            arm(deadline, std::move(alive), std::move(fn));
            return;
        }
        (*fn)();
    });
}

} // namespace

void after(std::chrono::milliseconds duration, std::function<void()> fn)
{
    arm(
        QDeadlineTimer(duration, Qt::PreciseTimer), [] { return true; },
        std::make_shared<std::function<void()>>(std::move(fn)));
}

void after(std::chrono::milliseconds duration, const QObject *context, std::function<void()> fn)
{
    // The QPointer becomes null when the context is destroyed, which cancels the pending call.
    arm(
        QDeadlineTimer(duration, Qt::PreciseTimer),
        [guard = QPointer<const QObject>(context)] { return !guard.isNull(); },
        std::make_shared<std::function<void()>>(std::move(fn)));
}

void Awaiter::await_suspend(std::coroutine_handle<> awaiting) const
{
    arm(
        m_deadline, [] { return true; }, std::make_shared<std::function<void()>>([awaiting] { awaiting.resume(); }));
}

} // namespace PreciseSleep
