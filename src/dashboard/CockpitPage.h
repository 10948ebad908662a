#pragma once

#include "ui/CockpitTheme.h"

#include <QDateTime>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class AppState;
class CacheDirectoryRow;
class MetricGauge;
class StatusCenterPanel;
class StatusRow;
class SummaryPill;
class TintedButton;
class AdaptiveGridLayout;
class QVBoxLayout;

// Calls `update` on each publication of AppState.
class StateBinding : public QObject
{
public:
    StateBinding(AppState &state, QObject *owner, std::function<void()> update);

private:
    std::function<void()> m_update;
};

// The six summary pills of the cockpit header, bound to AppState.
class SummaryPillsGrid : public QWidget
{
    Q_OBJECT
public:
    SummaryPillsGrid(AppState &state, const CockpitTheme &theme, QWidget *parent = nullptr);
    ~SummaryPillsGrid() override;

    const std::array<SummaryPill *, 6> &pills() const { return m_pills; }
    void updateFromState();

private:
    AppState &m_state;
    CockpitTheme m_theme;
    std::array<SummaryPill *, 6> m_pills{};
    // The figures each pill was last given its texts from.
    struct Shown;
    std::unique_ptr<Shown> m_shown;
};

// The cockpit page: System Health, Disk Analysis and Codex Quota panels and the
// Cache panel, redrawn from AppState's published values and, for the session
// timer, at every whole minute of the session.
class CockpitPage : public QWidget
{
    Q_OBJECT
public:
    CockpitPage(AppState &state, const CockpitTheme &theme, QWidget *parent = nullptr);
    ~CockpitPage() override;

    void updateFromState();
    TintedButton *cleanButton() const { return m_clean; }
    StatusCenterPanel *diskPanel() const { return m_diskPanel; }
    // Milliseconds until the session timer next changes (a whole minute of the session).
    int msUntilNextSessionMinute() const;

private:
    void updateSessionTimer();
    void updateCacheRows();

    AppState &m_state;
    CockpitTheme m_theme;
    QTimer m_sessionTimer;

    MetricGauge *m_cpu = nullptr, *m_memory = nullptr, *m_battery = nullptr;
    StatusCenterPanel *m_diskPanel = nullptr;
    MetricGauge *m_diskUsed = nullptr;
    StatusRow *m_diskGrowth = nullptr, *m_read = nullptr, *m_write = nullptr;
    MetricGauge *m_remaining = nullptr, *m_used = nullptr;
    StatusRow *m_reset = nullptr;
    TintedButton *m_authorize = nullptr;
    StatusRow *m_cacheGrowth = nullptr, *m_cacheTotal = nullptr;
    TintedButton *m_clean = nullptr;
    QVBoxLayout *m_cacheBody = nullptr;
    static constexpr int maximumCacheRows = 5;
    QWidget *m_cacheFolders = nullptr;
    StatusRow *m_noCacheRow = nullptr;
    QWidget *m_cacheGrid = nullptr;
    QList<CacheDirectoryRow *> m_cacheRows;
    QList<std::pair<QString, quint64>> m_shownEntries;
    // The figures each group of widgets was last given its texts from.
    struct Shown;
    std::unique_ptr<Shown> m_shown;
    bool m_cleaningShown = false;
    bool m_stateGone = false;
};
