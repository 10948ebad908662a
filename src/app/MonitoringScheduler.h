#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

// Owns the repeating refresh timer. The delegate decides the interval; the
// scheduler only runs one immediate tick and then one per interval.
class MonitoringScheduler : public QObject
{
    Q_OBJECT
public:
    explicit MonitoringScheduler(QObject *parent = nullptr);

    QTimer *timer() const { return m_timer; }
    std::optional<double> currentInterval() const { return m_currentInterval; }
    bool isRunning() const { return m_timer != nullptr; }

    // Runs `tick` once on a later turn of the event loop, then every
    // `seconds`, each in `context`'s thread (at once when the timer fires
    // there), and no more once the context is gone.
    void start(double seconds, QObject *context, std::function<void()> tick);
    void stop();

private:
    QPointer<QTimer> m_timer;
    std::optional<double> m_currentInterval;
};
