#pragma once

#include "app/DashboardWindow.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/MonitoringScheduler.h"
#include "app/StatusItem.h"
#include "app/TouchBar.h"
#include "monitoring/AppState.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class MenuBarPopover;
class QMenu;
class QTimer;
class TouchBarController;

// One metric the tray item can show: short label, optional percentage, colour.
struct MenuBarMetric
{
    QString label;
    std::optional<double> value;
    QColor color;
};

// Owns every long-lived object of the shell and runs the start-up and stop
// sequences: the one AppState, the refresh scheduler, the tray item with its
// status view and popover, the Touch Bar, the dashboard window and the
// 4-second rotation of the tray metric.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static inline const QString sportThemeKey = QStringLiteral("dashboardSportThemeEnabled");

    struct RefreshIntervals
    {
        double normal = 120.0; // seconds
        double sport = 1.0; // while the Sport theme is on
    };

    struct Options
    {
        // Builds AppState's services; the real ones unless a test gives others.
        std::function<AppState::Services()> makeServices;
        // The dashboard window's content; an empty widget when unset.
        DashboardContentFactory dashboardContent;
        // The Codex log folder question; the open panel unless a test gives another.
        AppState::FolderChooser folderChooser;
        // Whether a system tray hosts our icon (decides if closing the dashboard quits);
        // unset: whether a tray shows the item at that moment.
        std::function<bool()> trayAvailable;
        // Where the tray item lives (tests give a private session bus).
        StatusItem::Options statusItem;
        // The product's intervals; tests shorten them.
        RefreshIntervals intervals;
        // Whether start-up and stop drive the shared community session (the
        // application does; most tests leave the community out).
        bool communitySession = false;
    };

    AppDelegate();
    explicit AppDelegate(Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Start-up and stop. The stop sequence runs once, on the first normal end of
    // the event loop (aboutToQuit), whatever asked for it.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // The one AppState, built on first use.
    AppState &state();

    // For tests and benchmarks only (tests/app, bench/bench_app, bench/bench_shelltick):
    // the shell's parts, to drive them and read what they show. Nothing in the
    // application calls these; its own code uses the members.
    bool hasState() const { return m_state != nullptr; }
    MonitoringScheduler &scheduler() { return *m_scheduler; }
    StatusItem *statusItem() const { return m_statusItem; }
    MenuBarPopover *popover() const { return m_popover.get(); }
    DashboardWindow *dashboardWindow() const { return m_dashboardWindow; }
    TouchBarController *touchBarController() const { return m_touchBarController; }
    TouchBar *touchBar() const { return m_touchBar.get(); }
    MenuBarStatusProgressView *menuBarStatusView() const { return m_menuBarStatusView.get(); }
    QTimer *menuBarRotationTimer() const { return m_menuBarRotationTimer; }
    qint64 menuBarMetricIndex() const { return m_menuBarMetricIndex; }
    bool hasStopped() const { return m_stopped; }

    // Receives each tray title that differs from the last when set (tests);
    // nothing in the product sets it.
    std::function<void(const QString &)> statusTitleSink;
    // Called instead of activating the application when set.
    std::function<void()> appActivationSink;

    void configureStatusItem(AppState &state);
    // Shows the dashboard window, built if there is none, and brings it forward.
    // On Wayland a client cannot tell that its window is minimized, nor bring a
    // minimized one back: a window there that is not the active one is built
    // anew at its size (what it shows lives in AppState and the settings), and
    // a new window is mapped and given the focus.
    void showDashboard();
    // showDashboard for a request from another process, with the activation
    // token that process was started with (empty when it had none).
    void showDashboardWithActivationToken(const QString &activationToken);
    // The tray's click, from whichever tray item received it. It needs no
    // position: the popover finds its place from the tray's geometry, the
    // cursor, or (Wayland) the compositor.
    void togglePopover();
    void openDashboardFromPopover();

    double currentRefreshInterval() const;
    void applyRefreshInterval();
    void dashboardThemeDidChange();
    void refreshTick();

    static QList<MenuBarMetric> menuBarMetrics(const AppState &state);
    static MenuBarStatusSnapshot makeMenuBarStatusSnapshot(const AppState &state, qint64 metricIndex);
    void updateMenuBarStatus();
    void observeStateChanges();
    void startMenuBarRotation();
    void menuBarRotationTimerFired();

private:
    void windowWillClose(QObject *window);
    DashboardWindow *makeDashboardWindow(std::optional<QSize> size);
    void applyTrayIcon(const MenuBarStatusSnapshot &snapshot);
    void activate();

    Options m_options;
    std::unique_ptr<AppState> m_state;
    MonitoringScheduler *m_scheduler;
    StatusItem *m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<MenuBarPopover> m_popover;
    // The window while it exists, and the same object as a QObject. It is forgotten
    // from its destroyed() signal, which comes while ~QWidget runs, when the object
    // is no longer a DashboardWindow: there it is only compared as a QObject,
    // never cast to the window type.
    DashboardWindow *m_dashboardWindow = nullptr;
    const QObject *m_dashboardWindowObject = nullptr;
    TouchBarController *m_touchBarController = nullptr;
    std::unique_ptr<TouchBar> m_touchBar;
    std::unique_ptr<MenuBarStatusProgressView> m_menuBarStatusView;
    QMetaObject::Connection m_stateSubscription;
    QMetaObject::Connection m_defaultsObserver;
    QTimer *m_menuBarRotationTimer = nullptr;
    qint64 m_menuBarMetricIndex = 0;
    // The metric and snapshot last shown, and what the tray icon shows (its bar
    // may lag the snapshot's by less than an eighth of a pixel).
    std::optional<MenuBarMetric> m_menuBarMetricShown;
    std::optional<MenuBarStatusSnapshot> m_menuBarSnapshot;
    std::optional<MenuBarStatusSnapshot> m_trayIconSnapshot;
    std::optional<TrayInk> m_trayIconInk;
    TrayIconCache m_trayIcons;
    bool m_stopped = false;
    bool m_communityStarted = false;
    // Set at stop: the default services' long walks end at their next check.
    std::shared_ptr<std::atomic_bool> m_workStop = std::make_shared<std::atomic_bool>(false);
};
