/*
 * Table-driven tests of two value parsers: one turns an XEmbed tray's colour list into an optional
 * foreground colour, and the other turns the portal's colour-scheme value into a Scheme. Each
 * _data function adds rows of input and expected result, and the matching test fetches one row and
 * compares the parser's output with it.
 */
#include "TestHome.h"

#include "desktop/DesktopColorScheme.h"
#include "desktop/XEmbedTray.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QTest>

// What panels tell about their colours: an XEmbed tray's _NET_SYSTEM_TRAY_COLORS
// and the desktop portal's colour-scheme setting, read from their values.
class TestPanelAppearance : public QObject
{
    Q_OBJECT

private slots:
    void trayColors_data();
    void trayColors();
    void portalColorScheme_data();
    void portalColorScheme();
};

void TestPanelAppearance::trayColors_data()
{
    QTest::addColumn<QList<quint32>>("values");
    QTest::addColumn<std::optional<QColor>>("foreground");
    // Nine trailing values; with the three leading foreground values a valid list has twelve
    // entries, and only the first three set the expected colour.
    const QList<quint32> rest = {0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    QTest::addRow("white on a dark panel")
        << (QList<quint32>{0xffff, 0xffff, 0xffff} + rest) << std::optional<QColor>(QColor(255, 255, 255));
    // Channels are 16-bit, so 0x3333 scales to the 8-bit 0x33 and 0xffff to 255.
    QTest::addRow("dark grey") << (QList<quint32>{0x3333, 0x3333, 0x3333} + rest)
                               << std::optional<QColor>(QColor(0x33, 0x33, 0x33));
    QTest::addRow("16-bit channels") << (QList<quint32>{0x8080, 0x4000, 0xff00} + rest)
                                     << std::optional<QColor>(QColor::fromRgba64(0x8080, 0x4000, 0xff00));
    // Lists of 0, 3 and 13 entries, and a channel above 0xffff, each yield no colour.
    QTest::addRow("empty") << QList<quint32>{} << std::optional<QColor>();
    QTest::addRow("too short") << QList<quint32>{0xffff, 0xffff, 0xffff} << std::optional<QColor>();
    QTest::addRow("too long") << (QList<quint32>{0, 0, 0} + rest + QList<quint32>{0}) << std::optional<QColor>();
    QTest::addRow("out of range") << (QList<quint32>{0x10000, 0, 0} + rest) << std::optional<QColor>();
}

void TestPanelAppearance::trayColors()
{
    QFETCH(QList<quint32>, values);
    QFETCH(std::optional<QColor>, foreground);
    QCOMPARE(XEmbedTray::parseColors(values), foreground);
}

void TestPanelAppearance::portalColorScheme_data()
{
    using Scheme = DesktopColorScheme::Scheme;
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Scheme>("scheme");
    const auto wrapped = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    // The unsigned values 1, 2 and 0 map to dark, light and no preference.
    QTest::addRow("dark") << QVariant(1u) << Scheme::PreferDark;
    QTest::addRow("light") << QVariant(2u) << Scheme::PreferLight;
    QTest::addRow("no preference") << QVariant(0u) << Scheme::NoPreference;
    // The value may arrive wrapped in QDBusVariant, once or nested twice, and is unwrapped to the
    // same result.
    QTest::addRow("in a variant") << wrapped(1u) << Scheme::PreferDark;
    QTest::addRow("in two variants") << wrapped(wrapped(2u)) << Scheme::PreferLight;
    // An unknown number, a signed int, a text and an invalid QVariant all fall back to
    // NoPreference.
    QTest::addRow("unknown value") << QVariant(7u) << Scheme::NoPreference;
    QTest::addRow("signed") << QVariant(1) << Scheme::NoPreference;
    QTest::addRow("text") << QVariant(QStringLiteral("prefer-dark")) << Scheme::NoPreference;
    QTest::addRow("nothing") << QVariant() << Scheme::NoPreference;
}

void TestPanelAppearance::portalColorScheme()
{
    QFETCH(QVariant, value);
    QFETCH(DesktopColorScheme::Scheme, scheme);
    QCOMPARE(DesktopColorScheme::fromPortalValue(value), scheme);
}

TAMBREL_TEST_MAIN(TestPanelAppearance, QCoreApplication)
#include "tst_panelappearance.moc"
