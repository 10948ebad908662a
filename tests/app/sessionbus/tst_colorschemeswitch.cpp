#include "PortalProcess.h"
#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusItem.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

bool darkColor(const QColor &c)
{
    return c.lightness() < 128;
}

} // namespace

class TestColorSchemeSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popoverAndTrayTextFollowASwitch();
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

    // Dark: light text in the tray and a dark popover with light texts; light:
    // the other way round. The icon the tray gets is the one drawn in that ink.
    const auto looks = [&](bool dark) {
        const std::optional<QColor> label = delegate.statusItem()->panelLabelColor();
        if (!label || darkColor(*label) == dark)
            return false;
        const MenuBarStatusSnapshot snapshot =
            AppDelegate::makeMenuBarStatusSnapshot(delegate.state(), delegate.menuBarMetricIndex());
        const QImage shown =
            delegate.statusItem()->icon().pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage expected = MenuBarStatusProgressView::trayImage(snapshot, 48, TrayInk::forPanelLabel(label))
                                    .convertToFormat(QImage::Format_ARGB32);
        if (shown != expected)
            return false;
        const QImage picture = popover->grab().toImage();
        return darkColor(picture.pixelColor(picture.width() / 2, 4)) == dark
            && darkColor(popover->palette().color(QPalette::Window)) == dark
            && darkColor(popover->palette().color(QPalette::WindowText)) != dark;
    };
    QVERIFY(QTest::qWaitFor([&] { return looks(true); }, WaitLimits::hangMilliseconds));

    // The switches come while the popover is open, as a user flips the desktop's setting.
    delegate.togglePopover();
    QVERIFY(QTest::qWaitForWindowExposed(popover));
    QVERIFY(portal.change(2));
    QVERIFY(QTest::qWaitFor([&] { return looks(false); }, WaitLimits::hangMilliseconds));

    QVERIFY(portal.change(1));
    QVERIFY(QTest::qWaitFor([&] { return looks(true); }, WaitLimits::hangMilliseconds));
}

TAMBREL_TEST_MAIN(TestColorSchemeSwitch, QApplication)
#include "tst_colorschemeswitch.moc"
