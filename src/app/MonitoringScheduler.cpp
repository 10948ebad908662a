#include "app/MonitoringScheduler.h"

#include <cmath>

MonitoringScheduler::MonitoringScheduler(QObject *parent) : QObject(parent) {}

void MonitoringScheduler::start(double seconds, QObject *context, std::function<void()> tick)
{
    stop();
    m_currentInterval = seconds;

    QPointer<QObject> guard(context);
    const auto queueTick = [guard, tick] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), tick, Qt::QueuedConnection);
    };
    queueTick();

    auto *timer = new QTimer(this);
    timer->setInterval(static_cast<int>(std::llround(seconds * 1000.0)));
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, this, queueTick);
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
