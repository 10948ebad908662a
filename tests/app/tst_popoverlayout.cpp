#include "ShellFakes.h"
#include "TestHome.h"

#include "app/MenuBarPopoverView.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

// The popover's rows as laid out on screen: the gaps between the drawings and
// the texts beside them.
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
};

TAMBREL_TEST_MAIN(TestPopoverLayout, QApplication)
#include "tst_popoverlayout.moc"
