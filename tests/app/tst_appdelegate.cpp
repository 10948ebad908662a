#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/TouchBarController.h"
#include "app/WindowSystem.h"
#include "dashboard/DashboardView.h"
#include "system/Settings.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

const QString sportKey = QStringLiteral("dashboardSportThemeEnabled");

// Lets every queued call and pending refresh land: queued ticks, the refresh
// queue, and the results it hands back.
void settle(AppState &state)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        state.waitForQueue();
        QCoreApplication::processEvents();
    }
}

qsizetype refreshes(AppState &state)
{
    return state.dashboardTrendSamples().size() - 1; // the launch sample is the first
}

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void testHostStartsNothing();
    void startUpBuildsTheShell();
    void trayIconChangesOnlyWithWhatItShows();
    void rotationCyclesTheFiveMetrics();
    void sportSwitchRestartsTheTimer();
    void sportIntervalTicks();
    void dashboardWindowIsBuiltAndReused();
    void popoverTogglesAndOpensTheDashboard();
    void popoverWindowFollowsThePlatform_data();
    void popoverWindowFollowsThePlatform();
    void waylandPopoverClosesLikeAPopup();
    void dashboardComesBack_data();
    void dashboardComesBack();
    void rebuiltDashboardKeepsItsPage();
    void activationTokenReachesTheActivation_data();
    void activationTokenReachesTheActivation();
    void closingWithoutTrayQuits();
    void quittingFromThePopoverRunsTheStopSequence();
};

void TestAppDelegate::init()
{
    Settings::instance().remove(sportKey);
}

void TestAppDelegate::cleanup()
{
    WindowSystem::setPlatformNameOverride({});
}

void TestAppDelegate::testHostStartsNothing()
{
    FakeServices fakes;
    qputenv("XCTestBundlePath", "/tmp/none");
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    qunsetenv("XCTestBundlePath");
    QVERIFY(!delegate.hasState());
    QCOMPARE(fakes.monitor->samples.load(), 0);
    QVERIFY(!delegate.statusItem());
    QVERIFY(!delegate.popover());
    QVERIFY(!delegate.dashboardWindow());
    QVERIFY(!delegate.menuBarRotationTimer());
    QVERIFY(!delegate.touchBar());
    QVERIFY(!delegate.scheduler().isRunning());
}

void TestAppDelegate::startUpBuildsTheShell()
{
    FakeServices fakes;
    fakes.monitor->set(sampleWith(12.5, 40, 1000, 500, std::nullopt));
    AppDelegate delegate(fakes.options());
    QStringList titles;
    delegate.statusTitleSink = [&](const QString &t) { titles << t; };
    delegate.applicationDidFinishLaunching();

    QVERIFY(delegate.hasState());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(delegate.statusItem());
    QCOMPARE(delegate.statusItem()->toolTip(), QStringLiteral("CPU 13%"));
    QVERIFY(!delegate.statusItem()->icon().isNull());
    QVERIFY(delegate.statusItem()->contextMenu());
    const auto actions = delegate.statusItem()->contextMenu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("打开 / Open"));
    QCOMPARE(actions[1]->text(), QStringLiteral("退出 / Quit"));
    QVERIFY(delegate.menuBarStatusView());
    QCOMPARE(delegate.menuBarStatusView()->labelText(), QStringLiteral("CPU"));
    QCOMPARE(delegate.menuBarStatusView()->percentText(), QStringLiteral("13%"));
    QVERIFY(delegate.popover());
    QCOMPARE(delegate.popover()->size(), QSize(300, 300));
    QVERIFY(delegate.popover()->windowFlags() & Qt::Popup);
    QVERIFY(!delegate.popover()->isVisible());
    QVERIFY(delegate.touchBar());
    QCOMPARE(delegate.touchBar()->delegate, delegate.touchBarController());
    QVERIFY(delegate.menuBarRotationTimer());
    QCOMPARE(delegate.menuBarRotationTimer()->interval(), 4000);
    QVERIFY(delegate.menuBarRotationTimer()->isActive());
    QVERIFY(delegate.dashboardWindow());
    QVERIFY(delegate.dashboardWindow()->isVisible());
    QVERIFY(delegate.scheduler().isRunning());
    QCOMPARE(delegate.scheduler().currentInterval(), std::optional<double>(3600));
    QCOMPARE(titles.value(0), QStringLiteral("CPU 13%")); // painted once while configuring

    // One refresh at once, not before the next turn.
    QCOMPARE(refreshes(delegate.state()), 0);
    settle(delegate.state());
    QCOMPARE(refreshes(delegate.state()), 1);
}

// The tray takes each published figure at once. Its icon (and so the hosts'
// repaint) changes only with what it shows: a text, the colour, or the bar by
// an eighth of a pixel at the largest size; a figure shown before gets its
// icon back.
void TestAppDelegate::trayIconChangesOnlyWithWhatItShows()
{
    FakeServices fakes;
    fakes.monitor->set(sampleWith(12.5, 40, 1000, 500, 80));
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    delegate.menuBarRotationTimer()->stop();
    AppState &state = delegate.state();
    settle(state);
    StatusItem *item = delegate.statusItem();
    const auto icon = [item] { return item->icon().cacheKey(); };
    const auto publish = [&](std::optional<double> cpu) {
        fakes.monitor->set(sampleWith(cpu, 40, 1000, 500, 80));
        delegate.refreshTick();
        settle(state);
    };
    QStringList titles;
    delegate.statusTitleSink = [&](const QString &t) { titles << t; };
    const qint64 first = icon();
    QCOMPARE(item->toolTip(), QStringLiteral("CPU 13%"));

    // A figure the tray does not show, the same sample again, a tick: nothing.
    state.publishCodexQuota(quotaWith(30));
    publish(12.5);
    delegate.refreshTick();
    QCOMPARE(icon(), first);

    // The same text with the bar a hundredth of a pixel further: the icon waits...
    publish(12.52);
    QCOMPARE(icon(), first);
    // ...until the movement adds up (a third of a pixel).
    publish(13.3);
    QVERIFY(icon() != first);
    QCOMPARE(titles, QStringList());

    // A new figure: its title and icon as soon as it is published.
    const qint64 before = icon();
    fakes.monitor->set(sampleWith(47, 40, 1000, 500, 80));
    delegate.refreshTick();
    state.waitForQueue();
    QTRY_COMPARE_WITH_TIMEOUT(titles, QStringList{QStringLiteral("CPU 47%")}, WaitLimits::hangMilliseconds);
    QCOMPARE(item->toolTip(), QStringLiteral("CPU 47%"));
    const qint64 shown = icon();
    QVERIFY(shown != before);

    // Round the rotation and back: the kept icon of the same figure.
    for (int i = 0; i < 5; ++i)
        delegate.menuBarRotationTimerFired();
    QCOMPARE(titles.last(), QStringLiteral("CPU 47%"));
    QCOMPARE(icon(), shown);
}

void TestAppDelegate::rotationCyclesTheFiveMetrics()
{
    FakeServices fakes;
    fakes.monitor->set(sampleWith(10, 20, 100, 50, 80));
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    QStringList titles;
    delegate.statusTitleSink = [&](const QString &t) { titles << t; };
    for (int i = 0; i < 6; ++i)
        delegate.menuBarRotationTimerFired();
    QCOMPARE(titles, QStringList({"Mem 20%", "Disk 50%", "Bat 80%", "Cod Not reported", "CPU 10%", "Mem 20%"}));
    QCOMPARE(delegate.menuBarMetricIndex(), 1);
    QCOMPARE(delegate.statusItem()->toolTip(), QStringLiteral("Mem 20%"));
}

void TestAppDelegate::sportSwitchRestartsTheTimer()
{
    FakeServices fakes;
    AppDelegate delegate(fakes.options(3600, 1800));
    delegate.applicationDidFinishLaunching();
    AppState &state = delegate.state();
    settle(state);
    QCOMPARE(refreshes(state), 1);
    QVERIFY(delegate.scheduler().isRunning());
    QCOMPARE(delegate.scheduler().currentInterval(), std::optional<double>(3600));
    int starts = delegate.scheduler().starts();

    // An unrelated setting: no restart, no refresh.
    Settings::instance().setValue(QStringLiteral("someOtherSetting"), 7);
    settle(state);
    QCOMPARE(refreshes(state), 1);
    QCOMPARE(delegate.scheduler().starts(), starts);

    // A text under the theme key is not the Boolean true: still the normal interval.
    Settings::instance().setValue(sportKey, QStringLiteral("yes"));
    settle(state);
    QCOMPARE(refreshes(state), 1);
    QCOMPARE(delegate.scheduler().starts(), starts);

    // Sport on: a restart at the Sport interval and one immediate refresh.
    Settings::instance().setValue(sportKey, true);
    settle(state);
    QCOMPARE(refreshes(state), 2);
    QCOMPARE(delegate.scheduler().starts(), starts + 1);
    QCOMPARE(delegate.scheduler().currentInterval(), std::optional<double>(1800));
    starts = delegate.scheduler().starts();

    // The same value again: nothing.
    Settings::instance().setValue(sportKey, true);
    settle(state);
    QCOMPARE(refreshes(state), 2);
    QCOMPARE(delegate.scheduler().starts(), starts);

    // Sport off: back to the normal interval, again with one refresh.
    Settings::instance().setValue(sportKey, false);
    settle(state);
    QCOMPARE(refreshes(state), 3);
    QCOMPARE(delegate.scheduler().currentInterval(), std::optional<double>(3600));
}

void TestAppDelegate::sportIntervalTicks()
{
    FakeServices fakes;
    Settings::instance().setValue(sportKey, true);
    AppDelegate delegate(fakes.options(3600, 0.02));
    delegate.applicationDidFinishLaunching();
    QCOMPARE(delegate.scheduler().currentInterval(), std::optional<double>(0.02));
    QTRY_VERIFY_WITH_TIMEOUT(refreshes(delegate.state()) >= 4, WaitLimits::hangMilliseconds);

    delegate.applicationWillTerminate();
    QVERIFY(!delegate.scheduler().isRunning());
    QVERIFY(!delegate.scheduler().currentInterval());
}

void TestAppDelegate::dashboardWindowIsBuiltAndReused()
{
    FakeServices fakes;
    AppDelegate::Options options = fakes.options();
    int built = 0;
    AppState *seen = nullptr;
    options.dashboardContent = [&](AppState &state, QWidget *parent) -> QWidget * {
        ++built;
        seen = &state;
        auto *label = new QLabel(QStringLiteral("dashboard"), parent);
        label->setObjectName(QStringLiteral("dashboardContent"));
        return label;
    };
    AppDelegate delegate(std::move(options));
    delegate.applicationDidFinishLaunching();

    QPointer<DashboardWindow> window = delegate.dashboardWindow();
    QVERIFY(window);
    QCOMPARE(built, 1);
    QCOMPARE(seen, &delegate.state());
    QCOMPARE(window->windowTitle(), QStringLiteral("岚舟 / Tambrel"));
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("dashboardContent")));
    // 1180 x 820 where the screen has room; the test screen (800 x 600) has not:
    // the window takes its whole available area, centred, its frame on the screen.
    const QRect screen = window->screen()->availableGeometry();
    const QSize opening = QSize(1180, 820).boundedTo(screen.size() - (window->frameGeometry().size() - window->size()));
    QCOMPARE(window->size(), opening);
    QVERIFY(screen.contains(window->frameGeometry()));
    QVERIFY2((window->frameGeometry().center() - screen.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 on %3x%4")
                            .arg(window->geometry().x())
                            .arg(window->geometry().y())
                            .arg(screen.width())
                            .arg(screen.height())));

    // Miniaturized: the same window comes back.
    window->showMinimized();
    delegate.showDashboard();
    QCOMPARE(delegate.dashboardWindow(), window.data());
    QVERIFY(!window->isMinimized());
    QCOMPARE(built, 1);

    // Closed: forgotten; the popover's Open builds a new one on the next turn.
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!window, WaitLimits::hangMilliseconds);
    QVERIFY(!delegate.dashboardWindow());
    delegate.openDashboardFromPopover();
    QVERIFY(!delegate.dashboardWindow());
    QTRY_VERIFY_WITH_TIMEOUT(delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
    QCOMPARE(built, 2);
    QCOMPARE(delegate.dashboardWindow()->size(), opening);
    QVERIFY(delegate.dashboardWindow()->isVisible());
}

void TestAppDelegate::popoverTogglesAndOpensTheDashboard()
{
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    int activations = 0;
    delegate.appActivationSink = [&] { ++activations; };
    delegate.applicationDidFinishLaunching();
    activations = 0;
    delegate.dashboardWindow()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);

    MenuBarPopover *popover = delegate.popover();
    delegate.togglePopover();
    QVERIFY(popover->isVisible());
    QCOMPARE(activations, 1);
    delegate.togglePopover();
    QVERIFY(!popover->isVisible());
    QCOMPARE(activations, 1);
    delegate.togglePopover(); // closed by the toggle, not by itself: opens again at once
    QVERIFY(popover->isVisible());

    // Open: the popover closes, the dashboard follows on the next turn.
    QTest::mouseClick(popover->content()->openButton(), Qt::LeftButton);
    QVERIFY(!popover->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
    QVERIFY(delegate.dashboardWindow()->isVisible());

    // A popup that closed itself (an outside click) ignores the same click on the tray.
    delegate.togglePopover();
    QVERIFY(popover->isVisible());
    popover->hide();
    delegate.togglePopover();
    QVERIFY(!popover->isVisible());
}

void TestAppDelegate::popoverWindowFollowsThePlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("ownWindow");
    QTest::newRow("X11") << QStringLiteral("xcb") << false;
    QTest::newRow("Wayland") << QStringLiteral("wayland") << true;
    QTest::newRow("Wayland, EGL") << QStringLiteral("wayland-egl") << true;
}

// On X11 the popover is a popup placed under the tray; on Wayland a popup
// would belong to whichever of our windows last had input (the dashboard,
// after a click in it), so there it is a dialog that the compositor places,
// titled apart from the dashboard, belonging to the dashboard while that has
// the focus and to no window otherwise.
void TestAppDelegate::popoverWindowFollowsThePlatform()
{
    QFETCH(QString, platform);
    QFETCH(bool, ownWindow);
    WindowSystem::setPlatformNameOverride(platform);
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    DashboardWindow *dashboard = delegate.dashboardWindow();
    QVERIFY(QTest::qWaitForWindowActive(dashboard));
    QTest::mouseClick(dashboard, Qt::LeftButton, {}, QPoint(40, 40));

    MenuBarPopover *popover = delegate.popover();
    delegate.togglePopover();
    QVERIFY(popover->isVisible());
    QCOMPARE(popover->size(), QSize(300, 300));
    QVERIFY(popover->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(popover->isOwnWindow(), ownWindow);
    QVERIFY(popover->windowHandle());
    if (ownWindow) {
        QCOMPARE(popover->windowType(), Qt::Dialog);
        QCOMPARE(popover->windowHandle()->type(), Qt::Dialog);
        QVERIFY(!popover->parentWidget());
        QCOMPARE(popover->windowHandle()->transientParent(), dashboard->windowHandle());
        QVERIFY(!popover->windowTitle().isEmpty());
        QVERIFY(popover->windowTitle() != dashboard->windowTitle());
        QCOMPARE(popover->windowHandle()->title(), popover->windowTitle());
    } else {
        QCOMPARE(popover->windowType(), Qt::Popup);
    }
    delegate.togglePopover();
    QVERIFY(!popover->isVisible());

    // Without a dashboard the popover belongs to no window.
    dashboard->close();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
    QTRY_VERIFY_WITH_TIMEOUT(!popover->justClosed(), WaitLimits::hangMilliseconds);
    delegate.togglePopover();
    QVERIFY(popover->isVisible());
    if (ownWindow)
        QVERIFY(!popover->windowHandle()->transientParent());
    delegate.togglePopover();
}

// The Wayland popover closes as the X11 popup does: on a second tray click,
// on Escape, on Open, and when another window takes the focus (a click
// elsewhere); that last close, like an outside click, swallows the tray click
// that caused it.
void TestAppDelegate::waylandPopoverClosesLikeAPopup()
{
    WindowSystem::setPlatformNameOverride(QStringLiteral("wayland"));
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    DashboardWindow *dashboard = delegate.dashboardWindow();
    QVERIFY(QTest::qWaitForWindowExposed(dashboard));
    MenuBarPopover *popover = delegate.popover();

    delegate.togglePopover();
    QTRY_VERIFY_WITH_TIMEOUT(popover->isActiveWindow(), WaitLimits::hangMilliseconds);
    QTest::keyClick(popover->content()->openButton(), Qt::Key_Escape);
    QVERIFY(!popover->isVisible());
    // The compositor gives the focus to another window when the popover goes.
    dashboard->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard->isActiveWindow(), WaitLimits::hangMilliseconds);
    delegate.togglePopover(); // Escape is no self-close: the next click opens it
    QVERIFY(popover->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(popover->isActiveWindow(), WaitLimits::hangMilliseconds);

    // The focus goes to another window: the popover closes by itself.
    dashboard->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!popover->isVisible(), WaitLimits::hangMilliseconds);
    delegate.togglePopover(); // the click that took the focus
    QVERIFY(!popover->isVisible());

    // Open: the popover closes and the dashboard comes forward.
    QTRY_VERIFY_WITH_TIMEOUT(!popover->justClosed(), WaitLimits::hangMilliseconds);
    delegate.togglePopover();
    QVERIFY(popover->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(popover->isActiveWindow(), WaitLimits::hangMilliseconds);
    QTest::mouseClick(popover->content()->openButton(), Qt::LeftButton);
    QVERIFY(!popover->isVisible());
    QVERIFY(delegate.dashboardWindow());
    QTRY_VERIFY_WITH_TIMEOUT(delegate.dashboardWindow()->isActiveWindow(), WaitLimits::hangMilliseconds);
}

void TestAppDelegate::dashboardComesBack_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("before"); // "minimized", "behind" another window, or "active"
    QTest::addColumn<QString>("request"); // "open" in the popover, "menu", or a "second start"
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("Wayland, minimized, Open") << QStringLiteral("wayland") << "minimized"
                                              << "open" << true;
    QTest::newRow("Wayland, minimized, menu") << QStringLiteral("wayland") << "minimized"
                                              << "menu" << true;
    QTest::newRow("Wayland, behind, second start") << QStringLiteral("wayland") << "behind"
                                                   << "second start" << true;
    QTest::newRow("Wayland, active, menu") << QStringLiteral("wayland") << "active"
                                           << "menu" << false;
    QTest::newRow("X11, minimized, Open") << QStringLiteral("xcb") << "minimized"
                                          << "open" << false;
    QTest::newRow("X11, behind, second start") << QStringLiteral("xcb") << "behind"
                                               << "second start" << false;
}

// Open, the tray menu and a second start always show the dashboard. On X11 the
// same window comes back (restored, raised). A Wayland client can neither tell
// that its window is minimized nor raise it: a dashboard that is not the
// active window is replaced by a new one of the same size, which the
// compositor maps with the focus; the old one goes without closing (which,
// without a tray, would end the application).
void TestAppDelegate::dashboardComesBack()
{
    QFETCH(QString, platform);
    QFETCH(QString, before);
    QFETCH(QString, request);
    QFETCH(bool, rebuilt);
    WindowSystem::setPlatformNameOverride(platform);
    FakeServices fakes;
    AppDelegate::Options options = fakes.options();
    options.trayAvailable = [] { return false; };
    int built = 0;
    options.dashboardContent = [&](AppState &, QWidget *parent) -> QWidget * {
        ++built;
        return new QWidget(parent);
    };
    AppDelegate delegate(std::move(options));
    delegate.applicationDidFinishLaunching();
    QPointer<DashboardWindow> first = delegate.dashboardWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    first->resize(700, 650);
    QSignalSpy closing(first.data(), &DashboardWindow::closing);

    QWidget other;
    if (before == QLatin1String("minimized")) {
        first->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(first->isMinimized(), WaitLimits::hangMilliseconds);
    } else if (before == QLatin1String("behind")) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    if (request == QLatin1String("open")) {
        delegate.togglePopover();
        QVERIFY(delegate.popover()->isVisible());
        if (delegate.popover()->isOwnWindow())
            QTRY_VERIFY_WITH_TIMEOUT(delegate.popover()->isActiveWindow(), WaitLimits::hangMilliseconds);
        QTest::mouseClick(delegate.popover()->content()->openButton(), Qt::LeftButton);
    } else if (request == QLatin1String("menu")) {
        QMenu *menu = delegate.statusItem()->contextMenu();
        QVERIFY(menu);
        menu->actions().constFirst()->trigger();
    } else {
        delegate.showDashboardWithActivationToken(QStringLiteral("7f3a9c0e"));
    }
    // (Open shows it on the next turn on X11.)
    QTRY_VERIFY_WITH_TIMEOUT(delegate.dashboardWindow() && !delegate.dashboardWindow()->isMinimized(),
                             WaitLimits::hangMilliseconds);
    DashboardWindow *shown = delegate.dashboardWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown));
    QCOMPARE(shown->size(), QSize(700, 650));
    QCOMPARE(built, rebuilt ? 2 : 1);
    if (rebuilt) {
        QTRY_VERIFY_WITH_TIMEOUT(!first, WaitLimits::hangMilliseconds);
        QCOMPARE(closing.count(), 0);
    } else {
        QCOMPARE(shown, first.data());
    }
    QVERIFY(!delegate.hasStopped());
    QVERIFY(!delegate.popover()->isVisible());
}

// A dashboard rebuilt on Wayland opens on the page the user left.
void TestAppDelegate::rebuiltDashboardKeepsItsPage()
{
    WindowSystem::setPlatformNameOverride(QStringLiteral("wayland"));
    FakeServices fakes;
    AppDelegate::Options options = fakes.options();
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
        return new DashboardView(state, parent);
    };
    AppDelegate delegate(std::move(options));
    delegate.applicationDidFinishLaunching();
    QPointer<DashboardWindow> first = delegate.dashboardWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    auto *view = qobject_cast<DashboardView *>(first->content());
    QVERIFY(view);
    view->selectPage(DashboardPage::shuihuCards);
    first->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(first->isMinimized(), WaitLimits::hangMilliseconds);

    delegate.statusItem()->contextMenu()->actions().constFirst()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!first, WaitLimits::hangMilliseconds);
    QVERIFY(delegate.dashboardWindow());
    auto *rebuilt = qobject_cast<DashboardView *>(delegate.dashboardWindow()->content());
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt->selectedPage(), DashboardPage::shuihuCards);
}

void TestAppDelegate::activationTokenReachesTheActivation_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("seen");
    QTest::newRow("Wayland") << QStringLiteral("wayland") << QByteArray("7f3a9c0e");
    QTest::newRow("X11") << QStringLiteral("xcb") << QByteArray();
}

// A second start's token is where Qt's Wayland plugin reads it while the
// dashboard asks to be activated, and gone afterwards.
void TestAppDelegate::activationTokenReachesTheActivation()
{
    QFETCH(QString, platform);
    QFETCH(QByteArray, seen);
    WindowSystem::setPlatformNameOverride(platform);
    qunsetenv("XDG_ACTIVATION_TOKEN");
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    QList<QByteArray> tokens;
    delegate.appActivationSink = [&] { tokens << qgetenv("XDG_ACTIVATION_TOKEN"); };
    delegate.applicationDidFinishLaunching();
    delegate.dashboardWindow()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);

    // The window is built anew, then reused.
    for (int i = 0; i < 2; ++i) {
        delegate.showDashboardWithActivationToken(QStringLiteral("7f3a9c0e"));
        QVERIFY(delegate.dashboardWindow()->isVisible());
        QVERIFY(!qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }
    delegate.showDashboardWithActivationToken({});
    QCOMPARE(tokens, (QList<QByteArray>{QByteArray(), seen, seen, QByteArray()}));
}

void TestAppDelegate::closingWithoutTrayQuits()
{
    FakeServices fakes;
    AppDelegate::Options options = fakes.options();
    options.trayAvailable = [] { return false; };
    AppDelegate delegate(std::move(options));
    delegate.applicationDidFinishLaunching();
    settle(delegate.state());

    QTimer::singleShot(0, delegate.dashboardWindow(), [&] { delegate.dashboardWindow()->close(); });
    QCOMPARE(WaitLimits::execUntilQuit(), 0);
    QVERIFY(delegate.hasStopped());
    QVERIFY(!delegate.scheduler().isRunning());
}

void TestAppDelegate::quittingFromThePopoverRunsTheStopSequence()
{
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    settle(delegate.state());
    delegate.togglePopover();
    QVERIFY(delegate.popover()->isVisible());

    QTimer::singleShot(0, delegate.popover(),
                       [&] { QTest::mouseClick(delegate.popover()->content()->quitButton(), Qt::LeftButton); });
    QCOMPARE(QCoreApplication::exec(), 0);

    QVERIFY(!delegate.popover()->isVisible());
    QVERIFY(delegate.hasStopped());
    QVERIFY(!delegate.scheduler().isRunning());
    QVERIFY(!delegate.scheduler().currentInterval());
    QVERIFY(!delegate.menuBarRotationTimer());

    // The observers are gone: neither a theme switch nor a model change reaches the delegate.
    QStringList titles;
    delegate.statusTitleSink = [&](const QString &t) { titles << t; };
    Settings::instance().setValue(sportKey, true);
    delegate.state().publishCodexQuota(quotaWith(50));
    QCoreApplication::processEvents();
    QVERIFY(!delegate.scheduler().isRunning());
    QVERIFY(titles.isEmpty());
}

TAMBREL_TEST_MAIN(TestAppDelegate, QApplication)
#include "tst_appdelegate.moc"
