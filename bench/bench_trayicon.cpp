// One step of the tray icon's rotation as the GUI thread does it: a new snapshot
// (the next metric, with a new figure) drawn into a new icon, and the icon's
// picture taken at the size the tray shows (an XEmbed tray asks for one size;
// a StatusNotifier host reads all four). The texts come from the cache of
// drawn lines, so a step costs copying two lines and filling the bar.
// Target: well under 100 us a step, so the tray alone stays far below 1 ms of
// the GUI thread a second in Sport.

#include "app/MenuBarStatusProgressView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

namespace {

const QString labels[] = {QStringLiteral("CPU"), QStringLiteral("Mem"), QStringLiteral("Disk"), QStringLiteral("Bat"),
                          QStringLiteral("Cod")};
const QColor colors[] = {QColor(0x0A, 0x84, 0xFF), QColor(0x40, 0xC8, 0xE0), QColor(0x30, 0xD1, 0x58),
                         QColor(255, 255, 255, 140), QColor(0xBF, 0x5A, 0xF2)};

MenuBarStatusSnapshot step(int i)
{
    const int metric = i % 5;
    const int value = (i * 7) % 101;
    MenuBarStatusSnapshot s;
    s.label = labels[metric];
    s.percentText = metric == 3 ? QStringLiteral("Not reported") : QString::number(value) + QLatin1Char('%');
    s.title = s.label + QLatin1Char(' ') + s.percentText;
    s.progress = metric == 3 ? 0 : value / 100.0;
    s.color = colors[metric];
    return s;
}

void BM_TrayRotationStep(benchmark::State &state)
{
    const auto sizes = state.range(0) == 0 ? QList<int>{22} : MenuBarStatusProgressView::traySizes;
    const TrayInk ink = TrayInk::forPanelLabel(std::nullopt);
    // The lines every step needs, drawn once as the first rotations would.
    for (int i = 0; i < 505; ++i)
        for (int side : sizes)
            benchmark::DoNotOptimize(MenuBarStatusProgressView::trayImage(step(i), side, ink));
    int i = 0;
    for (auto _ : state) {
        const QIcon icon = MenuBarStatusProgressView::trayIcon(step(i++), ink);
        for (int side : sizes)
            benchmark::DoNotOptimize(icon.pixmap(QSize(side, side), 1.0));
    }
}
BENCHMARK(BM_TrayRotationStep)->Arg(0)->Arg(1)->ArgNames({"all_sizes"})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
