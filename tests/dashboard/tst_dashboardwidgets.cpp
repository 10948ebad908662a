#include "dashboard/widgets/MetricGauge.h"
#include "dashboard/widgets/SummaryPill.h"
#include "ui/Decoration.h"
#include "ui/Fonts.h"
#include "ui/ShrinkingLabel.h"

#include "RepaintRecorder.h"
#include "TestHome.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPointer>
#include <QTest>

#include <optional>

namespace {

// Counts the paint events and the layout requests a widget receives.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QObject *watched) { watched->installEventFilter(this); }
    int paints = 0;
    int layoutRequests = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        else if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return false;
    }
};

QImage shown(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// The painted graphic of a tile: its sparkline, dial or bar.
Decoration *graphicOf(QWidget &widget, int height)
{
    for (Decoration *d : widget.findChildren<Decoration *>())
        if (d->height() == height)
            return d;
    return nullptr;
}

// Shows `widget` in a window of the tile's size and lets the first paint end.
void showAt(QWidget &window, const QSize &size)
{
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
}

void setPill(SummaryPill &pill, std::optional<double> progress, const QString &value = QStringLiteral("42%"))
{
    pill.setValues(QStringLiteral("处理器 / CPU"), value, QStringLiteral("实时采样 / Live sample"), progress, {},
                   QColor(255, 59, 48));
}

void setGauge(MetricGauge &gauge, std::optional<double> percent, const QString &value = QStringLiteral("62%"))
{
    gauge.setValues(QStringLiteral("内存 / Memory"), value, percent, QStringLiteral("10 GB / 16 GB"),
                    QColor(50, 173, 230));
}

// A tile drawn from scratch with the values given.
template <typename Tile, typename Set, typename Value>
QImage freshTile(const QSize &size, Set set, Value value, const QString &text)
{
    Tile tile{CockpitTheme{true}};
    set(tile, value, text);
    tile.resize(size);
    tile.show();
    QCoreApplication::processEvents();
    return shown(tile);
}

} // namespace

class TestDashboardWidgets : public QObject
{
    Q_OBJECT

private slots:
    // A screen reader reads a dial tile as one element: its short title, value
    // and detail together, as they are now. A sparkline tile's
    // texts are its children, read one by one.
    void dialTileIsOneElementForReaders_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::newRow("sport") << true;
        QTest::newRow("normal") << false;
    }

    void dialTileIsOneElementForReaders()
    {
        QFETCH(bool, sport);
        QWidget window;
        auto *pill = new SummaryPill(CockpitTheme{sport}, &window);
        setPill(*pill, 0.42);
        pill->setGeometry(0, 0, 240, pill->sizeHint().height());
        showAt(window, {240, pill->sizeHint().height()});

        QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(pill);
        QVERIFY(tile);
        if (!sport) {
            QStringList texts;
            for (int i = 0; i < tile->childCount(); ++i)
                if (!tile->child(i)->state().invisible)
                    texts << tile->child(i)->text(QAccessible::Name);
            QCOMPARE(texts, (QStringList{u"处理器 / CPU"_qs, u"42%"_qs, u"实时采样 / Live sample"_qs}));
            QVERIFY(tile->text(QAccessible::Name).isEmpty());
            return;
        }
        QCOMPARE(tile->childCount(), 0);
        QCOMPARE(tile->role(), QAccessible::StaticText);
        QCOMPARE(tile->text(QAccessible::Name), u"处理器, 42%, 实时采样 / Live sample"_qs);
        setPill(*pill, 0.43, u"43%"_qs);
        QCOMPARE(tile->text(QAccessible::Name), u"处理器, 43%, 实时采样 / Live sample"_qs);
        // An empty detail is left out.
        pill->setValues(u"处理器 / CPU"_qs, u"43%"_qs, QString(), 0.44, {}, QColor(255, 59, 48));
        QCOMPARE(tile->text(QAccessible::Name), u"处理器, 43%"_qs);
    }

    // A wrapped text never breaks a figure from its unit, nor inside the unit:
    // at every width where the figure fits a line it stands whole on one, and
    // the lines together are the whole text.
    void figureStaysWithItsUnit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("figures");
        QTest::newRow("live write") << u"实时写入 / Live write 72 KB/s"_qs << QStringList{u"72 KB/s"_qs};
        QTest::newRow("live read") << u"实时读取 / Live read 307.2 KB/s"_qs << QStringList{u"307.2 KB/s"_qs};
        QTest::newRow("two sizes") << u"已用 / used 10 GB / 16 GB"_qs << QStringList{u"10 GB"_qs, u"16 GB"_qs};
        QTest::newRow("rates without a space")
            << u"R 1.2M/s W 307.2K/s"_qs << QStringList{u"1.2M/s"_qs, u"307.2K/s"_qs};
        QTest::newRow("shrinking") << u"启动后增长 / Since Launch Growth -60.1 MB"_qs << QStringList{u"-60.1 MB"_qs};
        QTest::newRow("growing") << u"缓存增长 / Cache Growth +236 KB"_qs << QStringList{u"+236 KB"_qs};
        QTest::newRow("minus sign") << u"缓存增长 / Cache Growth \u221260.1 MB"_qs << QStringList{u"\u221260.1 MB"_qs};
        QTest::newRow("in brackets") << u"可读缓存估算 / Readable cache (183.1 MB)"_qs << QStringList{u"(183.1 MB)"_qs};
        QTest::newRow("signed in brackets")
            << u"缓存增长 / Cache Growth (-60.1 MB) [+2 GB]"_qs << QStringList{u"(-60.1 MB)"_qs, u"[+2 GB]"_qs};
    }

    void figureStaysWithItsUnit()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, figures);
        const QFont font = Fonts::font(TextStyle::Caption2);
        ShrinkingLabel label(text, font, Qt::black);
        label.setMaximumLines(4);
        const QFontMetricsF metrics(font);
        for (int width = 40; width <= int(metrics.horizontalAdvance(text)) + 4; width += 2) {
            label.resize(width, 200);
            const QStringList lines = label.lines();
            QCOMPARE(lines.join(QString()).remove(u' '), QString(text).remove(u' '));
            for (const QString &figure : figures) {
                if (metrics.horizontalAdvance(figure) > width)
                    continue;
                QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(figure); }),
                         qPrintable(QStringLiteral("%1 at %2: %3").arg(figure).arg(width).arg(lines.join(u" | "_qs))));
            }
        }
    }

    // A dial whose needle and arc would move by less than an eighth of a pixel
    // keeps its drawing; once the changes add up to that it shows the latest value,
    // drawn exactly as a fresh tile draws it. A change between no value and a value,
    // or to or from an empty arc, shows at once; the text always shows at once.
    void dialWaitsForAnEighthOfAPixel()
    {
        SummaryPill pill{CockpitTheme{true}};
        setPill(pill, 0.5);
        showAt(pill, QSize(180, 134));
        Decoration *dial = graphicOf(pill, 54);
        QVERIFY(dial);
        const QRectF rect(dial->rect());
        const double ratio = dial->devicePixelRatioF();
        // The step that moves the arc's edge by a twentieth of a pixel.
        const double step = 0.05 / SummaryPill::dialMovement(rect, 0.0001, 1.0, ratio);
        const QImage atHalf = shown(pill);
        EventCounter counter(dial); // rendering for a comparison paints too: counted before it

        double progress = 0.5;
        int steps = 0;
        while (SummaryPill::dialMovement(rect, 0.5, progress + step, ratio) < 0.125) {
            progress += step;
            ++steps;
            setPill(pill, progress);
            QCoreApplication::processEvents();
            QCOMPARE(pill.shownProgress(), std::optional<double>(0.5));
        }
        QVERIFY(steps >= 1);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(shown(pill), atHalf);

        progress += step;
        setPill(pill, progress);
        QCoreApplication::processEvents();
        QCOMPARE(pill.shownProgress(), std::optional<double>(progress));
        QVERIFY(counter.paints > 0);
        QCOMPARE(shown(pill),
                 freshTile<SummaryPill>(pill.size(), setPill, std::optional<double>(progress), QStringLiteral("42%")));

        // A new text shows at once, with the dial as it stands.
        setPill(pill, progress + step / 2, QStringLiteral("43%"));
        QCOMPARE(pill.valueText(), QStringLiteral("43%"));
        QCOMPARE(shown(pill),
                 freshTile<SummaryPill>(pill.size(), setPill, std::optional<double>(progress), QStringLiteral("43%")));

        // No value dims the needle, and a value of 0 leaves no arc: both show at once.
        for (std::optional<double> next : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(step / 4), std::optional<double>()}) {
            setPill(pill, next, QStringLiteral("43%"));
            QCOMPARE(pill.shownProgress(), next);
            QCOMPARE(shown(pill), freshTile<SummaryPill>(pill.size(), setPill, next, QStringLiteral("43%")));
        }
    }

    // A dial that turns repaints, and whatever the values it went through, it then
    // shows what a fresh tile shows for the last one. The width sets the arc's
    // radius, and so where its pieces and its gradient's steps fall.
    void turningDialEqualsAFreshOne_data()
    {
        QTest::addColumn<int>("width");
        for (int width : {140, 150, 160, 180, 187, 320})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }

    void turningDialEqualsAFreshOne()
    {
        QFETCH(int, width);
        SummaryPill pill{CockpitTheme{true}};
        setPill(pill, 0.05);
        showAt(pill, QSize(width, 134));
        Decoration *dial = graphicOf(pill, 54);
        QVERIFY(dial);
        RepaintRecorder repainted;
        dial->installEventFilter(&repainted);
        // Small and large turns both ways, across the top of the arc, to its ends,
        // onto the boundaries of the arc's pieces and within one piece.
        const QList<double> values{0.12, 0.127, 0.2,        0.5,        0.45,  0.46, 0.9,
                                   1.0,  0.3,   10.0 / 130, 20.0 / 130, 0.155, 0.05, 0.08};
        for (double value : values) {
            repainted.region = QRegion();
            const std::optional<double> before = pill.shownProgress();
            setPill(pill, value);
            QCoreApplication::processEvents();
            // On a small dial a small turn may wait for an eighth of a pixel.
            const std::optional<double> now = pill.shownProgress();
            QVERIFY(now == std::optional<double>(value) || now == before);
            if (now != before)
                QVERIFY2(!repainted.region.isEmpty(), qPrintable(QString::number(value)));
            QCOMPARE(shown(pill), freshTile<SummaryPill>(pill.size(), setPill, now, QStringLiteral("42%")));
        }
    }

    // The same for a bar: a fill that would grow by less than an eighth of a pixel
    // waits, and the bar equals a fresh one once the changes add up.
    void barWaitsForAnEighthOfAPixel()
    {
        MetricGauge gauge{CockpitTheme{true}};
        setGauge(gauge, 62.0);
        showAt(gauge, QSize(240, 90));
        Decoration *bar = graphicOf(gauge, 7);
        QVERIFY(bar);
        const QImage before = shown(gauge);
        EventCounter counter(bar);
        const double pixel = 100.0 / (bar->width() * bar->devicePixelRatioF()); // percent per device pixel
        double percent = 62.0;
        for (int i = 0; i < 2; ++i) {
            percent += pixel / 20;
            setGauge(gauge, percent);
            QCoreApplication::processEvents();
        }
        QCOMPARE(gauge.shownPercent(), std::optional<double>(62.0));
        QCOMPARE(counter.paints, 0);
        QCOMPARE(shown(gauge), before);
        percent += pixel / 20; // three twentieths of a pixel in all
        setGauge(gauge, percent);
        QCoreApplication::processEvents();
        QCOMPARE(gauge.shownPercent(), std::optional<double>(percent));
        QVERIFY(counter.paints > 0);
        QCOMPARE(shown(gauge),
                 freshTile<MetricGauge>(gauge.size(), setGauge, std::optional<double>(percent), QStringLiteral("62%")));

        // A tile that changes its size draws the latest value.
        setGauge(gauge, percent + pixel / 20);
        gauge.resize(gauge.width() + 30, gauge.height());
        QCoreApplication::processEvents();
        QCOMPARE(shown(gauge),
                 freshTile<MetricGauge>(gauge.size(), setGauge, std::optional<double>(percent + pixel / 20),
                                        QStringLiteral("62%")));
    }

    // A label given the text it shows neither repaints nor asks for a layout; a new
    // text is shown at once, as a label made with it shows it.
    void labelWorksOnlyForANewText_data()
    {
        QTest::addColumn<double>("minimumScale");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1.0 << 1;
        QTest::newRow("shrinking") << 0.68 << 1;
        QTest::newRow("two lines") << 1.0 << 2;
    }

    void labelWorksOnlyForANewText()
    {
        QFETCH(double, minimumScale);
        QFETCH(int, lines);
        const QFont font = Fonts::monospacedDigits(18, QFont::Bold);
        const auto make = [&](const QString &text, QWidget *parent) {
            auto *label = new ShrinkingLabel(text, font, Qt::black, parent);
            label->setMinimumScale(minimumScale);
            label->setMaximumLines(lines);
            return label;
        };
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        ShrinkingLabel *label = make(QStringLiteral("R 90.9K/s W 307.2K/s"), &window);
        column->addWidget(label);
        column->addStretch(1);
        showAt(window, QSize(150, 80));
        EventCounter labelEvents(label);
        EventCounter windowEvents(&window);

        for (int i = 0; i < 3; ++i)
            label->setText(QStringLiteral("R 90.9K/s W 307.2K/s"));
        QCoreApplication::processEvents();
        QCOMPARE(labelEvents.paints, 0);
        QCOMPARE(windowEvents.layoutRequests, 0);

        // New texts, then the last one in a narrower and a wider window, then texts
        // shown before, back in other widths: the lines drawn last are kept only for
        // their text and width.
        const QList<std::pair<QString, int>> steps{{QStringLiteral("R 1.2M/s W 0B/s"), 150},
                                                   {QStringLiteral("R 90.9K/s W 307.2K/s a longer one"), 150},
                                                   {QStringLiteral("R 90.9K/s W 307.2K/s a longer one"), 110},
                                                   {QStringLiteral("R 90.9K/s W 307.2K/s a longer one"), 190},
                                                   {QStringLiteral("R 1.2M/s W 0B/s"), 110},
                                                   {QStringLiteral("R 90.9K/s W 307.2K/s a longer one"), 150},
                                                   {QStringLiteral("R 90.9K/s W 307.2K/s"), 190},
                                                   {QStringLiteral("R 1.2M/s W 0B/s"), 150},
                                                   {QStringLiteral("7%"), 190}};
        for (const auto &[text, width] : steps) {
            label->setText(text);
            window.resize(width, window.height());
            QCoreApplication::processEvents();
            QWidget other;
            auto *otherColumn = new QVBoxLayout(&other);
            ShrinkingLabel *fresh = make(text, &other);
            otherColumn->addWidget(fresh);
            otherColumn->addStretch(1);
            showAt(other, window.size());
            QCOMPARE(label->geometry(), fresh->geometry());
            QCOMPARE(shown(*label), shown(*fresh));
            // Lines broken for another width in between (a layout asking) leave what is drawn alone.
            (void)label->heightForWidth(width / 2);
            QCOMPARE(shown(*label), shown(*fresh));
        }

        // A new font shapes the same text anew, and the texts shown before it too.
        const QFont smaller = Fonts::monospacedDigits(13, QFont::Normal);
        label->setFont(smaller);
        for (const QString &text : {steps.last().first, steps.first().first}) {
            label->setText(text);
            QCoreApplication::processEvents();
            QWidget other;
            auto *otherColumn = new QVBoxLayout(&other);
            ShrinkingLabel *fresh = make(text, &other);
            fresh->setFont(smaller);
            otherColumn->addWidget(fresh);
            otherColumn->addStretch(1);
            showAt(other, window.size());
            QCOMPARE(label->geometry(), fresh->geometry());
            QCOMPARE(shown(*label), shown(*fresh));
        }
    }

    // A label that takes whatever width its row leaves (a detail, a title beside a
    // value) asks for no layout when a new text has another width but the same
    // height, and shows the new text at once.
    void labelOfTheRowsWidthAsksNoLayoutForANewWidth()
    {
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *label = new ShrinkingLabel(QStringLiteral("实时读取 / Live read 1.2 MB/s"),
                                         Fonts::font(TextStyle::Caption2), Qt::black, &window);
        label->setElideMode(Qt::ElideMiddle);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        row->addWidget(label, 1);
        auto *value = new ShrinkingLabel(QStringLiteral("7%"), Fonts::font(TextStyle::Headline), Qt::black, &window);
        row->addWidget(value);
        showAt(window, QSize(160, 40));
        const QRect place = label->geometry();
        EventCounter windowEvents(&window);
        for (const QString &text :
             {QStringLiteral("实时读取 / Live read 12.5 MB/s"), QStringLiteral("实时读取 / Live read 0 B/s")}) {
            label->setText(text);
            QCoreApplication::processEvents();
            QCOMPARE(windowEvents.layoutRequests, 0);
            QCOMPARE(label->geometry(), place);
            ShrinkingLabel fresh(text, label->font(), Qt::black);
            fresh.setElideMode(Qt::ElideMiddle);
            fresh.resize(label->size());
            QCOMPARE(shown(*label), shown(fresh));
        }
        // A new width of the value beside it still moves the row.
        value->setText(QStringLiteral("100%"));
        QCoreApplication::processEvents();
        QVERIFY(label->geometry() != place);
    }
};

TAMBREL_TEST_MAIN(TestDashboardWidgets, QApplication)
#include "tst_dashboardwidgets.moc"
