#include "ui/AdaptiveGridLayout.h"
#include "ui/Fonts.h"
#include "ui/ShrinkingLabel.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include <QApplication>
#include <QBoxLayout>
#include <QTest>

namespace {

// Counts the relayouts asked of a widget.
class LayoutRequests : public QObject
{
public:
    explicit LayoutRequests(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::LayoutRequest;
        return false;
    }
};

// A window holding a grid of tiles, each a figure in a box, the way the
// dashboard's header holds its tiles.
struct Grid
{
    QWidget window;
    QWidget *host = new QWidget(&window);
    AdaptiveGridLayout *grid = new AdaptiveGridLayout(100, 10, 10, host);
    QList<QWidget *> tiles;
    QList<ShrinkingLabel *> figures;

    Grid()
    {
        auto *column = new QVBoxLayout(&window);
        column->addWidget(host);
        column->addStretch(1);
        for (int i = 0; i < 4; ++i) {
            auto *tile = new QWidget(host);
            auto *box = new QHBoxLayout(tile);
            auto *figure = new ShrinkingLabel(QStringLiteral("7%"), Fonts::font(TextStyle::Headline), Qt::black, tile);
            box->addWidget(figure);
            box->addStretch(1);
            tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            grid->addWidget(tile);
            tiles << tile;
            figures << figure;
        }
        window.resize(250, 400); // two columns
        window.show();
    }

    QList<QRect> geometries() const
    {
        QList<QRect> out;
        for (QWidget *tile : tiles)
            out << tile->geometry();
        return out;
    }
};

} // namespace

class TestAdaptiveGrid : public QObject
{
    Q_OBJECT

private slots:
    // A new figure of another width lays out its own tile and nothing above it:
    // the grid's columns and rows stay as they are.
    void widerFigureMovesNothing()
    {
        Grid g;
        QVERIFY(QTest::qWaitForWindowExposed(&g.window));
        QCoreApplication::processEvents();
        const QList<QRect> before = g.geometries();
        const int hostHeight = g.host->height();
        LayoutRequests host(g.host), window(&g.window), tile(g.tiles[0]);

        g.figures[0]->setText(QStringLiteral("100%"));
        QTRY_COMPARE_WITH_TIMEOUT(tile.count, 1, WaitLimits::hangMilliseconds);
        QCoreApplication::processEvents();
        QCOMPARE(g.figures[0]->width(), g.figures[0]->sizeHint().width()); // the tile itself followed
        QCOMPARE(host.count, 0);
        QCOMPARE(window.count, 0);
        QCOMPARE(g.geometries(), before);
        QCOMPARE(g.host->height(), hostHeight);
    }

    // What does move the tiles still lays the grid out: a taller tile, a hidden
    // one, new margins, a new width.
    void heightsVisibilityMarginsAndWidthLayOut()
    {
        Grid g;
        QVERIFY(QTest::qWaitForWindowExposed(&g.window));
        QCoreApplication::processEvents();
        const QList<QRect> before = g.geometries();
        QCOMPARE(before[2].top(), before[0].bottom() + 1 + 10); // the second row

        g.tiles[1]->setMinimumHeight(before[1].height() + 30);
        QTRY_COMPARE_WITH_TIMEOUT(g.tiles[2]->y(), before[2].y() + 30, WaitLimits::hangMilliseconds);
        QTRY_COMPARE_WITH_TIMEOUT(g.host->height(), g.grid->heightForWidth(g.host->width()),
                                  WaitLimits::hangMilliseconds);

        g.tiles[0]->hide();
        QTRY_COMPARE_WITH_TIMEOUT(g.tiles[1]->pos(), before[0].topLeft(), WaitLimits::hangMilliseconds);
        QCOMPARE(g.tiles[2]->x(), before[1].x());

        g.grid->setContentsMargins(5, 5, 5, 5);
        QTRY_COMPARE_WITH_TIMEOUT(g.tiles[1]->pos(), before[0].topLeft() + QPoint(5, 5), WaitLimits::hangMilliseconds);

        g.window.resize(480, 400); // four columns, three tiles shown: one row
        QTRY_COMPARE_WITH_TIMEOUT(g.tiles[3]->geometry().center().y(), g.tiles[1]->geometry().center().y(),
                                  WaitLimits::hangMilliseconds);
    }
};

TAMBREL_TEST_MAIN(TestAdaptiveGrid, QApplication)
#include "tst_adaptivegrid.moc"
