// A screen reader reading the whole shell as it starts, refreshes, switches
// windows and rebuilds: the tray popover, the dashboard window with its real
// content, tooltips, theme flips, page changes, and the window closed and
// opened again. The platform bridge is stood in for by an update handler that
// reads every event as the AT-SPI bridge does, and by an application event
// filter that, like the bridge, looks up the window named by every window
// activation and deactivation. Meant to run under AddressSanitizer as well.
//
// Besides not crashing, the accessibility cache must never keep an interface
// for an object that is gone: an interface made for a widget while it is being
// destroyed (after its destroyed() signal) stays in the cache under the freed
// address, and the next widget allocated there is handed that dead interface.

#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "dashboard/DashboardView.h"
#include "system/Settings.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

namespace {

// Every interface the reader was handed, by id, with the object it was made for.
struct Seen
{
    QPointer<QObject> object;
    QString className;
};
QHash<QAccessible::Id, Seen> seen;
int eventsRead = 0;
int windowEvents = 0;

void remember(QAccessibleInterface *iface)
{
    if (!iface || !iface->isValid() || !iface->object())
        return;
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    QObject *object = iface->object();
    const auto known = seen.constFind(id);
    if (known == seen.constEnd() || known->object != object)
        seen.insert(id, {object, QString::fromLatin1(object->metaObject()->className())});
}

void readNode(QAccessibleInterface *iface)
{
    if (!iface || !iface->isValid())
        return;
    remember(iface);
    iface->text(QAccessible::Name);
    iface->text(QAccessible::Description);
    iface->role();
    iface->state();
    iface->rect();
    iface->relations();
    if (QAccessibleInterface *parent = iface->parent()) {
        parent->indexOfChild(iface);
        parent->childCount();
    }
}

// What the AT-SPI bridge does with an event.
void readEvent(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface || !iface->isValid())
        return;
    ++eventsRead;
    readNode(iface);
}

// What the AT-SPI bridge does with a window that is activated or deactivated:
// it looks up the window's interface for the window event it sends.
class WindowEventReader : public QObject
{
public:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
            && event->spontaneous()) {
            ++windowEvents;
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(target)) {
                remember(iface);
                if (iface->isValid())
                    iface->text(QAccessible::Name);
            }
        }
        return false;
    }
};

// A client that walks the application's tree again and again.
int walk(QAccessibleInterface *node, int depth)
{
    if (!node || !node->isValid() || depth > 60)
        return 0;
    readNode(node);
    int nodes = 1;
    const int n = node->childCount();
    for (int i = 0; i < n; ++i)
        nodes += walk(node->child(i), depth + 1);
    return nodes;
}

int walkEverything()
{
    int nodes = walk(QAccessible::queryAccessibleInterface(qApp), 0);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            nodes += walk(QAccessible::queryAccessibleInterface(w), 0);
    return nodes;
}

// The interfaces still in the cache for objects that are gone.
QStringList staleInterfaces()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList stale;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it->object)
            continue;
        QAccessibleInterface *iface = QAccessible::accessibleInterface(it.key());
        // (An id the cache gave again to a live object's interface is not stale.)
        if (iface && !iface->object())
            stale << it->className + QLatin1Char(' ') + QString::number(it.key());
    }
    stale.removeDuplicates();
    return stale;
}

void settle(AppState &state)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        state.waitForQueue();
        QCoreApplication::processEvents();
    }
}

DashboardView *dashboardOf(AppDelegate &delegate)
{
    return delegate.dashboardWindow() ? qobject_cast<DashboardView *>(delegate.dashboardWindow()->content()) : nullptr;
}

} // namespace

class TestShellAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Under X with an accessibility bus (the end-to-end script runs this test
        // so) the platform bridge itself reads the events and the windows.
        if (!qEnvironmentVariableIsSet("TAMBREL_TEST_PLATFORM_ACCESSIBILITY")) {
            QAccessible::installUpdateHandler(readEvent);
            qApp->installEventFilter(&m_windowEvents);
        }
        QAccessible::setActive(true);
    }

    void init()
    {
        seen.clear();
        Settings::instance().remove(AppDelegate::sportThemeKey);
    }

    // The delegate deletes the window at quit while it is the active one:
    // deleting it deactivates it, and the reader looks the window up then.
    // A card reads as it shows: its value ("Not reported" for an absent
    // figure, not an empty bar's "0%"), and its bar by what it measures and
    // that value.
    void popoverCardsReadWhatTheyShow_data()
    {
        QTest::addColumn<std::optional<double>>("cpu");
        QTest::addColumn<std::optional<double>>("codex");
        QTest::addColumn<QString>("cpuShown");
        QTest::addColumn<QString>("codexShown");
        QTest::addRow("nothing reported") << std::optional<double>() << std::optional<double>()
                                          << QStringLiteral("Not reported") << QStringLiteral("Not reported");
        QTest::addRow("figures") << std::optional<double>(150) << std::optional<double>(34.6) << QStringLiteral("150%")
                                 << QStringLiteral("35%");
    }

    void popoverCardsReadWhatTheyShow()
    {
        QFETCH(std::optional<double>, cpu);
        QFETCH(std::optional<double>, codex);
        QFETCH(QString, cpuShown);
        QFETCH(QString, codexShown);
        FakeServices fakes;
        fakes.monitor->set(sampleWith(cpu, 40, 1000, 500, std::nullopt));
        AppState state(fakes.services());
        if (codex)
            state.publishCodexQuota(quotaWith(codex));
        QCOMPARE(state.system().cpuUsage, cpu);
        MenuBarPopoverView view(state, [] {}, {GridColumn{}, GridColumn{}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QList<CockpitMetricCard *> cards = view.cards();
        QCOMPARE(cards.size(), 4);
        const QList<std::pair<CockpitMetricCard *, QString>> expected = {{cards[0], cpuShown}, {cards[3], codexShown}};
        for (const auto &[card, shown] : expected) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(card);
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Description), shown);
            QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(card->bar());
            QVERIFY(bar);
            QCOMPARE(bar->role(), QAccessible::ProgressBar);
            QVERIFY(!bar->state().invisible);
            QCOMPARE(bar->text(QAccessible::Name),
                     card->metric().title + QLatin1Char(' ') + card->metric().subtitle + QStringLiteral(": ") + shown);
            QVERIFY(bar->valueInterface());
            QCOMPARE(bar->valueInterface()->currentValue().toDouble() / 1000, card->metric().progress);
        }
    }

    void quittingWithTheDashboardActiveLeavesNoInterfaceBehind()
    {
        FakeServices fakes;
        AppDelegate::Options options = fakes.options();
        options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
            return new DashboardView(state, parent);
        };
        auto delegate = std::make_unique<AppDelegate>(options);
        delegate->applicationDidFinishLaunching();
        settle(delegate->state());
        QVERIFY(QTest::qWaitForWindowActive(delegate->dashboardWindow()));
        walkEverything();
        delegate.reset();
        walkEverything();
        QCOMPARE(staleInterfaces(), QStringList());
    }

    void readingTheShellThroughStartUpAndItsChanges()
    {
        FakeServices fakes;
        fakes.monitor->set(sampleWith(12.5, 40, 1000, 500, std::nullopt));
        AppDelegate::Options options = fakes.options();
        options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
            return new DashboardView(state, parent);
        };
        AppDelegate delegate(options);

        int nodes = 0;
        QTimer walking;
        QObject::connect(&walking, &QTimer::timeout, [&] { nodes = std::max(nodes, walkEverything()); });
        walking.start(0);
        delegate.applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.dashboardWindow()));
        settle(delegate.state());

        for (int round = 0; round < 3; ++round) {
            // The popover takes the activation and gives it back.
            delegate.togglePopover();
            QVERIFY(delegate.popover()->isVisible());
            QTest::qWait(20);
            fakes.monitor->set(sampleWith(20.0 + round, 41, 1000, 480, 70));
            delegate.refreshTick();
            settle(delegate.state());
            delegate.togglePopover();
            delegate.showDashboard();
            QTest::qWait(20);

            DashboardView *view = dashboardOf(delegate);
            QVERIFY(view);
            // A tooltip over the theme switcher, then theme flips and page changes.
            if (QWidget *switcher = view->findChild<QWidget *>(QStringLiteral("themeSwitcher")))
                QToolTip::showText(switcher->mapToGlobal(QPoint(4, 4)), switcher->toolTip(), switcher);
            QTest::qWait(20);
            view->setSportThemeEnabled(round % 2 == 0);
            QTest::qWait(20);
            delegate.refreshTick();
            settle(delegate.state());
            for (DashboardPage page : {DashboardPage::community, DashboardPage::cockpit, DashboardPage::poker,
                                       DashboardPage::shuihuCards, DashboardPage::cockpit}) {
                view->selectPage(page);
                QTest::qWait(10);
            }
            QToolTip::hideText();

            // The window is closed and opened again, as a second start does.
            delegate.dashboardWindow()->close();
            QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
            QTest::qWait(10);
            delegate.showDashboard();
            QVERIFY(QTest::qWaitForWindowExposed(delegate.dashboardWindow()));
            QTest::qWait(20);
        }
        walking.stop();
        QVERIFY2(nodes > 100, qPrintable(QString::number(nodes)));
        QVERIFY(windowEvents > 0 || qEnvironmentVariableIsSet("TAMBREL_TEST_PLATFORM_ACCESSIBILITY"));
        QCOMPARE(staleInterfaces(), QStringList());
        qInfo("accessibility active %d, %d events, %d window events, %d nodes at most", QAccessible::isActive(),
              eventsRead, windowEvents, nodes);
    }

private:
    WindowEventReader m_windowEvents;
};

TAMBREL_TEST_MAIN(TestShellAccessibility, QApplication)
#include "tst_shellaccessibility.moc"
