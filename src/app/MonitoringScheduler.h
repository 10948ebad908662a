#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class AppState;

// Runs the refreshes at the interval the delegate decides: one at once, then one
// per interval. The refresh thread keeps the time itself, so a refresh wakes the
// GUI thread once, for its result.
class MonitoringScheduler : public QObject
{
    Q_OBJECT
public:
    explicit MonitoringScheduler(QObject *parent = nullptr);

    std::optional<double> currentInterval() const { return m_currentInterval; }
    bool isRunning() const { return m_currentInterval.has_value(); }
    // How many times the refreshes were (re)started.
    int starts() const { return m_starts; }

    void start(double seconds, AppState &state);
    void stop();

private:
    QPointer<AppState> m_state;
    std::optional<double> m_currentInterval;
    int m_starts = 0;
};
