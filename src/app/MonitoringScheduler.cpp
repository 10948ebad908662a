/*
 * Hands a refresh interval to an AppState and takes it back, remembering the interval it last
 * gave.
 */
#include "app/MonitoringScheduler.h"

#include "monitoring/AppState.h"

MonitoringScheduler::MonitoringScheduler(QObject *parent) : QObject(parent)
{}

void MonitoringScheduler::start(double seconds, AppState &state)
{
    // Turns off refreshes on any earlier state first, so only the newest state refreshes on a
    // timer.
    stop();
    m_state = &state;
    m_currentInterval = seconds;
    ++m_starts;
    state.refreshEvery(seconds);
}

void MonitoringScheduler::stop()
{
    // The guarded pointer reads null once the state is destroyed, so a gone state is skipped.
    if (m_state)
        m_state->refreshEvery(std::nullopt);
    m_state = nullptr;
    m_currentInterval.reset();
}
