#include "PortalProcess.h"
#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusItem.h"
#include "app/StatusNotifierItem.h"
#include "system/Settings.h"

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
#include <QtEndian>

#include <sys/prctl.h>

namespace {

// A StatusNotifier watcher as panels run one: it takes registrations and says
// that a host shows them. It lives on a connection of its own, as a panel does.
class FakeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FakeWatcher(const QString &connection)
        : m_name(connection), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection))
    {}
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
    QList<QStringList> labels; // label and guide of each XAyatanaNewLabel
public slots:
    void icon() { ++icons; }
    void toolTip() { ++toolTips; }
    void label(const QString &label, const QString &guide) { labels << QStringList{label, guide}; }
};

// IconPixmap as a host decodes it: ARGB32 in network byte order.
QList<QImage> picturesOf(const QVariant &property)
{
    const QDBusArgument arg = property.value<QDBusArgument>();
    QList<QImage> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        QImage image(w, h, QImage::Format_ARGB32);
        if (bytes.size() == qsizetype(w) * h * 4)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.setPixel(x, y, qFromBigEndian<quint32>(bytes.constData() + (qsizetype(y) * w + x) * 4));
        out << image;
    }
    arg.endArray();
    return out;
}

QList<int> sidesOf(const QList<QImage> &pictures)
{
    QList<int> sides;
    for (const QImage &p : pictures)
        sides << (p.width() == p.height() ? p.width() : -1);
    return sides;
}

// The name this process goes by in /proc/<pid>/comm, as a watcher's owner is
// seen; set back when the test ends.
class ProcessName
{
public:
    explicit ProcessName(const char *name)
    {
        prctl(PR_GET_NAME, m_saved);
        prctl(PR_SET_NAME, name);
    }
    ~ProcessName() { prctl(PR_SET_NAME, m_saved); }
    void set(const char *name) { prctl(PR_SET_NAME, name); }

private:
    char m_saved[17] = {};
};

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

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
    void labelAndPictureFollowTheHost();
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
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    StatusNotifierItem *item = delegate.statusItem()->statusNotifierItem();
    QVERIFY(item);
    QVERIFY(!item->serviceName().isEmpty());
    settle();
    QVERIFY(!delegate.statusItem()->isHosted());

    FakeWatcher watcher(QStringLiteral("watcher"));
    watcher.appear();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registered, QStringList{item->serviceName()}, WaitLimits::hangMilliseconds);
    QTRY_VERIFY_WITH_TIMEOUT(delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);

    watcher.disappear();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);

    watcher.registered.clear();
    watcher.appear();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registered, QStringList{item->serviceName()}, WaitLimits::hangMilliseconds);
    QTRY_VERIFY_WITH_TIMEOUT(delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);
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
    AppDelegate delegate(fakes.trayOptions());
    int activations = 0;
    delegate.appActivationSink = [&] { ++activations; };
    delegate.applicationDidFinishLaunching();
    activations = 0;
    delegate.dashboardWindow()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registered.size(), 1,
                              WaitLimits::hangMilliseconds); // a host that was there at start
    const QString service = watcher.registered.first();
    Host host;
    const QString path = StatusNotifierItem::itemPath;

    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Title")).toString(),
             QStringLiteral("Tambrel"));
    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Status")).toString(),
             QStringLiteral("Active"));
    QCOMPARE(host.property(service, path, itemInterface, QStringLiteral("Category")).toString(),
             QStringLiteral("ApplicationStatus"));

    const QDBusArgument tip =
        host.property(service, path, itemInterface, QStringLiteral("ToolTip")).value<QDBusArgument>();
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
    QTRY_VERIFY_WITH_TIMEOUT(popover->isVisible(), WaitLimits::hangMilliseconds);
    QCOMPARE(activations, 1);
    host.call(service, path, itemInterface, QStringLiteral("Activate"), {10, 10});
    QTRY_VERIFY_WITH_TIMEOUT(!popover->isVisible(), WaitLimits::hangMilliseconds);

    // Open from the menu shows the dashboard.
    host.call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
              {ids.value(0), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    QTRY_VERIFY_WITH_TIMEOUT(delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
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
    QTRY_COMPARE_WITH_TIMEOUT(told.icons, 1, WaitLimits::hangMilliseconds);
    QTRY_COMPARE_WITH_TIMEOUT(told.toolTips, 1, WaitLimits::hangMilliseconds);
    publish(61);
    QCOMPARE(told.icons, 1);
    QCOMPARE(told.toolTips, 1);

    // Without a watcher no host knows the item: nothing is sent.
    watcher.disappear();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.statusItem()->statusNotifierItem()->isWatcherPresent(),
                             WaitLimits::hangMilliseconds);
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
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();

    // A panel came after the application: closing keeps it running.
    FakeWatcher watcher(QStringLiteral("watcher3"));
    watcher.appear();
    QTRY_VERIFY_WITH_TIMEOUT(delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);
    delegate.dashboardWindow()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.dashboardWindow(), WaitLimits::hangMilliseconds);
    settle();
    QVERIFY(!delegate.hasStopped());

    // The panel is gone: closing now ends it.
    watcher.disappear();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);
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
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    settle();
    QCOMPARE(delegate.statusItem()->panelLabelColor(), std::optional<QColor>());
    // The icon as the tray gets it, against a fresh drawing in the given label colour.
    const auto drawnFor = [&](std::optional<QColor> label) { return trayIconDrawnFor(delegate, label); };
    QVERIFY(drawnFor(std::nullopt));

    PortalProcess portal(2);
    QVERIFY(portal.started);
    QTRY_COMPARE_WITH_TIMEOUT(delegate.statusItem()->panelLabelColor().value_or(Qt::red).lightness(), 0,
                              WaitLimits::hangMilliseconds);
    QVERIFY(drawnFor(delegate.statusItem()->panelLabelColor()));
    QVERIFY(!drawnFor(std::nullopt));

    QVERIFY(portal.change(1));
    QTRY_COMPARE_WITH_TIMEOUT(delegate.statusItem()->panelLabelColor().value_or(Qt::red).lightness(), 255,
                              WaitLimits::hangMilliseconds);
    QVERIFY(drawnFor(delegate.statusItem()->panelLabelColor()));

    QVERIFY(portal.stop());
    QTRY_COMPARE_WITH_TIMEOUT(delegate.statusItem()->panelLabelColor(), std::optional<QColor>(),
                              WaitLimits::hangMilliseconds);
    QVERIFY(drawnFor(std::nullopt));
}

// Every host reads the metric as a text label and as an accessible
// description. Hosts that ignore the label (Plasma here) keep the picture with
// the texts; GNOME's AppIndicator extension, which shows the label beside a
// 16 px icon, gets a small level gauge in the metric's colour instead, and a
// panel that restarts as the other kind gets the other picture.
void TestTrayHosts::labelAndPictureFollowTheHost()
{
    ProcessName processName("plasmashell");
    FakeServices fakes;
    fakes.monitor->set(sampleWith(12.5, 40, 1000, 500, std::nullopt));
    FakeWatcher watcher(QStringLiteral("watcher4"));
    watcher.appear();
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registered.size(), 1, WaitLimits::hangMilliseconds);
    const QString service = watcher.registered.first();
    const QString path = StatusNotifierItem::itemPath;
    Host host;
    const auto property = [&](const char *name) {
        return host.property(service, path, itemInterface, QString::fromLatin1(name));
    };
    settle();
    property("Title"); // the owner's name has been looked up

    QCOMPARE(property("XAyatanaLabel").toString(), QStringLiteral("CPU 13%"));
    QCOMPARE(property("IconAccessibleDesc").toString(), QStringLiteral("CPU 13%"));
    QVERIFY(property("AttentionAccessibleDesc").isValid());
    const QString guide = property("XAyatanaLabelGuide").toString();
    QVERIFY2(guide.size() >= QStringLiteral("CPU 13%").size(), qPrintable(guide));

    const MenuBarStatusSnapshot cpu = AppDelegate::makeMenuBarStatusSnapshot(delegate.state(), 0);
    const TrayInk ink = TrayInk::forPanelLabel(std::nullopt);
    const auto isTextPicture = [&](const QList<QImage> &pictures) {
        if (sidesOf(pictures) != MenuBarStatusProgressView::traySizes)
            return false;
        for (const QImage &p : pictures)
            if (p != MenuBarStatusProgressView::trayImage(cpu, p.width(), ink).convertToFormat(QImage::Format_ARGB32))
                return false;
        return true;
    };
    QVERIFY(isTextPicture(picturesOf(property("IconPixmap"))));

    Told told;
    QVERIFY(host.bus.connect(service, path, itemInterface, QStringLiteral("NewIcon"), &told, SLOT(icon())));
    QVERIFY(host.bus.connect(service, path, itemInterface, QStringLiteral("XAyatanaNewLabel"), &told,
                             SLOT(label(QString, QString))));

    // The panel restarts as GNOME Shell's.
    watcher.disappear();
    QTRY_VERIFY_WITH_TIMEOUT(!delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);
    processName.set("gnome-shell");
    watcher.registered.clear();
    watcher.appear();
    QTRY_VERIFY_WITH_TIMEOUT(delegate.statusItem()->isHosted(), WaitLimits::hangMilliseconds);
    QTRY_COMPARE_WITH_TIMEOUT(told.icons, 1, WaitLimits::hangMilliseconds);
    const QList<QImage> gauge = picturesOf(property("IconPixmap"));
    QVERIFY(!gauge.isEmpty());
    QVERIFY(sidesOf(gauge).contains(16));
    QVERIFY(!sidesOf(gauge).contains(-1));
    QVERIFY(!isTextPicture(gauge));
    // Drawn in the metric's colour, at every size.
    for (const QImage &p : gauge) {
        int filled = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                filled += QColor::fromRgba(p.pixel(x, y)) == cpu.color;
        QVERIFY2(filled > 0, qPrintable(QString::number(p.width())));
    }
    QCOMPARE(property("XAyatanaLabel").toString(), QStringLiteral("CPU 13%"));
    QVERIFY(told.labels.isEmpty());

    // The label follows the figure and the rotation, told once for each new
    // text with a guide that holds every text shown; the same figure tells nothing.
    const auto publish = [&](double value) {
        fakes.monitor->set(sampleWith(value, 40, 1000, 500, std::nullopt));
        delegate.refreshTick();
        delegate.state().waitForQueue();
        settle();
        property("Title");
    };
    publish(61);
    QTRY_COMPARE_WITH_TIMEOUT(told.labels.size(), 1, WaitLimits::hangMilliseconds);
    QCOMPARE(told.labels.last().first(), QStringLiteral("CPU 61%"));
    publish(61);
    QCOMPARE(told.labels.size(), 1);
    QStringList shown{QStringLiteral("CPU 61%")};
    for (int i = 1; i < 5; ++i) {
        delegate.menuBarRotationTimerFired();
        settle();
        property("Title");
        QTRY_COMPARE_WITH_TIMEOUT(told.labels.size(), i + 1, WaitLimits::hangMilliseconds);
        shown << told.labels.last().first();
    }
    QCOMPARE(shown,
             (QStringList{QStringLiteral("CPU 61%"), QStringLiteral("Mem 40%"), QStringLiteral("Disk 50%"),
                          QStringLiteral("Bat Not reported"), QStringLiteral("Cod Not reported")}));
    const QString finalGuide = told.labels.last().last();
    for (const QString &text : shown)
        QVERIFY2(text.size() <= finalGuide.size(), qPrintable(text + QStringLiteral(" / ") + finalGuide));
    QCOMPARE(property("IconAccessibleDesc").toString(), QStringLiteral("Cod Not reported"));
    watcher.disappear();
}

TAMBREL_TEST_MAIN(TestTrayHosts, QApplication)
#include "tst_trayhosts.moc"
