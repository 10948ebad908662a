// One full refresh pass of the running shell on this machine, with the real
// services, and the GUI thread's share of it: the time from the pass's result
// reaching the GUI thread to the published values (and the repaints they
// trigger: the dashboard's, the tray's and the Touch Bar's). Target: the GUI
// thread spends under 1 ms per refresh.
//
// History files and settings go to a temporary folder; the cache folders
// measured are the real ones under $HOME.

#include "app/AppDelegate.h"
#include "app/TouchBarController.h"
#include "dashboard/DashboardView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <chrono>

namespace {

// Times the events the GUI thread delivers to the model (the result of a pass)
// and to the shell objects that repaint from it.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    QObject *model = nullptr;
    QList<QObject *> repainters;
    qint64 publishNs = 0;
    qint64 repaintNs = 0;
    qint64 allNs = 0; // every event the GUI thread handled (painting included)
    int depth = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool outermost = depth == 0;
        const bool isModel = receiver == model && event->type() == QEvent::MetaCall;
        const bool isRepaint = !isModel && event->type() == QEvent::MetaCall && repainters.contains(receiver);
        QElapsedTimer timer;
        timer.start();
        ++depth;
        const bool result = QApplication::notify(receiver, event);
        --depth;
        const qint64 elapsed = timer.nsecsElapsed();
        if (isModel)
            publishNs += elapsed;
        else if (isRepaint)
            repaintNs += elapsed;
        if (outermost)
            allNs += elapsed;
        return result;
    }
};

TimedApplication *app = nullptr;
AppDelegate *delegate = nullptr;

void waitForPublication(AppState &state)
{
    while (state.isRefreshing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents(); // the coalesced repaints and Touch Bar refreshes
}

void BM_FullRefreshPass(benchmark::State &bench)
{
    AppState &state = delegate->state();
    waitForPublication(state);
    qint64 publish = 0, repaint = 0, all = 0;
    for (auto _ : bench) {
        app->publishNs = app->repaintNs = app->allNs = 0;
        const auto start = std::chrono::steady_clock::now();
        state.refresh();
        waitForPublication(state);
        const auto end = std::chrono::steady_clock::now();
        bench.SetIterationTime(std::chrono::duration<double>(end - start).count());
        publish += app->publishNs;
        repaint += app->repaintNs;
        all += app->allNs;
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["gui_publish_us"] = benchmark::Counter(static_cast<double>(publish) / n / 1000.0);
    bench.counters["gui_repaint_us"] = benchmark::Counter(static_cast<double>(repaint) / n / 1000.0);
    bench.counters["gui_total_us"] = benchmark::Counter(static_cast<double>(publish + repaint) / n / 1000.0);
    bench.counters["gui_all_events_us"] = benchmark::Counter(static_cast<double>(all) / n / 1000.0);
}
BENCHMARK(BM_FullRefreshPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/runtime")).toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    TimedApplication application(argc, argv);
    app = &application;
    // The shell as the application runs it, the dashboard window open.
    AppDelegate::Options options;
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
        return new DashboardView(state, parent);
    };
    AppDelegate shell(std::move(options));
    delegate = &shell;
    shell.applicationDidFinishLaunching();
    application.model = &shell.state();
    application.repainters = {&shell, shell.touchBarController()};
    // A strip on screen, so the Touch Bar's refreshes do their full work too.
    shell.touchBar()->itemForIdentifier(TouchBarController::statusStripIdentifier);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shell.applicationWillTerminate();
    return 0;
}
