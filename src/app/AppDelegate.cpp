#include "app/AppDelegate.h"

#include "app/AppIcon.h"
#include "app/CodexLogPanel.h"
#include "app/DefaultServices.h"
#include "app/MenuBarPopoverView.h"
#include "app/StatusLevels.h"
#include "app/TouchBarController.h"
#include "app/WindowSystem.h"
#include "community/client/CommunitySession.h"
#include "dashboard/DashboardView.h"
#include "monitoring/TextFormatters.h"
#include "system/Settings.h"
#include "ui/FocusRing.h"
#include "ui/SystemColors.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

AppDelegate::AppDelegate() : AppDelegate(Options{})
{}

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_scheduler(new MonitoringScheduler(this))
{
    if (!m_options.makeServices)
        m_options.makeServices = [stop = m_workStop] { return makeDefaultServices(stop); };
    if (!m_options.folderChooser)
        m_options.folderChooser = CodexLogPanel::folderChooser();
    // Asked when the dashboard closes: whether a tray shows the item then.
    if (!m_options.trayAvailable)
        m_options.trayAvailable = [this] { return m_statusItem && m_statusItem->isHosted(); };
    // Every normal end of the event loop (Quit, a signal, the session ending) runs the stop sequence.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
    // The window and popover are top-level widgets: they go before the state they show.
    delete m_dashboardWindow;
    m_popover.reset();
    m_touchBar.reset();
}

AppState &AppDelegate::state()
{
    if (!m_state) {
        m_state = std::make_unique<AppState>(m_options.makeServices());
        m_state->setFolderChooser(m_options.folderChooser);
    }
    return *m_state;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. Under a test host nothing is started.
    if (!m_state && qEnvironmentVariableIsSet("XCTestBundlePath"))
        return;

    // 2. The model with its services, refresh queue and launch sample.
    AppState &model = state();

    // 3. A tray application: closing the dashboard does not end it.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->setQuitOnLastWindowClosed(false);
        app->setWindowIcon(AppIcon::icon());
    }
    // The keyboard's focus mark shows for the keys' focus only, in every window.
    FocusRing::follow();

    // 4. The tray item, painted once, and its popover.
    configureStatusItem(model);

    // 5. The Touch Bar, held by the application.
    m_touchBarController = new TouchBarController(model, this);
    m_touchBar = m_touchBarController->makeTouchBar();

    // 6. The tray follows the model as it publishes.
    observeStateChanges();

    // 7. Settings changes (the theme switch changes the refresh interval).
    m_defaultsObserver =
        connect(&Settings::instance(), &Settings::userDefaultsChanged, this, &AppDelegate::dashboardThemeDidChange);

    // 8. The 4-second rotation of the tray metric.
    startMenuBarRotation();

    // 9. The dashboard window.
    showDashboard();

    // 10. The scheduler: one refresh at once, then one per interval.
    applyRefreshInterval();

    // 11-12. The community session: the shared store reads the stored token,
    // comes to the foreground and restores the session without holding up start-up.
    if (m_options.communitySession) {
        m_communityStarted = true;
        startCommunitySession();
    }
}

void AppDelegate::applicationWillTerminate()
{
    if (m_stopped)
        return;
    m_stopped = true;

    // 1. The scheduler stops: no timer, no interval.
    m_scheduler->stop();

    // 2. The rotation timer.
    if (m_menuBarRotationTimer) {
        m_menuBarRotationTimer->stop();
        delete m_menuBarRotationTimer;
        m_menuBarRotationTimer = nullptr;
    }

    // 3. The community store leaves the foreground: the heartbeat stops and, with
    // a token, the stop request goes out. Qt drops pending requests when the event
    // loop ends, so the request is given up to 2 s to leave before quitting goes on.
    if (m_options.communitySession && m_communityStarted)
        stopCommunitySession();

    // 4. No more settings notifications.
    disconnect(m_defaultsObserver);

    // 5. No more model notifications.
    disconnect(m_stateSubscription);

    // The refresh thread ends with the process: running walks stop at their next
    // check and queued work is dropped, so the process ends promptly.
    if (m_state)
        m_state->requestStop(); // first, so a pass cut short below records nothing
    m_workStop->store(true);
    if (m_state)
        m_state->shutdown();
}

// ---- Tray item ----

void AppDelegate::configureStatusItem(AppState &model)
{
    m_statusItem = new StatusItem(m_options.statusItem, this);
    m_statusItem->setObjectName(QStringLiteral("statusItem"));
    connect(m_statusItem, &StatusItem::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    // A panel that tells its colours (or a new panel) gets the icon drawn in them.
    connect(m_statusItem, &StatusItem::panelAppearanceChanged, this, [this] {
        if (m_menuBarSnapshot)
            applyTrayIcon(*m_menuBarSnapshot);
    });

    // Hosts that show only a menu get the same two actions as the popover.
    m_statusMenu = std::make_unique<QMenu>();
    connect(m_statusMenu->addAction(QStringLiteral("打开 / Open")), &QAction::triggered, this,
            &AppDelegate::showDashboard);
    connect(m_statusMenu->addAction(QStringLiteral("退出 / Quit")), &QAction::triggered, this,
            [] { QCoreApplication::quit(); });
    m_statusItem->setContextMenu(m_statusMenu.get());

    m_menuBarStatusView = std::make_unique<MenuBarStatusProgressView>();
    m_menuBarStatusView->resize(m_menuBarStatusView->sizeHint());

    updateMenuBarStatus();
    m_statusItem->show();

    QPointer<AppDelegate> weak(this);
    auto *view = new MenuBarPopoverView(model,
                                        [weak] {
                                            if (weak)
                                                weak->openDashboardFromPopover();
                                        },
                                        {GridColumn{10, 8}, GridColumn{10, 8}});
    m_popover = std::make_unique<MenuBarPopover>(view);
    // The popover follows the desktop's light or dark preference, which Qt's
    // platform theme may not: the one the tray item reads already.
    m_popover->followColorScheme(m_statusItem->colorScheme());
}

namespace {

constexpr qsizetype menuBarMetricCount = 5;

// One metric of the rotation, from the figures published now.
MenuBarMetric menuBarMetricAt(const AppState &model, qsizetype index, const SystemColors &colors)
{
    const SystemSnapshot &s = model.system();
    switch (index) {
    case 0: return {QStringLiteral("CPU"), s.cpuUsage, colors.blue};
    case 1: return {QStringLiteral("Mem"), s.memoryUsedPercent, colors.teal};
    case 2:
        return {QStringLiteral("Disk"), StatusLevels::diskUsedPercent(s.diskCapacity),
                StatusLevels::color(StatusLevels::diskUsageTone(s.diskCapacity), colors)};
    case 3: {
        const std::optional<double> battery = s.battery.percent;
        return {QStringLiteral("Bat"), battery, StatusLevels::color(StatusLevels::batteryLevelTone(battery), colors)};
    }
    default: {
        const std::optional<double> codex = model.codexQuota().remainingPercent;
        return {QStringLiteral("Cod"), codex, StatusLevels::color(StatusLevels::codexQuotaTone(codex), colors)};
    }
    }
}

qsizetype clampedMetricIndex(qint64 index)
{
    return static_cast<qsizetype>(std::clamp<qint64>(index, 0, menuBarMetricCount - 1));
}

// The same figure: equal values, or both absent, or both not a number.
bool sameFigure(std::optional<double> a, std::optional<double> b)
{
    if (a && b && std::isnan(*a) && std::isnan(*b))
        return true;
    return a == b;
}

MenuBarStatusSnapshot snapshotOf(const MenuBarMetric &m)
{
    MenuBarStatusSnapshot snapshot;
    snapshot.percentText = formatPercent(m.value);
    snapshot.progress = StatusLevels::progress(m.value);
    snapshot.title = m.label + QLatin1Char(' ') + snapshot.percentText;
    snapshot.label = m.label;
    snapshot.color = m.color;
    return snapshot;
}

} // namespace

QList<MenuBarMetric> AppDelegate::menuBarMetrics(const AppState &model)
{
    const SystemColors &colors = StatusLevels::currentColors();
    QList<MenuBarMetric> metrics;
    metrics.reserve(menuBarMetricCount);
    for (qsizetype i = 0; i < menuBarMetricCount; ++i)
        metrics << menuBarMetricAt(model, i, colors);
    return metrics;
}

MenuBarStatusSnapshot AppDelegate::makeMenuBarStatusSnapshot(const AppState &model, qint64 metricIndex)
{
    return snapshotOf(menuBarMetricAt(model, clampedMetricIndex(metricIndex), StatusLevels::currentColors()));
}

// Runs on every published value and every tick: a figure the tray already
// shows (the same metric, value and colour) costs one comparison.
void AppDelegate::updateMenuBarStatus()
{
    const MenuBarMetric metric =
        menuBarMetricAt(state(), clampedMetricIndex(m_menuBarMetricIndex), StatusLevels::currentColors());
    if (m_menuBarMetricShown && m_menuBarMetricShown->label == metric.label
        && sameFigure(m_menuBarMetricShown->value, metric.value) && m_menuBarMetricShown->color == metric.color)
        return;

    const MenuBarStatusSnapshot snapshot = snapshotOf(metric);
    const bool newTitle = !m_menuBarSnapshot || m_menuBarSnapshot->title != snapshot.title;
    m_menuBarSnapshot = snapshot;
    if (newTitle && statusTitleSink)
        statusTitleSink(snapshot.title);
    if (!m_statusItem)
        return;
    m_menuBarMetricShown = metric;
    m_statusItem->setToolTip(snapshot.title);
    if (m_menuBarStatusView) {
        m_menuBarStatusView->setLabelText(snapshot.label);
        m_menuBarStatusView->setPercentText(snapshot.percentText);
        m_menuBarStatusView->setProgress(snapshot.progress);
        m_menuBarStatusView->setFillColor(snapshot.color);
    }
    applyTrayIcon(snapshot);
}

// The tray shows a square rendering of the snapshot in the panel's label colour.
// A new icon only when what it shows changed: a text, the colour, the ink, or
// the bar by an eighth of a pixel or more (a smaller movement waits until it
// adds up). Icons of the figures shown lately are kept and shown again.
void AppDelegate::applyTrayIcon(const MenuBarStatusSnapshot &snapshot)
{
    const TrayInk ink = TrayInk::forPanelLabel(m_statusItem->panelLabelColor());
    if (m_trayIconSnapshot && m_trayIconInk == ink
        && MenuBarStatusProgressView::trayLooksTheSame(*m_trayIconSnapshot, snapshot))
        return;
    const TrayIconCache::Entry &icon = m_trayIcons.icon(snapshot, ink);
    m_trayIconSnapshot = icon.snapshot;
    m_trayIconInk = ink;
    m_statusItem->setIcon(icon.icon, MenuBarStatusProgressView::TrayIconContent{icon.snapshot, ink});
}

// The tray follows every publication at once, with no later turn of the event
// loop: a notification that changes nothing it shows costs one comparison.
void AppDelegate::observeStateChanges()
{
    disconnect(m_stateSubscription);
    m_stateSubscription = connect(&state(), &AppState::changed, this, &AppDelegate::updateMenuBarStatus);
}

void AppDelegate::startMenuBarRotation()
{
    delete m_menuBarRotationTimer;
    m_menuBarRotationTimer = new QTimer(this);
    m_menuBarRotationTimer->setInterval(4000);
    connect(m_menuBarRotationTimer, &QTimer::timeout, this, &AppDelegate::menuBarRotationTimerFired);
    m_menuBarRotationTimer->start();
}

void AppDelegate::menuBarRotationTimerFired()
{
    m_menuBarMetricIndex = (m_menuBarMetricIndex + 1) % menuBarMetricCount;
    updateMenuBarStatus();
}

// ---- Popover and dashboard ----

void AppDelegate::activate()
{
    if (appActivationSink)
        appActivationSink();
    // Otherwise the window or popup that is shown activates itself.
}

void AppDelegate::togglePopover()
{
    if (!m_statusItem || !m_popover)
        return;
    if (!m_popover->isShown()) {
        // The click on the tray that just closed the popover must not reopen it.
        if (m_popover->justClosed())
            return;
        activate();
        // Trays that report no geometry (StatusNotifier hosts) give an empty
        // anchor: the popup goes to the cursor, or on Wayland wherever the
        // compositor puts it. There it belongs to the dashboard while that has
        // the focus (a window the user may have minimized would take its
        // popover down with it).
        QWidget *owner = m_dashboardWindow && m_dashboardWindow->isVisible() && m_dashboardWindow->isActiveWindow()
            ? m_dashboardWindow
            : nullptr;
        m_popover->showRelativeTo(m_statusItem->geometry(), owner);
    } else {
        m_popover->dismiss();
    }
}

void AppDelegate::openDashboardFromPopover()
{
    if (m_popover && m_popover->isOwnWindow()) {
        // On Wayland only a window that has the focus may have another one
        // brought forward: the dashboard is shown now, while the popover still
        // has it, and Qt asks the compositor for a token on the popover's behalf.
        showDashboard();
        m_popover->dismiss();
        return;
    }
    if (m_popover)
        m_popover->dismiss();
    QMetaObject::invokeMethod(this, &AppDelegate::showDashboard, Qt::QueuedConnection);
}

void AppDelegate::showDashboardWithActivationToken(const QString &activationToken)
{
    // A second start's token (Wayland) lets the compositor bring the window
    // forward although no window of ours has the focus.
    WindowSystem::ActivationTokenScope token(activationToken);
    showDashboard();
}

DashboardWindow *AppDelegate::makeDashboardWindow(std::optional<QSize> size)
{
    auto *window = new DashboardWindow(state(), m_options.dashboardContent);
    connect(window, &QObject::destroyed, this, &AppDelegate::windowWillClose);
    connect(window, &DashboardWindow::closing, this, [this] {
        // Without a tray nothing would be left on screen: closing the window ends the application.
        if (!m_options.trayAvailable())
            QCoreApplication::quit();
    });
    m_dashboardWindow = window;
    m_dashboardWindowObject = window;
    window->placeOnScreen(size.value_or(DashboardWindow::contentSize));
    return window;
}

void AppDelegate::showDashboard()
{
    state(); // built on first use
    if (m_dashboardWindow && WindowSystem::isWayland()
        && (m_dashboardWindow->isMinimized()
            || (!m_dashboardWindow->isActiveWindow() && m_dashboardWindow->hasBeenExposed()))) {
        // Minimized or behind other windows, which a Wayland client cannot
        // tell apart (Qt knows of a minimizing only when it asked for it), nor
        // raise: the window goes (without closing, which could end the
        // application) and a new one at its size takes its place. One still on
        // its way to the screen (never exposed yet) is only asked again.
        // The figures live in AppState; the page the user was on goes along.
        DashboardWindow *old = m_dashboardWindow;
        const QSize size = old->size();
        const auto *oldView = qobject_cast<DashboardView *>(old->content());
        const DashboardPage page = oldView ? oldView->selectedPage() : DashboardPage::cockpit;
        disconnect(old, nullptr, this, nullptr);
        windowWillClose(old);
        old->hide();
        delete old;
        DashboardWindow *rebuilt = makeDashboardWindow(size);
        if (auto *view = qobject_cast<DashboardView *>(rebuilt->content()))
            view->selectPage(page);
    }
    if (!m_dashboardWindow)
        makeDashboardWindow(std::nullopt);
    DashboardWindow *window = m_dashboardWindow;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    activate();
}

void AppDelegate::windowWillClose(QObject *window)
{
    if (window == m_dashboardWindowObject) {
        m_dashboardWindow = nullptr;
        m_dashboardWindowObject = nullptr;
    }
}

// ---- Refresh scheduling ----

double AppDelegate::currentRefreshInterval() const
{
    return Settings::instance().boolValue(sportThemeKey) ? m_options.intervals.sport : m_options.intervals.normal;
}

void AppDelegate::applyRefreshInterval()
{
    const double interval = currentRefreshInterval();
    if (m_scheduler->currentInterval() && *m_scheduler->currentInterval() == interval)
        return;
    m_scheduler->start(interval, state());
}

void AppDelegate::dashboardThemeDidChange()
{
    applyRefreshInterval();
}

void AppDelegate::refreshTick()
{
    state().refresh();
    updateMenuBarStatus();
}
