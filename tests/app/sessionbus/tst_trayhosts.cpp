#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusItem.h"
#include "app/StatusNotifierItem.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// A StatusNotifier watcher as panels run one: it takes registrations and says
// that a host shows them. It lives on a connection of its own, as a panel does.
class FakeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FakeWatcher(const QString &connection)
        : m_name(connection), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection))
    {
    }
    ~FakeWatcher() override
    {
        disappear();
        QDBusConnection::disconnectFromBus(m_name);
    }

    QStringList registered;

    void appear();
    void disappear()
    {
        m_bus.unregisterService(StatusNotifierItem::watcherService);
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    QString m_name;
    QDBusConnection m_bus;
};

class FakeWatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    explicit FakeWatcherAdaptor(FakeWatcher *watcher) : QDBusAbstractAdaptor(watcher), m_watcher(watcher) {}
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_watcher->registered; }

public slots:
    void RegisterStatusNotifierItem(const QString &service) { m_watcher->registered << service; }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    FakeWatcher *m_watcher;
};

void FakeWatcher::appear()
{
    if (!findChild<FakeWatcherAdaptor *>())
        new FakeWatcherAdaptor(this);
    QVERIFY(m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAdaptors));
    QVERIFY(m_bus.registerService(StatusNotifierItem::watcherService));
}

// The desktop portal's Settings interface, with the appearance's colour scheme.
class FakePortal : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(QObject *object) : QDBusAbstractAdaptor(object) {}
    uint scheme = 0;

    void change(uint value)
    {
        scheme = value;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(value));
    }

public slots:
    // Answered inside a second variant, as portals of the first version do.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

// The host's side of the bus: a connection of its own that calls the item the way
// a panel does. Calls wait with the event loop running, since the item answers
// from this same thread.
struct Host
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));

    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return bus.call(m, QDBus::BlockWithGui, 10000);
    }
    QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
};

// The item's change signals as a host receives them.
class Told : public QObject
{
    Q_OBJECT
public:
    int icons = 0;
    int toolTips = 0;
public slots:
    void icon() { ++icons; }
    void toolTip() { ++toolTips; }
};

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A delegate whose "is there a tray" is the real one: the item's hosts.
AppDelegate::Options trayOptions(const FakeServices &fakes)
{
    AppDelegate::Options options = fakes.options();
    options.trayAvailable = nullptr;
    options.statusItem.xembed = false;
    return options;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestTrayHosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void itemRegistersWheneverAWatcherAppears();
    void hostSeesAndDrivesTheItem();
    void closingQuitsOnlyWithoutAHostThen();
    void iconFollowsThePortalsColourScheme();
};

void TestTrayHosts::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "runs inside dbus-run-session");
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(StatusNotifierItem::watcherService));
}

// A panel that starts after the application, goes away and starts again gets
// the item every time.
void TestTrayHosts::itemRegistersWheneverAWatcherAppears()
{
    FakeServices fakes;
    AppDelegate delegate(trayOptions(fakes));
    delegate.applicationDidFinishLaunching();
    StatusNotifierItem *item = delegate.statusItem()->statusNotifierItem();
    QVERIFY(item);
    QVERIFY(!item->serviceName().isEmpty());
    settle();
    QVERIFY(!delegate.statusItem()->isHosted());

    FakeWatcher watcher(QStringLiteral("watcher"));
    watcher.appear();
    QTRY_COMPARE(watcher.registered, QStringList{item->serviceName()});
    QTRY_VERIFY(delegate.statusItem()->isHosted());

    watcher.disappear();
    QTRY_VERIFY(!delegate.statusItem()->isHosted());

    watcher.registered.clear();
    watcher.appear();
    QTRY_COMPARE(watcher.registered, QStringList{item->serviceName()});
    QTRY_VERIFY(delegate.statusItem()->isHosted());
    watcher.disappear();
}

// What a panel reads from the item and what its clicks do: the title, the
// tooltip with the metric, the pictures at the tray sizes, the Open and Quit
// menu, and Activate toggling the popover.
void TestTrayHosts::hostSeesAndDrivesTheItem()
{
    FakeServices fakes;
    fakes.monitor->set(sampleWith(12.5, 40, 1000, 500, std::nullopt));
    FakeWatcher watcher(QStringLiteral("watcher2"));
    watcher.appear();
    AppDelegate delegate(trayOptions(fakes));
    int activations = 0;
    delegate.appActivationSink = [&] { ++activations; };
    delegate.applicationDidFinishLaunching();
    activations = 0;
    delegate.dashboardWindow()->close();
    QTRY_VERIFY(!delegate.dashboardWindow());
    QTRY_COMPARE(watcher.registered.size(), 1); // a host that was there at start
    const QString service = watcher.registered.first();
    Host host;
    const QString path = StatusNotifierItem::itemPath;

    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Title")).toString(),
             QStringLiteral("Tambrel"));
    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Status")).toString(),
             QStringLiteral("Active"));
    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Category")).toString(),
             QStringLiteral("ApplicationStatus"));

    const QDBusArgument tip = host.property(service, path, itemInterface, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName, title, description;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        tip.beginStructure();
        int w = 0, h = 0;
        QByteArray bytes;
        tip >> w >> h >> bytes;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> description;
    tip.endStructure();
    QCOMPARE(title, QStringLiteral("CPU 13%"));

    const QDBusArgument pixmaps =
        host.property(service, path, itemInterface, QStringLiteral("IconPixmap")).value<QDBusArgument>();
    QList<int> sides;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> w >> h >> bytes;
        pixmaps.endStructure();
        QCOMPARE(w, h);
        QCOMPARE(bytes.size(), w * h * 4);
        QVERIFY(bytes.count('\0') < bytes.size()); // something is drawn
        sides << w;
    }
    pixmaps.endArray();
    QCOMPARE(sides, (QList<int>{22, 24, 32, 48}));

    // The menu: Open and Quit under the root.
    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
             StatusNotifierItem::menuPath);
    const QDBusMessage layout = host.call(service, StatusNotifierItem::menuPath, menuInterface,
                                          QStringLiteral("GetLayout"), {0, -1, QStringList()});
    QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
    const QDBusArgument root = layout.arguments().value(1).value<QDBusArgument>();
    int rootId = -1;
    QVariantMap rootProperties;
    QStringList labels;
    QList<int> ids;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument c = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap props;
        c.beginStructure();
        c >> id >> props;
        c.endStructure();
        ids << id;
        labels << props.value(QStringLiteral("label")).toString();
    }
    root.endArray();
    root.endStructure();
    QCOMPARE(rootId, 0);
    QCOMPARE(labels, (QStringList{QStringLiteral("打开 / Open"), QStringLiteral("退出 / Quit")}));

    // A click on the icon (Activate) toggles the popover.
    MenuBarPopover *popover = delegate.popover();
    QVERIFY(!popover->isVisible());
    QCOMPARE(host.call(service, path, itemInterface, QStringLiteral("Activate"), {10, 10}).type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(activations, 1);
    host.call(service, path, itemInterface, QStringLiteral("Activate"), {10, 10});
    QTRY_VERIFY(!popover->isVisible());

    // Open from the menu shows the dashboard.
    host.call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
              {ids.value(0), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    QTRY_VERIFY(delegate.dashboardWindow());
    QVERIFY(delegate.dashboardWindow()->isVisible());

    // A new figure is told to the host once, a new icon and a new tooltip; the
    // same figure again tells nothing.
    Told told;
    QVERIFY(host.bus.connect(service, path, itemInterface, QStringLiteral("NewIcon"), &told, SLOT(icon())));
    QVERIFY(host.bus.connect(service, path, itemInterface, QStringLiteral("NewToolTip"), &told, SLOT(toolTip())));
    const auto publish = [&](double cpu) {
        fakes.monitor->set(sampleWith(cpu, 40, 1000, 500, std::nullopt));
        delegate.refreshTick();
        delegate.state().waitForQueue();
        settle();
        // Whatever the item sent before this answer has arrived.
        host.property(service, path, itemInterface, QStringLiteral("Title"));
    };
    publish(61);
    QCOMPARE(delegate.statusItem()->toolTip(), QStringLiteral("CPU 61%"));
    QTRY_COMPARE(told.icons, 1);
    QTRY_COMPARE(told.toolTips, 1);
    publish(61);
    QCOMPARE(told.icons, 1);
    QCOMPARE(told.toolTips, 1);

    // Without a watcher no host knows the item: nothing is sent.
    watcher.disappear();
    QTRY_VERIFY(!delegate.statusItem()->statusNotifierItem()->isWatcherPresent());
    publish(75);
    QCOMPARE(delegate.statusItem()->toolTip(), QStringLiteral("CPU 75%"));
    QCOMPARE(told.icons, 1);
    QCOMPARE(told.toolTips, 1);
}

// Closing the dashboard ends the application only when no tray shows the item
// at that moment, whatever there was at start.
void TestTrayHosts::closingQuitsOnlyWithoutAHostThen()
{
    FakeServices fakes;
    AppDelegate delegate(trayOptions(fakes));
    delegate.applicationDidFinishLaunching();

    // A panel came after the application: closing keeps it running.
    FakeWatcher watcher(QStringLiteral("watcher3"));
    watcher.appear();
    QTRY_VERIFY(delegate.statusItem()->isHosted());
    delegate.dashboardWindow()->close();
    QTRY_VERIFY(!delegate.dashboardWindow());
    settle();
    QVERIFY(!delegate.hasStopped());

    // The panel is gone: closing now ends it.
    watcher.disappear();
    QTRY_VERIFY(!delegate.statusItem()->isHosted());
    delegate.showDashboard();
    QTimer::singleShot(0, delegate.dashboardWindow(), [&] { delegate.dashboardWindow()->close(); });
    QCOMPARE(WaitLimits::execUntilQuit(), 0);
    QVERIFY(delegate.hasStopped());
}

// Nothing tells: light text. A portal that starts later and prefers light gets
// dark text; its change to dark turns the text light again.
void TestTrayHosts::iconFollowsThePortalsColourScheme()
{
    FakeServices fakes;
    fakes.monitor->set(sampleWith(50, 40, 1000, 500, std::nullopt));
    AppDelegate delegate(trayOptions(fakes));
    delegate.applicationDidFinishLaunching();
    settle();
    QCOMPARE(delegate.statusItem()->panelLabelColor(), std::optional<QColor>());
    // The icon as the tray gets it, against a fresh drawing in the given label colour.
    const auto drawnFor = [&](std::optional<QColor> label) {
        const MenuBarStatusSnapshot snapshot =
            AppDelegate::makeMenuBarStatusSnapshot(delegate.state(), delegate.menuBarMetricIndex());
        const QImage shown =
            delegate.statusItem()->icon().pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage expected = MenuBarStatusProgressView::trayImage(snapshot, 48, TrayInk::forPanelLabel(label))
                                    .convertToFormat(QImage::Format_ARGB32);
        return shown == expected;
    };
    QVERIFY(drawnFor(std::nullopt));

    const QString name = QStringLiteral("portal");
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    QObject portalObject;
    auto *portal = new FakePortal(&portalObject);
    portal->scheme = 2;
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portalObject,
                               QDBusConnection::ExportAdaptors));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    QTRY_COMPARE(delegate.statusItem()->panelLabelColor().value_or(Qt::red).lightness(), 0);
    QVERIFY(drawnFor(delegate.statusItem()->panelLabelColor()));
    QVERIFY(!drawnFor(std::nullopt));

    portal->change(1);
    QTRY_COMPARE(delegate.statusItem()->panelLabelColor().value_or(Qt::red).lightness(), 255);
    QVERIFY(drawnFor(delegate.statusItem()->panelLabelColor()));

    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QTRY_COMPARE(delegate.statusItem()->panelLabelColor(), std::optional<QColor>());
    QVERIFY(drawnFor(std::nullopt));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(name);
}

TAMBREL_TEST_MAIN(TestTrayHosts, QApplication)
#include "tst_trayhosts.moc"
