// Building and painting the dashboard's cockpit page offscreen, and the work one
// published refresh causes: applying the figures and repainting what changed.

#include "dashboard/DashboardView.h"
#include "system/Settings.h"

#include "../tests/dashboard/DashboardFixture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "PaintCounter.h"

namespace {

// Benchmarks the dashboard view offscreen in the normal and Sport themes: building it and
// rendering it once, repainting after one published refresh, and rendering the whole window. Each
// benchmark stores the theme in Settings, refreshes the fixture's state and waits, then builds the
// view from it. The repaint benchmarks first let animations end and drain events, so that only the
// refresh's own work is timed. main points the home and XDG folders at a temporary directory and
// picks the offscreen platform before the QApplication exists.
void process()
{
    processEventsAFewTimes();
}

void buildAndFirstPaint(benchmark::State &run, bool sport)
{
    // The theme is stored before the state and the view are made, so every view of the run is
    // built in it.
    Settings::instance().setValue(DashboardView::sportThemeKey, sport);
    fixture::Services services;
    AppState state(services.services());
    fixture::refreshAndWait(state);
    QImage image(1180, 820, QImage::Format_ARGB32_Premultiplied);
    // Each iteration builds a new view from the same refreshed state, so construction, show and
    // one render are all timed.
    for (auto _ : run) {
        DashboardView view(state);
        view.resize(1180, 820);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        view.render(&image);
        // Using the pixels keeps the compiler from dropping the render as unused.
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_BuildAndFirstPaint_Normal(benchmark::State &run)
{
    buildAndFirstPaint(run, false);
}
void BM_BuildAndFirstPaint_Sport(benchmark::State &run)
{
    buildAndFirstPaint(run, true);
}

// One refresh's figures reach the page and the changed widgets repaint.
void repaintAfterRefresh(benchmark::State &run, bool sport, bool wholeWindow)
{
    Settings::instance().setValue(DashboardView::sportThemeKey, sport);
    fixture::Services services;
    AppState state(services.services());
    fixture::refreshAndWait(state);
    DashboardView view(state);
    view.resize(1180, 820);
    view.show();
    // Animation frames would otherwise fall into the timed iterations.
    while (view.isAnimating())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    process();
    QImage image(1180, 820, QImage::Format_ARGB32_Premultiplied);
    PaintCounter paints;
    double cpu = 5;
    for (auto _ : run) {
        run.PauseTiming();
        {
            std::lock_guard lock(services.monitor->mutex);
            // The figure steps by 7.3 and wraps once it passes 90, for example 85.3, then 92.6,
            // then back to 5, so every refresh brings a changed value.
            cpu = cpu > 90 ? 5 : cpu + 7.3;
            services.monitor->cpu = cpu;
        }
        state.refresh();
        // The refresh and the wait run with timing paused, so only the GUI-thread work below, plus
        // the render when wholeWindow is set, is timed.
        state.waitForQueue(); // the result now waits in the GUI thread's queue
        run.ResumeTiming();
        process(); // publish, update the widgets, repaint the dirty ones
        if (wholeWindow)
            view.render(&image);
    }
    // kAvgIterations divides the paints counted by the iterations, which gives the widget paints
    // per refresh.
    run.counters["widgetPaints"] = benchmark::Counter(double(paints.count), benchmark::Counter::kAvgIterations);
}

void BM_RepaintAfterRefresh_Normal(benchmark::State &run)
{
    repaintAfterRefresh(run, false, false);
}
void BM_RepaintAfterRefresh_Sport(benchmark::State &run)
{
    repaintAfterRefresh(run, true, false);
}
void BM_RepaintAfterRefreshWholeWindow_Sport(benchmark::State &run)
{
    repaintAfterRefresh(run, true, true);
}

// A full repaint of the whole window (a theme flip, an uncovered window).
void BM_RepaintWholeWindow_Sport(benchmark::State &run)
{
    Settings::instance().setValue(DashboardView::sportThemeKey, true);
    fixture::Services services;
    AppState state(services.services());
    fixture::refreshAndWait(state);
    DashboardView view(state);
    view.resize(1180, 820);
    view.show();
    while (view.isAnimating())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    process();
    QImage image(1180, 820, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : run) {
        // Only the render is timed, because the view is already built and settled.
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_RepaintWholeWindow_Sport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndFirstPaint_Normal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndFirstPaint_Sport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAfterRefresh_Normal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAfterRefresh_Sport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAfterRefreshWholeWindow_Sport)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The temporary directory lives until main returns, so the settings the benchmarks write stay
    // in it for the whole run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // The platform is set before QApplication is made, because QApplication chooses its platform
    // when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
