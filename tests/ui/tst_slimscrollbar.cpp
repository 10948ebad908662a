#include "ui/CockpitTheme.h"
#include "ui/SlimScrollBarStyle.h"

#include "TestHome.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

// A scrolling area 300 x 200 over content three times as high and twice as wide,
// in the palette of one theme.
struct Area
{
    QScrollArea area;
    explicit Area(bool sport)
    {
        area.setPalette(CockpitTheme{sport}.widgetPalette());
        auto *content = new QWidget;
        content->setFixedSize(600, 600);
        area.setWidget(content);
        SlimScrollBarStyle::apply(&area);
        area.resize(300, 200);
        area.show();
    }
    QScrollBar *bar() { return area.verticalScrollBar(); }
    QRect part(QStyle::SubControl control)
    {
        QStyleOptionSlider option;
        QScrollBar *b = bar();
        option.initFrom(b);
        option.orientation = b->orientation();
        option.minimum = b->minimum();
        option.maximum = b->maximum();
        option.sliderPosition = b->sliderPosition();
        option.sliderValue = b->value();
        option.pageStep = b->pageStep();
        option.singleStep = b->singleStep();
        option.upsideDown = b->invertedAppearance();
        return b->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, b);
    }
};

} // namespace

class TestSlimScrollBar : public QObject
{
    Q_OBJECT
private slots:
    // The bar is slim, has no buttons, and its thumb's length shows how much of
    // the content is in view.
    void slimWithoutButtons()
    {
        Area a(false);
        QVERIFY(QTest::qWaitForWindowExposed(&a.area));
        QScrollBar *bar = a.bar();
        QCOMPARE(bar->width(), SlimScrollBarStyle::extent);
        QCOMPARE(a.area.horizontalScrollBar()->height(), SlimScrollBarStyle::extent);
        for (auto button : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                            QStyle::SC_ScrollBarLast})
            QVERIFY(a.part(button).isEmpty());
        const QRect groove = a.part(QStyle::SC_ScrollBarGroove);
        QCOMPARE(groove, bar->rect().adjusted(0, SlimScrollBarStyle::inset, 0, -SlimScrollBarStyle::inset));
        const QRect thumb = a.part(QStyle::SC_ScrollBarSlider);
        // 190 of 600 points in view (the horizontal bar takes 10): the thumb is that share of the groove.
        QVERIFY2(std::abs(thumb.height() - groove.height() * bar->pageStep() / (bar->maximum() + bar->pageStep())) <= 1,
                 qPrintable(QString::number(thumb.height())));
        QCOMPARE(thumb.top(), groove.top());
    }

    // Dragging the thumb to the groove's end shows the content's end; a click
    // on the track below the thumb pages down.
    void dragsAndPages()
    {
        Area a(true);
        QVERIFY(QTest::qWaitForWindowExposed(&a.area));
        QScrollBar *bar = a.bar();
        const QRect thumb = a.part(QStyle::SC_ScrollBarSlider);
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
        QTest::mouseMove(bar, QPoint(thumb.center().x(), bar->height() + 40));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.center().x(), bar->height() + 40));
        QCOMPARE(bar->value(), bar->maximum());

        bar->setValue(0);
        const QRect below = a.part(QStyle::SC_ScrollBarAddPage);
        QVERIFY(!below.isEmpty());
        QTest::mouseClick(bar, Qt::LeftButton, {}, below.center());
        QCOMPARE(bar->value(), bar->pageStep());
    }

    // The thumb is drawn in the theme's ink: dark on the light theme, light on
    // the dark one; the track around it shows the page.
    void drawnInTheThemeInk_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::newRow("normal") << false;
        QTest::newRow("sport") << true;
    }

    void drawnInTheThemeInk()
    {
        QFETCH(bool, sport);
        Area a(sport);
        QVERIFY(QTest::qWaitForWindowExposed(&a.area));
        QImage image(a.bar()->size(), QImage::Format_RGB32);
        const QColor page = sport ? QColor(0x10, 0x10, 0x12) : QColor(0xF2, 0xF3, 0xF5);
        image.fill(page);
        a.bar()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRect thumb = a.part(QStyle::SC_ScrollBarSlider);
        const QColor drawn = image.pixelColor(thumb.center());
        const QColor track = image.pixelColor(QPoint(image.width() / 2, image.height() - 3));
        QCOMPARE(track, page);
        if (sport)
            QVERIFY2(drawn.lightness() > page.lightness() + 40, qPrintable(drawn.name()));
        else
            QVERIFY2(drawn.lightness() < page.lightness() - 40, qPrintable(drawn.name()));
    }
};

TAMBREL_TEST_MAIN(TestSlimScrollBar, QApplication)

#include "tst_slimscrollbar.moc"
