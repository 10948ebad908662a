#include "ShellFakes.h"
#include "TestHome.h"

#include "app/MenuBarPopoverView.h"
#include "desktop/DesktopColorScheme.h"
#include "ui/SystemColors.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

bool darkColor(const QColor &c)
{
    return c.lightness() < 128;
}

} // namespace

// The popover's rows as laid out on screen: the gaps between the drawings and
// the texts beside them; and its colours, which follow the desktop's light or
// dark preference.
class TestPopoverLayout : public QObject
{
    Q_OBJECT

private slots:
    void headerKeepsItsSpacing()
    {
        FakeServices fakes;
        fakes.monitor->set(sampleWith(42, 50, 1000, 500, 80));
        AppState state(fakes.services());
        MenuBarPopoverView view(state, [] {}, {GridColumn{}, GridColumn{}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const auto label = [&](const char *text) -> QLabel * {
            for (QLabel *l : view.findChildren<QLabel *>())
                if (l->text() == QString::fromUtf8(text))
                    return l;
            return nullptr;
        };
        QLabel *name = label("岚舟"), *english = label("Tambrel"), *running = label("运行中");
        QVERIFY(name && english && running);

        // The icon tile is 32 x 32 at the row's start; the names begin 10 points after it.
        QWidget *header = name->parentWidget();
        QCOMPARE(name->x(), 32 + 10);
        auto *tile = header->findChild<QWidget *>(QStringLiteral("iconTile"));
        QVERIFY(tile);
        QCOMPARE(tile->geometry(), QRect(0, (header->height() - 32) / 2, 32, 32));
        QCOMPARE(english->x(), 32 + 10);
        QCOMPARE(english->y() - name->geometry().bottom() - 1, 2);

        // The badge: 8 and 5 of padding, the 7 x 7 dot 5 points before "运行中".
        QWidget *badge = running->parentWidget();
        QVERIFY(badge != header);
        auto *dot = badge->findChild<QWidget *>(QStringLiteral("runningDot"));
        QVERIFY(dot);
        QCOMPARE(dot->size(), QSize(7, 7));
        QCOMPARE(dot->x(), 8);
        QCOMPARE(running->x(), 8 + 7 + 5);
        QCOMPARE(running->y(), 5);
        QCOMPARE(badge->width(), running->geometry().right() + 1 + 8);
        QCOMPARE(badge->height(), running->height() + 10);
        QCOMPARE(badge->geometry().right(), header->width() - 1); // after the flexible space

        // A card's bar lies 7 points below its first row.
        CockpitMetricCard *card = view.cards().first();
        auto *value = card->findChild<QWidget *>(QStringLiteral("value"));
        QLabel *subtitle = nullptr;
        for (QLabel *l : card->findChildren<QLabel *>())
            if (l->text() == QStringLiteral("处理器"))
                subtitle = l;
        QVERIFY(value && subtitle);
        const int rowBottom = std::max(subtitle->geometry().bottom(), value->geometry().bottom()) + 1;
        QCOMPARE(int(card->barRect().top()) - rowBottom, 7);
    }

    // Under the light platform theme of the tests, a desktop that prefers dark
    // gets a dark popover with light texts, and it changes with the preference:
    // back to light, and to the theme's palette when the desktop states none.
    void followsTheDesktopColorScheme()
    {
        using Scheme = DesktopColorScheme::Scheme;
        QVERIFY(!darkColor(QGuiApplication::palette().color(QPalette::Window)));
        FakeServices fakes;
        fakes.monitor->set(sampleWith(42, 50, 1000, 500, 80));
        AppState state(fakes.services());
        // No portal on this bus: the preference is set as the portal would tell it.
        DesktopColorScheme scheme(QDBusConnection(QStringLiteral("no bus")));
        MenuBarPopover popover(new MenuBarPopoverView(state, [] {}, {GridColumn{}, GridColumn{}}));
        popover.followColorScheme(&scheme);
        popover.showRelativeTo({});
        QVERIFY(QTest::qWaitForWindowExposed(&popover));

        QLabel *english = nullptr;
        for (QLabel *l : popover.findChildren<QLabel *>())
            if (l->text() == QStringLiteral("Tambrel"))
                english = l;
        QVERIFY(english);
        auto *cpuValue = popover.content()->cards().first()->findChild<QWidget *>(QStringLiteral("value"));
        QVERIFY(cpuValue);
        const auto looksDark = [&](bool dark) {
            const QImage picture = popover.grab().toImage();
            // The popover's own fill, above its content, and a card's value on its card.
            const QColor fill = picture.pixelColor(150, 4);
            const QImage value = cpuValue->grab().toImage();
            int lightest = 0, darkest = 255;
            for (int y = 0; y < value.height(); ++y)
                for (int x = 0; x < value.width(); ++x) {
                    const QColor c = value.pixelColor(x, y);
                    if (c.alpha() < 200)
                        continue;
                    lightest = std::max(lightest, c.lightness());
                    darkest = std::min(darkest, c.lightness());
                }
            // Light text on a dark ground, or dark text on a light one.
            const bool textShows = dark ? lightest > 200 : darkest < 60;
            return darkColor(fill) == dark && darkColor(english->palette().color(QPalette::WindowText)) != dark
                && textShows && darkColor(popover.content()->quitButton()->palette().color(QPalette::Button)) == dark;
        };
        QVERIFY(looksDark(false));
        scheme.setSchemeForTest(Scheme::PreferDark);
        QVERIFY(looksDark(true));
        // The cards' tints are the dark appearance's.
        QCOMPARE(popover.content()->cards().first()->metric().tint, SystemColors::dark().blue);
        scheme.setSchemeForTest(Scheme::PreferLight);
        QVERIFY(looksDark(false));
        scheme.setSchemeForTest(Scheme::PreferDark);
        QVERIFY(looksDark(true));
        scheme.setSchemeForTest(Scheme::NoPreference);
        QVERIFY(looksDark(false));
        QCOMPARE(popover.content()->cards().first()->metric().tint, SystemColors::light().blue);
    }
};

TAMBREL_TEST_MAIN(TestPopoverLayout, QApplication)
#include "tst_popoverlayout.moc"
