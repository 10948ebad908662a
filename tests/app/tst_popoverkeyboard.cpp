// The popover as a keyboard user meets it, light and dark (the palette a dark
// desktop gives it): each Tab stop shows a focus mark 3:1 apart from the
// button and the popover (the blue Open button too), a click's focus none, nor
// a click on the marked button, and the window, its stops and its controls all
// have names.

#include "ShellFakes.h"
#include "TestHome.h"

#include "app/MenuBarPopoverView.h"
#include "ui/FocusRing.h"
#include "ui/SystemColors.h"

#include "KeyboardWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

class TestPopoverKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QAccessible::setActive(true);
        FocusRing::follow(); // as the application does at its start
    }

    void everyStopShowsAndNamesTheFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void everyStopShowsAndNamesTheFocus()
    {
        QFETCH(bool, dark);
        FakeServices fakes;
        fakes.monitor->set(sampleWith(42, 50, 1000, 500, 80));
        AppState state(fakes.services());
        MenuBarPopover popover(new MenuBarPopoverView(state, [] {}, {GridColumn{}, GridColumn{}}));
        popover.setPalette(SystemColors::palette(dark));
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        popover.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&popover));

        const KeyboardWalk::Walk walk = KeyboardWalk::walk(popover);
        QString faults = walk.faults();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&popover);
        QVERIFY(root);
        if (root->text(QAccessible::Name).isEmpty())
            faults += QStringLiteral("\n  the window has no name");
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        QVERIFY2(walk.faintMarks.isEmpty(),
                 qPrintable(QStringLiteral("a mark below 3:1: ") + walk.faintMarks.join(QStringLiteral(", "))));
        QCOMPARE(walk.stops.size(), 2); // Open, Quit
    }
};

TAMBREL_TEST_MAIN(TestPopoverKeyboard, QApplication)
#include "tst_popoverkeyboard.moc"
