/*
 * Tests how system figures become colours, texts, geometry and pixels in the tray item, the
 * popover cards and the status strip of TouchBarController. Most tests build a Model, which sets a
 * sample on the fake monitor and publishes a quota into a fresh AppState, then read the metrics
 * that view computes or render it with grab() or the static image makers. Colours are compared
 * exactly against the light appearance's constants through toneColor, and pixels with near() and a
 * tolerance. Legibility is judged with the WCAG contrast ratio, and what a screen reader gets by
 * walking the QAccessible tree. The colour checks hold only under a light palette, which
 * initTestCase asserts before any other slot runs.
 */
#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"
#include "WidgetTests.h"

#include "app/AppDelegate.h"
#include "app/MenuBarPopoverView.h"
#include "app/MenuBarStatusProgressView.h"
#include "app/StatusLevels.h"
#include "app/TouchBarController.h"
#include "ui/SystemColors.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// The light appearance's colours (the offscreen palette is light), stated here so
// that a wrong tone or a wrong colour for a tone fails the comparisons.
namespace light {
// QCOMPARE matches these exactly against the colours the views compute, so a view that is off by
// one channel fails.
const QColor blue(0x00, 0x7A, 0xFF);
const QColor teal(0x30, 0xB0, 0xC7);
const QColor green(0x34, 0xC7, 0x59);
const QColor orange(0xFF, 0x95, 0x00);
const QColor red(0xFF, 0x3B, 0x30);
const QColor purple(0xAF, 0x52, 0xDE);
// The only expected colour with alpha below 1: half-transparent black. The strip test skips its
// pixel probe because this tint is hard to tell from the track.
const QColor secondaryLabel = QColor::fromRgbF(0, 0, 0, 0.5);
} // namespace light

// Maps each StatusTone to its expected light colour, so test rows can name tones rather than
// colours.
QColor toneColor(StatusTone tone)
{
    switch (tone) {
    case StatusTone::Blue: return light::blue;
    case StatusTone::Teal: return light::teal;
    case StatusTone::Green: return light::green;
    case StatusTone::Orange: return light::orange;
    case StatusTone::Red: return light::red;
    case StatusTone::Purple: return light::purple;
    case StatusTone::SecondaryLabel: return light::secondaryLabel;
    }
    // Reached only by a value outside the listed enumerators. The invalid QColor it returns
    // compares unequal to every real colour, so such a tone fails the comparison.
    return {};
}

// A model whose published values are the given sample and quota.
struct Model
{
    // Declared before state, so the fakes are built first and destroyed last, and they outlive the
    // AppState made from their services.
    FakeServices fakes;
    // Held by pointer so the AppState can be built inside the constructor, after the sample is
    // set, and so reads that sample from the start.
    std::unique_ptr<AppState> state;

    Model(const SystemSnapshot &sample, std::optional<double> codexRemaining)
    {
        fakes.monitor->set(sample);
        state = std::make_unique<AppState>(fakes.services());
        // Published even when codexRemaining is empty. The "no codex" threshold row expects that
        // empty quota to read as Red.
        state->publishCodexQuota(quotaWith(codexRemaining));
    }
};

// Every text a screen reader reaches below `root`.
void collectAccessibleTexts(QAccessibleInterface *iface, QStringList &out)
{
    // A child index can yield no interface; skipping it keeps the walk from dereferencing null.
    if (!iface)
        return;
    // Only non-empty names are kept. Duplicates stay and order is depth-first, but callers only
    // test with contains().
    const QString name = iface->text(QAccessible::Name);
    if (!name.isEmpty())
        out << name;
    for (int i = 0; i < iface->childCount(); ++i)
        collectAccessibleTexts(iface->child(i), out);
}

// Starts the walk at the root widget's own interface, so the root's name is included too.
QStringList accessibleTexts(QWidget *root)
{
    QStringList out;
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(root), out);
    return out;
}

// WCAG's relative luminance of an opaque sRGB colour, and the contrast ratio of two.
double luminance(const QColor &c)
{
    // Linearises an sRGB channel: values up to 0.04045 are divided by 12.92, higher ones use the
    // 2.4 power curve. White gives 1 on each channel and luminance 1; black gives 0.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The ratio is symmetric in its arguments and runs from 1 (equal colours) to 21 (white on black:
// 1.05 / 0.05).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// QtTest runs these slots in declaration order. Each slot with a _data partner runs once per row
// that partner adds.
class TestStatusViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void colourThresholds_data();
    void colourThresholds();
    void menuBarSnapshot_data();
    void menuBarSnapshot();
    void statusViewRendersItsGeometry();
    void trayIconIsSquareAtEverySize();
    void trayGaugeRisesWithTheLevel_data();
    void trayGaugeRisesWithTheLevel();
    void trayGaugeReadsOnAnyBar_data();
    void trayGaugeReadsOnAnyBar();
    void popoverCards_data();
    void popoverCards();
    void popoverTextsReachScreenReaders();
    void popoverPlacement();
    void touchBarItems();
    void touchBarStrip();
    void touchBarFollowsEveryChange();
    void touchBarWithoutStripQueuesNothing();
};

// The palette's window colour must be light (lightness 128 or more), or every colour comparison
// below would be against the wrong appearance.
void TestStatusViews::initTestCase()
{
    // The expected colours above are the light appearance's.
    QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() >= 128);
}

// Disk used, battery and Codex remaining at the edges of their colour bands,
// as the tray item, the popover and the Touch Bar strip colour them.
void TestStatusViews::colourThresholds_data()
{
    QTest::addColumn<quint64>("diskTotal");
    QTest::addColumn<quint64>("diskAvailable");
    QTest::addColumn<std::optional<double>>("battery");
    QTest::addColumn<std::optional<double>>("codex");
    QTest::addColumn<StatusTone>("diskTone");
    QTest::addColumn<StatusTone>("batteryTone");
    QTest::addColumn<StatusTone>("codexTone");

    using O = std::optional<double>;
    // Disk used is (total - available) / total. 1000 free of 10000 is 90 % used and Red, while
    // 1001 free (89.99 %) is Orange. Battery turns Red below 20, and codex turns Red below 15.
    QTest::newRow("disk 90 / battery 19.9 / codex 14.9") << quint64(10000) << quint64(1000) << O(19.9) << O(14.9)
                                                         << StatusTone::Red << StatusTone::Red << StatusTone::Red;
    QTest::newRow("disk 89.99 / battery 20 / codex 15")
        << quint64(10000) << quint64(1001) << O(20.0) << O(15.0) << StatusTone::Orange << StatusTone::Orange
        << StatusTone::Orange;
    // 2500 free is 75 % used, still Orange. Battery Orange runs up to 49.9, and codex Orange up to
    // 34.99.
    QTest::newRow("disk 75 / battery 49.9 / codex 34.99")
        << quint64(10000) << quint64(2500) << O(49.9) << O(34.99) << StatusTone::Orange << StatusTone::Orange
        << StatusTone::Orange;
    // One step past each edge: 74.99 % disk and battery 50 read Green, and codex 35 reads Purple.
    QTest::newRow("disk 74.99 / battery 50 / codex 35") << quint64(10000) << quint64(2501) << O(50.0) << O(35.0)
                                                        << StatusTone::Green << StatusTone::Green << StatusTone::Purple;
    // A zero total must not fail or read as full: disk reads Green. A missing battery reads
    // SecondaryLabel, and a missing codex quota reads Red.
    QTest::newRow("disk total 0 / no battery / no codex")
        << quint64(0) << quint64(0) << O() << O() << StatusTone::Green << StatusTone::SecondaryLabel << StatusTone::Red;
    // More free than total still reads Green rather than as a negative or overflowing usage.
    QTest::newRow("available above total / battery 100 / codex 100")
        << quint64(1000) << quint64(5000) << O(100.0) << O(100.0) << StatusTone::Green << StatusTone::Green
        << StatusTone::Purple;
}

void TestStatusViews::colourThresholds()
{
    QFETCH(quint64, diskTotal);
    QFETCH(quint64, diskAvailable);
    QFETCH(std::optional<double>, battery);
    QFETCH(std::optional<double>, codex);
    QFETCH(StatusTone, diskTone);
    QFETCH(StatusTone, batteryTone);
    QFETCH(StatusTone, codexTone);

    // sampleWith's arguments here are cpu 10, memory 20, disk total, disk available and battery.
    // cpu and memory stay fixed because this test checks only the banded metrics.
    Model model(sampleWith(10, 20, diskTotal, diskAvailable, battery), codex);

    // The tray lists five metrics in the order cpu, memory, disk, battery, codex. In every row
    // here cpu and memory keep their fixed blue and teal.
    const auto tray = AppDelegate::menuBarMetrics(*model.state);
    QCOMPARE(tray.size(), 5);
    QCOMPARE(tray[0].color, light::blue);
    QCOMPARE(tray[1].color, light::teal);
    QCOMPARE(tray[2].color, toneColor(diskTone));
    QCOMPARE(tray[3].color, toneColor(batteryTone));
    QCOMPARE(tray[4].color, toneColor(codexTone));

    // The popover has four cards and no battery card, so disk is index 2 and codex index 3. The
    // open callback is empty.
    MenuBarPopoverView popover(*model.state, {}, {GridColumn{}, GridColumn{}});
    const auto cards = popover.menuBarCockpitMetrics();
    QCOMPARE(cards.size(), 4);
    QCOMPARE(cards[2].tint, toneColor(diskTone));
    QCOMPARE(cards[3].tint, toneColor(codexTone));

    // The strip's snapshot map and its per-metric colour accessors are both checked, so the two
    // must agree.
    TouchBarController touchBar(*model.state);
    const auto strip = touchBar.metricSnapshots();
    QCOMPARE(strip.value(TouchBarMetric::disk).color, toneColor(diskTone));
    QCOMPARE(strip.value(TouchBarMetric::battery).color, toneColor(batteryTone));
    QCOMPARE(strip.value(TouchBarMetric::codex).color, toneColor(codexTone));
    QCOMPARE(touchBar.diskUsageColor(), toneColor(diskTone));
    QCOMPARE(touchBar.batteryLevelColor(), toneColor(batteryTone));
    QCOMPARE(touchBar.codexQuotaColor(), toneColor(codexTone));
}

void TestStatusViews::menuBarSnapshot_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<std::optional<double>>("cpu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("percentText");
    QTest::addColumn<double>("progress");

    using O = std::optional<double>;
    // Text rounds (12.5 shows "13%") but progress keeps the exact fraction, 0.125.
    QTest::newRow("cpu 12.5") << 0 << O(12.5) << "CPU 13%"
                              << "13%" << 0.125;
    // Text keeps the raw figure while progress is clamped: 150 shows "150%" with progress 1.0, and
    // the next row's -3 shows "-3%" with progress 0.
    QTest::newRow("cpu above 100 fills the bar") << 0 << O(150.0) << "CPU 150%"
                                                 << "150%" << 1.0;
    QTest::newRow("negative cpu leaves it empty") << 0 << O(-3.0) << "CPU -3%"
                                                  << "-3%" << 0.0;
    QTest::newRow("no cpu reading") << 0 << O() << "CPU Not reported"
                                    << "Not reported" << 0.0;
    // Memory comes from sampleWith's second argument, 41.
    QTest::newRow("memory") << 1 << O() << "Mem 41%"
                            << "41%" << 0.41;
    // The disk figure is derived: 7000 used of 8000 is 87.5 %, shown as "88%".
    QTest::newRow("disk 87.5") << 2 << O() << "Disk 88%"
                               << "88%" << 0.875;
    QTest::newRow("no battery") << 3 << O() << "Bat Not reported"
                                << "Not reported" << 0.0;
    QTest::newRow("codex before the first read") << 4 << O() << "Cod Not reported"
                                                 << "Not reported" << 0.0;
    // An index past the last metric (9 of 0..4) clamps to the codex metric rather than failing.
    QTest::newRow("index past the end shows the last metric") << 9 << O() << "Cod Not reported"
                                                              << "Not reported" << 0.0;
}

void TestStatusViews::menuBarSnapshot()
{
    QFETCH(int, index);
    QFETCH(std::optional<double>, cpu);
    QFETCH(QString, title);
    QFETCH(QString, percentText);
    QFETCH(double, progress);

    FakeServices fakes;
    fakes.monitor->set(sampleWith(cpu, 41, 8000, 1000, std::nullopt));
    AppState state(fakes.services());
    const MenuBarStatusSnapshot s = AppDelegate::makeMenuBarStatusSnapshot(state, index);
    QCOMPARE(s.title, title);
    QCOMPARE(s.percentText, percentText);
    // The title is always the label, one space, then the percent text, whatever the row.
    QCOMPARE(s.label + QLatin1Char(' ') + s.percentText, s.title);
    QCOMPARE(s.progress, progress);
}

// Worked numbers: the percent column is 59 * 0.48 = 28.32 wide and starts at x 30.68. The label
// takes the rest minus a 2 px gap, 28.68 wide. The fill is 59 * 0.5 = 29.5 wide.
void TestStatusViews::statusViewRendersItsGeometry()
{
    // The layout of a 59 x 22 view: text row y 1..14, bar y 14..19, percent column 28.32 wide.
    const auto g = MenuBarStatusProgressView::layoutFor(QSizeF(59, 22), 0.5);
    QCOMPARE(g.labelFrame, QRectF(0, 1, 59 - 59 * 0.48 - 2, 13));
    QCOMPARE(g.percentFrame, QRectF(59 - 59 * 0.48, 1, 59 * 0.48, 13));
    QCOMPARE(g.trackFrame, QRectF(0, 14, 59, 5));
    QCOMPARE(g.fillFrame, QRectF(0, 14, 29.5, 5));
    // At width 100 the percent column is 29 wide, not 100 * 0.48 = 48, so its width is not the
    // same fraction at every width.
    const auto wide = MenuBarStatusProgressView::layoutFor(QSizeF(100, 22), 1.0);
    QCOMPARE(wide.percentFrame.width(), 29.0);

    MenuBarStatusProgressView view;
    view.resize(59, 22);
    view.setLabelText(QStringLiteral("Disk"));
    view.setPercentText(QStringLiteral("50%"));
    view.setProgress(0.5);
    view.setFillColor(light::red);
    // Probes follow the layout. Pixel (10, 16) lies inside the fill (x below 29.5, y within
    // 14..19), (45, 16) lies past it, and (10, 21) lies below the bar.
    const QImage image = view.grab().toImage();
    QCOMPARE(image.size(), QSize(59, 22));
    QVERIFY(near(image.pixelColor(10, 16), light::red, 12));
    QVERIFY(!near(image.pixelColor(45, 16), light::red, 12));
    QVERIFY(!near(image.pixelColor(10, 21), light::red, 12)); // nothing below the bar

    // Progress above 1 is stored as 1.0, so the pixel at x 56 near the track's right end is
    // filled.
    view.setProgress(4.0); // a fill never leaves the track
    QCOMPARE(view.progress(), 1.0);
    QVERIFY(near(view.grab().toImage().pixelColor(56, 16), light::red, 12));
}

void TestStatusViews::trayIconIsSquareAtEverySize()
{
    // Fields in order: title, label, percent text, progress 1.0 (a full bar) and the metric
    // colour.
    const MenuBarStatusSnapshot s{QStringLiteral("CPU 50%"), QStringLiteral("CPU"), QStringLiteral("50%"), 1.0,
                                  light::blue};
    // TrayInk is built from the panel's label colour: black here, named lightPanel. No label
    // colour gives the ink named darkPanel.
    const TrayInk lightPanel = TrayInk::forPanelLabel(QColor(0, 0, 0));
    const TrayInk darkPanel = TrayInk::forPanelLabel(std::nullopt);
    const QIcon icon = MenuBarStatusProgressView::trayIcon(s, lightPanel);
    // The rows that hold ink above the bar: the text grows with the icon.
    const auto textRows = [](const QImage &image) {
        int rows = 0;
        // Scans only the top three quarters (rows 0..15 at size 22), so the bar along the bottom
        // is not counted. A row counts once it holds one non-transparent pixel.
        for (int y = 0; y < image.height() * 3 / 4; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) {
                    ++rows;
                    break;
                }
        return rows;
    };
    QList<int> rows;
    for (int size : {22, 24, 32, 48}) {
        // Every size the test renders must also be among the icon's available sizes.
        QCOMPARE(icon.availableSizes().contains(QSize(size, size)), true);
        const QImage image = MenuBarStatusProgressView::trayImage(s, size, lightPanel);
        QCOMPARE(image.size(), QSize(size, size));
        // The full bar in the metric's colour runs along the bottom.
        QVERIFY(near(image.pixelColor(size / 2, size - 1 - size / 10), light::blue, 12));
        rows << textRows(image);
    }
    // Each size draws its text in a font of its own size, whichever size came before.
    QVERIFY2(rows[3] > 2 * rows[0] * 0.9, qPrintable(QString::number(rows[3]) + " " + QString::number(rows[0])));
    // Rendering 22 again after 48 must give the first count, so no font size carries over from an
    // earlier call.
    QCOMPARE(textRows(MenuBarStatusProgressView::trayImage(s, 22, lightPanel)), rows[0]);

    // A new figure under a label drawn before looks as it does drawn afresh.
    const MenuBarStatusSnapshot next{QStringLiteral("CPU 7%"), QStringLiteral("CPU"), QStringLiteral("7%"), 0.07,
                                     light::blue};
    const MenuBarStatusSnapshot other{QStringLiteral("MEM 7%"), QStringLiteral("MEM"), QStringLiteral("7%"), 0.07,
                                      light::blue};
    // Images at the same size with the same label must depend only on the snapshot. The new figure
    // differs, redrawing s gives the first image back, and drawing another label in between does
    // not change next's image.
    const QImage first = MenuBarStatusProgressView::trayImage(s, 24, lightPanel);
    const QImage afterSameLabel = MenuBarStatusProgressView::trayImage(next, 24, lightPanel);
    QVERIFY(afterSameLabel != first);
    QCOMPARE(MenuBarStatusProgressView::trayImage(s, 24, lightPanel), first);
    (void)MenuBarStatusProgressView::trayImage(other, 24, lightPanel);
    QCOMPARE(MenuBarStatusProgressView::trayImage(next, 24, lightPanel), afterSameLabel);
    QCOMPARE(MenuBarStatusProgressView::trayImage(next, 24, darkPanel).size(), QSize(24, 24));
    // The panel ink changes the pixels but not the size.
    QVERIFY(MenuBarStatusProgressView::trayImage(next, 24, darkPanel) != afterSameLabel);
}

void TestStatusViews::trayGaugeRisesWithTheLevel_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("size");
    QTest::newRow("empty, 16 px") << 0.0 << 16;
    QTest::newRow("an eighth, 16 px") << 0.125 << 16;
    QTest::newRow("half, 22 px") << 0.5 << 22;
    QTest::newRow("full, 48 px") << 1.0 << 48;
    // Progress 1.5 must fill no more than the whole track.
    QTest::newRow("beyond full, 24 px") << 1.5 << 24;
}

// The gauge for hosts that show the text beside the icon: square, a bar standing
// in the middle whose fill in the metric's colour rises from the bottom with the
// level; above the fill the track is a pale tint of the same colour, so that an
// empty gauge still tells the level's colour.
void TestStatusViews::trayGaugeRisesWithTheLevel()
{
    QFETCH(double, progress);
    QFETCH(int, size);
    const MenuBarStatusSnapshot s{QStringLiteral("Cod 10%"), QStringLiteral("Cod"), QStringLiteral("10%"), progress,
                                  light::red};
    // Converted to one known format so every per-pixel read below is consistent.
    const QImage image = MenuBarStatusProgressView::trayGaugeImage(s, size, TrayInk::forPanelLabel(std::nullopt))
                             .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(size, size));
    // Scans the middle column from top to bottom and sorts each inked pixel as opaque fill, tint
    // or other.
    const int x = size / 2;
    int inked = 0, filled = 0, tinted = 0;
    for (int y = 0; y < size; ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 0)
            continue;
        ++inked;
        // Fill must be opaque and within 2 of red. Other pixels count as tint if their hue is
        // within 15 degrees of red's, taken around the circle (hues 355 and 5 differ by 10), and
        // their saturation is above 120.
        if (c.alpha() == 255 && near(c, light::red, 2))
            ++filled;
        else if (const int hue = std::abs(c.hsvHue() - light::red.hsvHue());
                 std::min(hue, 360 - hue) <= 15 && c.hsvSaturation() > 120)
            ++tinted; // the tint over the halo: darker, the same hue
    }
    // At least three quarters of the column must be inked: 12 rows at size 16.
    QVERIFY2(inked >= size * 3 / 4, qPrintable(QString::number(inked)));
    const int track = inked - 4; // two pixels of outline at either end
    // Fill must be within one pixel of the clamped level times the track. With a 12-row track at
    // 0.125 that is 1.5, so 1 or 2 filled rows pass.
    QVERIFY2(std::abs(filled - std::min(progress, 1.0) * track) <= 1.0,
             qPrintable(QStringLiteral("%1 of %2").arg(filled).arg(track)));
    // Any level below full leaves some tinted track, so an empty gauge still shows its colour.
    if (progress < 1)
        QVERIFY(tinted > 0);
    // The fill starts at the bottom: the last row of the track is filled when anything is.
    if (progress > 0)
        QVERIFY(near(image.pixelColor(x, size - 1 - (size - track) / 2), light::red, 2));
}

void TestStatusViews::trayGaugeReadsOnAnyBar_data()
{
    QTest::addColumn<MenuBarStatusSnapshot>("snapshot");
    QTest::addColumn<QColor>("bar");

    // Every metric reported at each of its levels and not reported, in the
    // colours of either appearance.
    struct Sample
    {
        // Battery and codex are optional, so a sample can leave them unreported.
        std::optional<double> cpu, memory;
        quint64 diskAvailable;
        std::optional<double> battery, codex;
    };
    // Four samples spread each metric over its levels. The first leaves battery and codex
    // unreported, and the disk total is always 1000.
    const Sample samples[] = {
        {12, 40, 500, std::nullopt, std::nullopt}, {0, 100, 200, 10, 10}, {100, 0, 50, 30, 20}, {55, 75, 900, 80, 80}};
    QList<MenuBarStatusSnapshot> snapshots;
    // Saved so the light palette the other tests need can be put back afterwards.
    const QPalette themePalette = QGuiApplication::palette();
    for (const bool dark : {false, true}) {
        // Set before each Model is built and its snapshots are made, once for each appearance.
        QGuiApplication::setPalette(SystemColors::palette(dark));
        for (const Sample &sample : samples) {
            const Model model(sampleWith(sample.cpu, sample.memory, 1000, sample.diskAvailable, sample.battery),
                              sample.codex);
            for (int metric = 0; metric < 5; ++metric) {
                MenuBarStatusSnapshot s = AppDelegate::makeMenuBarStatusSnapshot(*model.state, metric);
                // Equal snapshots from different samples or appearances are added only once, so
                // each distinct look becomes one set of rows.
                if (!snapshots.contains(s))
                    snapshots << s;
            }
        }
    }
    // Restores the palette; later slots compare against light colours.
    QGuiApplication::setPalette(themePalette);

    // GNOME's black top bar, other dark and light panels.
    const QList<std::pair<const char *, QColor>> bars = {{"black bar", QColor(0, 0, 0)},
                                                         {"dark bar", QColor(0x30, 0x30, 0x30)},
                                                         {"light bar", QColor(0xde, 0xdd, 0xda)},
                                                         {"white bar", QColor(255, 255, 255)}};
    // Each distinct snapshot is paired with each of four bar colours, from black to white.
    for (const MenuBarStatusSnapshot &s : snapshots)
        for (const auto &[barName, bar] : bars) {
            // The ARGB hex colour goes into the row name, so rows with the same title but
            // different colours have different names.
            const QString colour = s.color.name(QColor::HexArgb);
            QTest::addRow("%s, %s, %s", qPrintable(s.title), qPrintable(colour), barName) << s << bar;
        }
}

// Whatever the panel's colour and whatever the item was told of it, the gauge
// stands out from the bar: on each of its four sides, at every size, its edge
// has a pixel of contrast 3:1 or more against the bar, also where the level is
// empty or the metric's colour is as dark or as light as the bar.
void TestStatusViews::trayGaugeReadsOnAnyBar()
{
    QFETCH(MenuBarStatusSnapshot, snapshot);
    QFETCH(QColor, bar);
    // Three things the item may be told of the panel: nothing, a near-white label or a near-black
    // label, each translucent.
    const QList<std::pair<const char *, std::optional<QColor>>> inks = {{"nothing told", std::nullopt},
                                                                        {"light label", QColor(255, 255, 255, 235)},
                                                                        {"dark label", QColor(0, 0, 0, 220)}};
    for (const auto &[inkName, label] : inks)
        for (const int size : MenuBarStatusProgressView::gaugeSizes) {
            const QImage gauge =
                MenuBarStatusProgressView::trayGaugeImage(snapshot, size, TrayInk::forPanelLabel(label))
                    .convertToFormat(QImage::Format_ARGB32);
            // The gauge is composited over an opaque fill of the bar colour, so contrast is
            // measured on the colour the viewer actually sees.
            QImage onBar(gauge.size(), QImage::Format_RGB32);
            onBar.fill(bar);
            {
                // The painter lives in its own scope, so painting ends before onBar's pixels are
                // read.
                QPainter p(&onBar);
                p.drawImage(0, 0, gauge);
            }
            // From each side along the middle, the first two pixels of the gauge.
            const struct
            {
                const char *side;
                QPoint start, step;
            } sides[] = {{"left", {0, size / 2}, {1, 0}},
                         {"right", {size - 1, size / 2}, {-1, 0}},
                         {"top", {size / 2, 0}, {0, 1}},
                         {"bottom", {size / 2, size - 1}, {0, -1}}};
            // Steps in from each edge along the middle line until the gauge's first
            // non-transparent pixel.
            for (const auto &side : sides) {
                QPoint at = side.start;
                while (gauge.rect().contains(at) && gauge.pixelColor(at).alpha() == 0)
                    at += side.step;
                // If the middle line holds no inked pixel, best stays 0 and the side fails.
                // Otherwise the better of the first two inked pixels must reach 3:1.
                double best = 0;
                for (int i = 0; i < 2 && gauge.rect().contains(at); ++i, at += side.step)
                    best = std::max(best, contrast(onBar.pixelColor(at), bar));
                QVERIFY2(best >= 3.0,
                         qPrintable(QStringLiteral("%1, %2 px, %3 edge: contrast %4")
                                        .arg(QLatin1String(inkName))
                                        .arg(size)
                                        .arg(QLatin1String(side.side))
                                        .arg(best, 0, 'f', 2)));
            }
        }
}

void TestStatusViews::popoverCards_data()
{
    QTest::addColumn<SystemSnapshot>("sample");
    QTest::addColumn<std::optional<double>>("codex");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QList<double>>("progress");
    QTest::addColumn<QList<StatusTone>>("tints");

    using O = std::optional<double>;
    using T = StatusTone;
    // A zero disk total shows "0%" rather than "Not reported". The other absent figures show "Not
    // reported" with empty bars.
    QTest::newRow("absent readings") << sampleWith(O(), O(), 0, 0, O()) << O()
                                     << QStringList{"Not reported", "Not reported", "0%", "Not reported"}
                                     << QList<double>{0, 0, 0, 0} << QList<T>{T::Blue, T::Teal, T::Green, T::Red};
    // 150 % shows as text but every bar is clamped to 1. With 0 free of 1000, disk is 100 % and
    // Red.
    QTest::newRow("150 percent") << sampleWith(150, 150, 1000, 0, O()) << O(150.0)
                                 << QStringList{"150%", "150%", "100%", "150%"} << QList<double>{1, 1, 1, 1}
                                 << QList<T>{T::Blue, T::Teal, T::Red, T::Purple};
    // The tone follows the unrounded figure: codex 14.9 shows "15%" yet stays Red, and 34.99 shows
    // "35%" yet is Orange, not Purple.
    QTest::newRow("edges: disk 75, codex 14.9")
        << sampleWith(0, 100, 10000, 2500, O()) << O(14.9) << QStringList{"0%", "100%", "75%", "15%"}
        << QList<double>{0, 1, 0.75, 0.149} << QList<T>{T::Blue, T::Teal, T::Orange, T::Red};
    // 1000 free of 8000 is 87.5 % used, shown as "88%" and Orange.
    QTest::newRow("edges: disk 87.5, codex 35")
        << sampleWith(12.5, 50, 8000, 1000, O()) << O(35.0) << QStringList{"13%", "50%", "88%", "35%"}
        << QList<double>{0.125, 0.5, 0.875, 0.35} << QList<T>{T::Blue, T::Teal, T::Orange, T::Purple};
    QTest::newRow("edges: disk 90, codex 34.99")
        << sampleWith(1, 1, 10000, 1000, O()) << O(34.99) << QStringList{"1%", "1%", "90%", "35%"}
        << QList<double>{0.01, 0.01, 0.9, 0.3499} << QList<T>{T::Blue, T::Teal, T::Red, T::Orange};
}

void TestStatusViews::popoverCards()
{
    QFETCH(SystemSnapshot, sample);
    QFETCH(std::optional<double>, codex);
    QFETCH(QStringList, values);
    QFETCH(QList<double>, progress);
    QFETCH(QList<StatusTone>, tints);

    Model model(sample, codex);
    MenuBarPopoverView view(*model.state, {}, {GridColumn{10, 8}, GridColumn{10, 8}});
    // 300 wide, with height from the view's own size hint.
    view.resize(300, view.sizeHint().height());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QStringList titles{"CPU", "Mem", "Disk", "Codex"};
    const QStringList subtitles{"处理器", "内存", "硬盘已用", "剩余额度"};
    QCOMPARE(view.cards().size(), 4);
    for (int i = 0; i < 4; ++i) {
        CockpitMetricCard *card = view.cards()[i];
        const MenuBarCockpitMetric &m = card->metric();
        QCOMPARE(m.title, titles[i]);
        QCOMPARE(m.subtitle, subtitles[i]);
        QCOMPARE(m.value, values[i]);
        // Both values are offset by 1 because qFuzzyCompare fails whenever one side is exactly 0.
        QVERIFY2(qFuzzyCompare(1.0 + m.progress, 1.0 + progress[i]), qPrintable(m.title));
        QCOMPARE(m.tint, toneColor(tints[i]));

        // The rendered bar: tinted at its start when anything is filled, at its end only when full.
        const QImage image = card->grab().toImage();
        const QRectF bar = card->barRect();
        const int y = static_cast<int>(bar.center().y());
        // The bar start, 2 px in, is tinted only above 0.02 progress, so the 0.01 rows stay
        // untinted. The end, 3 px in, is tinted only from 0.99.
        QCOMPARE(near(image.pixelColor(static_cast<int>(bar.left()) + 2, y), m.tint, 12), m.progress > 0.02);
        QCOMPARE(near(image.pixelColor(static_cast<int>(bar.right()) - 3, y), m.tint, 12), m.progress >= 0.99);
    }
    // The grid: CPU and Mem on the first row, Disk and Codex below.
    QCOMPARE(view.cards()[0]->y(), view.cards()[1]->y());
    QVERIFY(view.cards()[2]->y() > view.cards()[0]->y());
    QVERIFY(view.cards()[1]->x() > view.cards()[0]->x());
    // The first card must be at least 72 px tall.
    QVERIFY(view.cards()[0]->height() >= 72);

    // A later publication re-renders the cards.
    model.state->publishCodexQuota(quotaWith(80));
    QCOMPARE(view.cards()[3]->metric().value, QStringLiteral("80%"));
    QCOMPARE(view.cards()[3]->metric().tint, light::purple);

    // Publications while it is closed show when it opens again, the latest one.
    view.hide();
    model.state->publishCodexQuota(quotaWith(55));
    model.state->publishCodexQuota(quotaWith(30));
    view.show();
    QCOMPARE(view.cards()[3]->metric().value, QStringLiteral("30%"));
    QCOMPARE(view.cards()[3]->metric().tint, toneColor(StatusLevels::codexQuotaTone(30.0)));
}

void TestStatusViews::popoverTextsReachScreenReaders()
{
    // Figures chosen so that each expected percent string below comes from one known source: cpu
    // 42, memory 50, codex 60.
    Model model(sampleWith(42, 50, 1000, 500, 80), 60);
    int opened = 0;
    // The open callback counts calls, so the click below can be checked to fire it exactly once.
    MenuBarPopoverView view(*model.state, [&] { ++opened; }, {GridColumn{}, GridColumn{}});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QStringList texts = accessibleTexts(&view);
    // Bilingual titles and subtitles, each card's value and both button labels must all be
    // reachable as accessible names.
    for (const char *expected : {"岚舟", "Tambrel", "运行中", "CPU", "处理器", "42%", "Mem", "内存", "50%", "Disk",
                                 "硬盘已用", "Codex", "剩余额度", "60%", "打开 / Open", "退出 / Quit"})
        QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);

    // The painted value is a static text; the card's bar is no element of its own.
    QAccessibleInterface *value =
        QAccessible::queryAccessibleInterface(view.cards()[0]->findChild<QWidget *>(QStringLiteral("value")));
    // The card's child named "value" must be its own static text element carrying the value.
    QVERIFY(value);
    QCOMPARE(value->role(), QAccessible::StaticText);
    QCOMPARE(value->text(QAccessible::Name), QStringLiteral("42%"));

    QTest::mouseClick(view.openButton(), Qt::LeftButton);
    QCOMPARE(opened, 1);
}

void TestStatusViews::popoverPlacement()
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(300, 300);
    // Below a tray icon in a top panel, centred on it.
    QCOMPARE(MenuBarPopover::placement(QRect(900, 0, 24, 24), {}, screen, size), QPoint(762, 28));
    // Kept on screen at the right edge.
    QCOMPARE(MenuBarPopover::placement(QRect(1896, 0, 24, 24), {}, screen, size), QPoint(1620, 28));
    // A bottom panel opens upwards.
    QCOMPARE(MenuBarPopover::placement(QRect(900, 1056, 24, 24), {}, screen, size), QPoint(762, 752));
    // No tray geometry: at the cursor.
    QCOMPARE(MenuBarPopover::placement(QRect(), QPoint(400, 300), screen, size), QPoint(250, 308));
}

void TestStatusViews::touchBarItems()
{
    Model model(sampleWith(10, 20, 100, 50, 80), 60);
    TouchBarController controller(*model.state);
    // Before any strip is requested, refresh creates no view.
    controller.refresh(); // no strip requested yet: nothing happens
    QVERIFY(!controller.statusStripView());

    std::unique_ptr<TouchBar> bar = controller.makeTouchBar();
    QCOMPARE(bar->customizationIdentifier, QStringLiteral("local.Ostrivan.touchbar"));
    QCOMPARE(bar->defaultItemIdentifiers,
             QStringList({QStringLiteral("local.Ostrivan.touchbar.statusStrip"), TouchBar::flexibleSpaceIdentifier}));
    // Exactly the default items are allowed in customisation, and only the strip is required.
    QCOMPARE(bar->customizationAllowedItemIdentifiers, bar->defaultItemIdentifiers);
    QCOMPARE(bar->customizationRequiredItemIdentifiers,
             QStringList({QStringLiteral("local.Ostrivan.touchbar.statusStrip")}));
    // An identifier the bar does not know gives no item.
    QCOMPARE(bar->itemForIdentifier(QStringLiteral("local.Ostrivan.touchbar.other")), nullptr);

    TouchBarItem *item = bar->itemForIdentifier(TouchBarController::statusStripIdentifier);
    QVERIFY(item);
    QCOMPARE(item->customizationLabel(), QStringLiteral("Tambrel"));
    // The item's view is the controller's strip view, and asking again returns the same item
    // rather than a new one.
    QCOMPARE(item->view(), controller.statusStripView());
    QCOMPARE(bar->itemForIdentifier(TouchBarController::statusStripIdentifier), item);

    // Released by the bar: later refreshes do not touch it; a new request builds a new strip.
    bar->releaseItem(TouchBarController::statusStripIdentifier);
    QVERIFY(!controller.statusStripView());
    controller.refresh();
    QVERIFY(bar->itemForIdentifier(TouchBarController::statusStripIdentifier)->view());
}

void TestStatusViews::touchBarStrip()
{
    // cpu 130 fills its bar. Disk is 9000 of 10000 used, 90 % and Red. Battery and codex are
    // unreported.
    Model model(sampleWith(130, 41, 10000, 1000, std::nullopt), std::nullopt);
    TouchBarController controller(*model.state);
    auto bar = controller.makeTouchBar();
    auto *strip = qobject_cast<TouchBarStatusStripView *>(
        bar->itemForIdentifier(TouchBarController::statusStripIdentifier)->view());
    QVERIFY(strip);
    strip->resize(5 * 110 + 4 * 8, 30);
    strip->show();
    QVERIFY(QTest::qWaitForWindowExposed(strip));

    const QList<TouchBarMetric> order{TouchBarMetric::cpu, TouchBarMetric::memory, TouchBarMetric::disk,
                                      TouchBarMetric::battery, TouchBarMetric::codex};
    const QStringList texts{"CPU 130%", "Mem 41%", "Disk 90%", "Batt Not reported", "Codex Not reported"};
    const QList<QColor> fills{light::blue, light::teal, light::red, light::secondaryLabel, light::red};
    const QList<double> progress{1.0, 0.41, 0.9, 0, 0};

    const QImage image = strip->grab().toImage();
    int previousX = -1;
    for (int i = 0; i < order.size(); ++i) {
        // Segments are looked up by metric, then checked for text, accessible name, role, progress
        // and colour.
        TouchBarMetricSegmentView *segment = strip->segments().value(order[i]);
        QVERIFY(segment);
        QCOMPARE(segment->text(), texts[i]);
        QCOMPARE(segment->accessibleName(), texts[i]);
        QCOMPARE(QAccessible::queryAccessibleInterface(segment)->role(), QAccessible::StaticText);
        QCOMPARE(segment->progress(), progress[i]);
        QCOMPARE(segment->barColor(), fills[i]);
        // Each segment must start right of the one before, so metric order is left to right.
        QVERIFY(segment->x() > previousX); // left to right in metric order
        QVERIFY(segment->width() >= 92);
        previousX = segment->x();

        // barRect is in the segment's coordinates; translating by its position gives the strip
        // coordinates used on the grabbed image.
        const QRectF barRect = segment->barRect().translated(segment->pos());
        const int y = static_cast<int>(barRect.center().y());
        const bool filledStart = near(image.pixelColor(static_cast<int>(barRect.left()) + 1, y), fills[i], 12);
        const bool filledEnd = near(image.pixelColor(static_cast<int>(barRect.right()) - 1, y), fills[i], 12);
        if (i != 3) { // the secondary colour is too close to the track to tell apart
            QCOMPARE(filledStart, progress[i] > 0);
            QCOMPARE(filledEnd, progress[i] >= 0.99); // 130 % fills the bar, no wider
        }
    }

    const QStringList read = accessibleTexts(strip);
    for (const QString &t : texts)
        QVERIFY2(read.contains(t), qPrintable(t));
}

void TestStatusViews::touchBarFollowsEveryChange()
{
    Model model(sampleWith(10, 20, 100, 50, 80), 60);
    TouchBarController controller(*model.state);
    auto bar = controller.makeTouchBar();
    // The lookup builds the strip; without a strip the controller queues no refresh, as the next
    // test shows.
    bar->itemForIdentifier(TouchBarController::statusStripIdentifier);
    QSignalSpy refreshed(&controller, &TouchBarController::refreshed);

    model.state->publishCodexQuota(quotaWith(10));
    model.state->publishCodexQuota(quotaWith(20));
    model.state->publishCodexQuota(quotaWith(70));
    // Publishing does not refresh within the call. Each of the three publications later gives its
    // own refresh, none merged, and the strip ends at the last value.
    QCOMPARE(refreshed.count(), 0); // each refresh runs on a later turn
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 3, WaitLimits::hangMilliseconds);
    QCOMPARE(controller.statusStripView()->segments().value(TouchBarMetric::codex)->text(),
             QStringLiteral("Codex 70%"));
}

// A controller whose bar has no strip yet (as on a desktop without a Touch Bar)
// queues no turn per change: the model publishes several values every second.
void TestStatusViews::touchBarWithoutStripQueuesNothing()
{
    // Counts MetaCall events delivered to the controller; Qt posts these for queued invocations,
    // so each one is a later turn the controller scheduled.
    struct QueuedCalls : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::MetaCall;
            return false;
        }
    } queued;
    Model model(sampleWith(10, 20, 100, 50, 80), 60);
    TouchBarController controller(*model.state);
    controller.installEventFilter(&queued);
    QSignalSpy refreshed(&controller, &TouchBarController::refreshed);

    model.state->publishCodexQuota(quotaWith(10));
    model.state->publishCodexQuota(quotaWith(20));
    // Delivers anything posted, so a queued refresh would be counted before the check.
    QCoreApplication::processEvents();
    QCOMPARE(queued.count, 0);
    QCOMPARE(refreshed.count(), 0);

    // Once shown, the strip starts from the latest figures and follows each change.
    auto bar = controller.makeTouchBar();
    // Building the strip fills it from the figures published while there was none: it shows 20 %
    // at once, with no refresh.
    bar->itemForIdentifier(TouchBarController::statusStripIdentifier);
    QCOMPARE(controller.statusStripView()->segments().value(TouchBarMetric::codex)->text(),
             QStringLiteral("Codex 20%"));
    model.state->publishCodexQuota(quotaWith(70));
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 1, WaitLimits::hangMilliseconds);
    // One change after the strip exists queues exactly one turn and gives one refresh.
    QCOMPARE(queued.count, 1);
    QCOMPARE(controller.statusStripView()->segments().value(TouchBarMetric::codex)->text(),
             QStringLiteral("Codex 70%"));
}

TAMBREL_TEST_MAIN(TestStatusViews, QApplication)
#include "tst_statusviews.moc"
