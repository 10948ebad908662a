#include "app/MonitoringScheduler.h"

#include <cmath>

MonitoringScheduler::MonitoringScheduler(QObject *parent) : QObject(parent) {}

void MonitoringScheduler::start(double seconds, QObject *context, std::function<void()> tick)
{
    stop();
    m_currentInterval = seconds;

    // The first tick waits for a later turn of the event loop.
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context,
        [guard, tick] {
            if (guard)
                tick();
        },
        Qt::QueuedConnection);

    // The timer fires in the context's thread: each later tick runs right there,
    // with no second trip through the event queue. The connection ends with the context.
    auto *timer = new QTimer(this);
    timer->setInterval(static_cast<int>(std::llround(seconds * 1000.0)));
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, context, tick);
    timer->start();
    m_timer = timer;
}

void MonitoringScheduler::stop()
{
    if (m_timer) {
        m_timer->stop();
        delete m_timer.data();
    }
    m_timer = nullptr;
    m_currentInterval.reset();
}
