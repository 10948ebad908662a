#include "ShellFakes.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/MenuBarStatusProgressView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <array>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double luminance(QRgb rgb)
{
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrastRatio(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The icon over a panel of one colour, as the panel shows it.
QImage composite(const QImage &icon, const QColor &panel)
{
    QImage out(icon.size(), QImage::Format_RGB32);
    out.fill(panel);
    QPainter p(&out);
    p.drawImage(0, 0, icon);
    return out;
}

// How well one text row of the icon reads on the panel: within the box around
// the row's ink (every pixel the icon covers, and one pixel around it), the
// contrast ratio between the light and the dark end of what the reader sees
// (the 90th and 10th percentile of luminance). A row drawn in the panel's own
// colour has nothing to tell apart and scores 1. A row without ink scores 0.
double rowLegibility(const QImage &icon, const QImage &shown, int top, int bottom)
{
    int left = icon.width(), right = -1, inkTop = bottom, inkBottom = top - 1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    if (right < 0)
        return 0;
    left = std::max(0, left - 1);
    right = std::min(icon.width() - 1, right + 1);
    inkTop = std::max(top, inkTop - 1);
    inkBottom = std::min(bottom - 1, inkBottom + 1);
    std::vector<double> lum;
    for (int y = inkTop; y <= inkBottom; ++y)
        for (int x = left; x <= right; ++x)
            lum.push_back(luminance(shown.pixel(x, y)));
    std::sort(lum.begin(), lum.end());
    const double dark = lum[lum.size() / 10];
    const double light = lum[lum.size() - 1 - lum.size() / 10];
    return contrastRatio(light, dark);
}

struct Panel
{
    const char *name;
    QColor color;
    QColor label; // the label colour such a panel tells
};

const Panel panels[] = {
    {"black", QColor(0, 0, 0), QColor(255, 255, 255)},
    {"white", QColor(255, 255, 255), QColor(0, 0, 0)},
    {"grey", QColor(128, 128, 128), QColor(0, 0, 0)},
    {"blue", QColor(0x2a, 0x5d, 0xb0), QColor(255, 255, 255)},
};

// WCAG's level for body text: tray text is small, so nothing less will do.
constexpr double legibleContrast = 4.5;

} // namespace

class TestTrayIconLegibility : public QObject
{
    Q_OBJECT

private slots:
    void everyFrameReadsOnEveryPanel_data();
    void everyFrameReadsOnEveryPanel();
};

void TestTrayIconLegibility::everyFrameReadsOnEveryPanel_data()
{
    QTest::addColumn<int>("metric");
    QTest::addColumn<bool>("reported");
    for (int metric = 0; metric < 5; ++metric)
        for (bool reported : {false, true})
            QTest::addRow("%s-%s", std::array{"cpu", "mem", "disk", "bat", "cod"}[metric],
                          reported ? "reported" : "absent")
                << metric << reported;
}

// What a desktop without a battery and before the first Codex read shows, and
// the same with every figure reported: each of the five rotation frames at every
// tray size, over black, white, mid-grey and blue panels, when the panel tells
// nothing about its colours, and when it tells its label colour.
void TestTrayIconLegibility::everyFrameReadsOnEveryPanel()
{
    QFETCH(int, metric);
    QFETCH(bool, reported);
    FakeServices fakes;
    const std::optional<double> none;
    fakes.monitor->set(reported ? sampleWith(12.5, 41, 1000, 300, 64) : sampleWith(none, none, 0, 0, none));
    AppState state(fakes.services());
    state.publishCodexQuota(quotaWith(reported ? std::optional<double>(52) : none));
    const MenuBarStatusSnapshot snapshot = AppDelegate::makeMenuBarStatusSnapshot(state, metric);

    QStringList report;
    bool allLegible = true;
    for (int size : {22, 24, 32, 48}) {
        // The text rows lie above the bar, which takes the bottom fifth.
        const int textBottom = size * 3 / 4;
        for (const Panel &panel : panels) {
            for (bool told : {false, true}) {
                const QImage icon = MenuBarStatusProgressView::trayImage(
                    snapshot, size, TrayInk::forPanelLabel(told ? std::optional<QColor>(panel.label) : std::nullopt));
                QCOMPARE(icon.size(), QSize(size, size));
                const QImage shown = composite(icon, panel.color);
                const double label = rowLegibility(icon, shown, 0, textBottom / 2);
                const double figure = rowLegibility(icon, shown, textBottom / 2, textBottom);
                report << QStringLiteral("%1px %2%3: label %4 figure %5")
                              .arg(size)
                              .arg(QLatin1String(panel.name), told ? QStringLiteral(" (told)") : QString())
                              .arg(label, 0, 'f', 2)
                              .arg(figure, 0, 'f', 2);
                allLegible = allLegible && label >= legibleContrast && figure >= legibleContrast;
            }
        }
    }
    qInfo().noquote() << snapshot.title << "|" << report.join(QStringLiteral("; "));
    QVERIFY2(allLegible, qPrintable(snapshot.title + QStringLiteral(": ") + report.join(QStringLiteral("; "))));
}

TAMBREL_TEST_MAIN(TestTrayIconLegibility, QApplication)
#include "tst_trayiconlegibility.moc"
