#include "PortalProcess.h"
#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusItem.h"
#include "desktop/DesktopColorScheme.h"
#include "ui/SystemColors.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

bool darkColor(const QColor &c)
{
    return c.lightness() < 128;
}

// Whether the application has every signal the portal sent before now: a
// call's answer comes after them on the same connection, and they are
// delivered before it returns to the event loop.
bool caughtUpWithPortal()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, WaitLimits::hangMilliseconds);
    QCoreApplication::processEvents();
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Dark: light text in the tray and a dark popover with light texts; light: the
// other way round. The icon the tray gets is the one drawn in that ink.
bool looks(AppDelegate &delegate, bool dark)
{
    const std::optional<QColor> label = delegate.statusItem()->panelLabelColor();
    if (!label || darkColor(*label) == dark)
        return false;
    if (!trayIconDrawnFor(delegate, label))
        return false;
    MenuBarPopover *popover = delegate.popover();
    const QImage picture = popover->grab().toImage();
    return darkColor(picture.pixelColor(picture.width() / 2, 4)) == dark
        && darkColor(popover->palette().color(QPalette::Window)) == dark
        && darkColor(popover->palette().color(QPalette::WindowText)) != dark;
}

} // namespace

class TestColorSchemeSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popoverAndTrayTextFollowASwitch();
    void severalBackendsTheRulingOneWins();
    void aLateAnswerToAnOlderReadIsLeft();
};

void TestColorSchemeSwitch::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "runs inside dbus-run-session");
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService));
    QVERIFY(!darkColor(QGuiApplication::palette().color(QPalette::Window))); // the tests' light theme
}

// The desktop switches from dark to light and back while the application runs:
// each time the popover takes the other palette and the tray draws its text in
// the other label colour.
void TestColorSchemeSwitch::popoverAndTrayTextFollowASwitch()
{
    PortalProcess portal(1);
    QVERIFY2(portal.started, "tambrel_fake_portal owns the portal's name");
    FakeServices fakes;
    fakes.monitor->set(sampleWith(50, 40, 1000, 500, std::nullopt));
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    MenuBarPopover *popover = delegate.popover();
    QVERIFY(popover);
    QVERIFY(QTest::qWaitFor([&] { return looks(delegate, true); }, WaitLimits::hangMilliseconds));

    // The switches come while the popover is open, as a user flips the desktop's setting.
    delegate.togglePopover();
    QVERIFY(QTest::qWaitForWindowExposed(popover));
    QVERIFY(portal.change(2));
    QVERIFY(QTest::qWaitFor([&] { return looks(delegate, false); }, WaitLimits::hangMilliseconds));

    QVERIFY(portal.change(1));
    QVERIFY(QTest::qWaitFor([&] { return looks(delegate, true); }, WaitLimits::hangMilliseconds));
}

// KDE's portal runs the kde, gtk and gnome backends and passes on each one's
// change: a switch to dark comes as dark three times, one to light as light
// from KDE, then "none" twice (KDE's GTK settings sync writes GNOME's setting as
// "default"), while its Read answers light. Under KDE's dark Qt palette, light
// → dark → light ends light in the preference, the tray and the popover.
void TestColorSchemeSwitch::severalBackendsTheRulingOneWins()
{
    const QPalette before = QGuiApplication::palette();
    QApplication::setPalette(SystemColors::palette(true)); // Breeze Dark's, as Qt has it under KDE
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

    PortalProcess portal(2);
    QVERIFY2(portal.started, "tambrel_fake_portal owns the portal's name");
    FakeServices fakes;
    fakes.monitor->set(sampleWith(50, 40, 1000, 500, std::nullopt));
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    QVERIFY(delegate.popover());
    DesktopColorScheme *scheme = delegate.statusItem()->colorScheme();
    QVERIFY(scheme);
    using Scheme = DesktopColorScheme::Scheme;
    QVERIFY(QTest::qWaitFor([&] { return scheme->scheme() == Scheme::PreferLight && looks(delegate, false); },
                            WaitLimits::hangMilliseconds));
    delegate.togglePopover();
    QVERIFY(QTest::qWaitForWindowExposed(delegate.popover()));

    QVERIFY(portal.change(QList<uint>{1, 1, 1}));
    QVERIFY(caughtUpWithPortal());
    QVERIFY(QTest::qWaitFor([&] { return scheme->scheme() == Scheme::PreferDark && looks(delegate, true); },
                            WaitLimits::hangMilliseconds));

    QVERIFY(portal.change(QList<uint>{2, 0, 0}));
    QVERIFY(caughtUpWithPortal()); // every one of the three signals is in
    QVERIFY(QTest::qWaitFor([&] { return scheme->scheme() == Scheme::PreferLight && looks(delegate, false); },
                            WaitLimits::hangMilliseconds));
}

// Two switches in a row, dark then light then dark, and the portal answers the
// reads they caused the newest first: the answer to the older read, light, comes
// last and is left. The preference is the newest read's, dark.
void TestColorSchemeSwitch::aLateAnswerToAnOlderReadIsLeft()
{
    PortalProcess portal(1);
    QVERIFY2(portal.started, "tambrel_fake_portal owns the portal's name");
    FakeServices fakes;
    fakes.monitor->set(sampleWith(50, 40, 1000, 500, std::nullopt));
    AppDelegate delegate(fakes.trayOptions());
    delegate.applicationDidFinishLaunching();
    DesktopColorScheme *scheme = delegate.statusItem()->colorScheme();
    QVERIFY(scheme);
    using Scheme = DesktopColorScheme::Scheme;
    QVERIFY(QTest::qWaitFor([&] { return scheme->scheme() == Scheme::PreferDark; }, WaitLimits::hangMilliseconds));
    QSignalSpy changes(scheme, &DesktopColorScheme::changed);

    QVERIFY(portal.hold());
    QVERIFY(portal.change(2));
    QVERIFY(portal.change(1));
    QVERIFY(portal.release(2)); // both reads were asked: dark answered, then light
    QVERIFY(caughtUpWithPortal()); // both answers are in
    QVERIFY(QTest::qWaitFor([&] { return changes.isEmpty() && scheme->scheme() == Scheme::PreferDark; },
                            WaitLimits::hangMilliseconds));
    QVERIFY(looks(delegate, true));
}

TAMBREL_TEST_MAIN(TestColorSchemeSwitch, QApplication)
#include "tst_colorschemeswitch.moc"
