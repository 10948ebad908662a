// What the GUI thread does for one refresh tick of the running shell, with the
// small scripted services of the dashboard tests: a new sample in which the CPU
// figure and the disk rates changed and nearly everything else stayed. A tick
// is the scheduler's own (AppDelegate::refreshTick: a refresh, the tray's
// repaint), the result's publication and every repaint and layout it causes,
// in the dashboard window (open, or closed for the tray alone) and the tray
// icon. The rotation and the refresh timers are stopped, so every iteration is
// one tick and nothing else; the tray shows the CPU, the figure that changes.
//
// Figures that the machine's load does not change come from instruction
// counts: with TAMBREL_BENCH_ITERATIONS set every benchmark runs exactly that
// many ticks (after 16 untimed ones that bring it to its running state), and
// where callgrind's header is at hand the costs are zeroed before the ticks and
// dumped after them, so the dump "ticks" (the file ending in ".1-01", the GUI
// thread) holds the ticks alone; divide its total by the count:
//
//   TAMBREL_BENCH_ITERATIONS=24 valgrind --tool=callgrind --separate-threads=yes
//       build/test/bench/bench_shelltick --benchmark_filter=SportOpen
//
// SportTrayHosted is the tray alone as it runs: a tray host (a window of the
// benchmark's own, as Qt's XEmbed icon is) repaints the icon whenever it is
// given a new one, the tray moves to its next metric every fourth tick, as the
// 4-second rotation does at one tick a second, and the memory and disk figures
// move a little each sample, as a running machine's do.
//
// SportOpenMoving is the open dashboard on a machine whose disk rates go from
// nothing to kilobytes to megabytes a second and back, as a running one's do:
// most of their texts change their width. The "layouts" counter is the layout
// requests a tick sends (each is a level of the window laid out again). A new
// text that fits its label's box asks for none: before that, 24 ticks under
// callgrind took 92.9 M instructions and 7.5 layouts a tick here, after it 57.9 M
// and 1 (the disk tile's own, where its rates are shrunk to fit); SportOpen 32.8 M
// and 1.1 before, 31.5 M and 0 after.
//
// (Two runs with different counts do not give a tick by difference: the set-up
// waits for the window's animation on the clock, which valgrind slows.)

#include "app/AppDelegate.h"
#include "app/DashboardWindow.h"
#include "app/MonitoringScheduler.h"
#include "app/StatusItem.h"
#include "dashboard/DashboardView.h"
#include "system/Settings.h"

#include "../tests/dashboard/DashboardFixture.h"

#include <benchmark/benchmark.h>

#include "PaintCounter.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <iterator>
#include <memory>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

void settle()
{
    processEventsAFewTimes();
}

// A tray host's window: it paints the item's icon, again each time it is given a new one.
class TrayHost : public QWidget
{
public:
    explicit TrayHost(const StatusItem &item) : m_item(item)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(22, 22);
        show();
    }
    void follow()
    {
        if (m_item.icon().cacheKey() != m_shown) {
            m_shown = m_item.icon().cacheKey();
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_item.icon().paint(&p, rect());
    }

private:
    const StatusItem &m_item;
    qint64 m_shown = 0;
};

// Counts the layouts a tick computes: each layout request a widget gets is its
// layout worked out again.
class LayoutCounter : public QObject
{
public:
    LayoutCounter() { qApp->installEventFilter(this); }
    ~LayoutCounter() override { qApp->removeEventFilter(this); }
    qint64 count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType())
            ++count;
        return false;
    }
};

enum class Tray { Alone, Hosted };
enum class Machine { Steady, Moving };

// The dashboard's scripted machine, with the memory in use and the free disk
// space moving by a few megabytes a sample; with `ratesMove` the disk's rates
// also go from nothing to kilobytes to megabytes a second and back, as a
// running machine's do (most of their texts change their width).
struct MovingMonitor : fixture::Monitor
{
    int step = 0;
    bool ratesMove = false;
    SystemSnapshot sample(const DiskIOSnapshot &io) override
    {
        if (ratesMove) {
            static constexpr quint64 reads[] = {0, 120 * 1024, 12 * fixture::MiB, 3 * 1024, 640 * 1024};
            static constexpr quint64 writes[] = {48 * 1024, 0, 2 * fixture::MiB, 900 * 1024};
            std::lock_guard lock(mutex);
            readStep = reads[step % std::size(reads)];
            writeStep = writes[step % std::size(writes)];
        }
        SystemSnapshot s = fixture::Monitor::sample(io);
        const int wave = ++step % 7;
        const quint64 used = s.memoryUsedBytes.value_or(0) + quint64(wave) * 3 * fixture::MiB;
        s.memoryUsedBytes = used;
        s.memoryUsedPercent = 100.0 * double(used) / double(s.memoryTotalBytes.value_or(1));
        s.diskCapacity.availableBytes -= quint64(step) * fixture::MiB;
        return s;
    }
};

void shellTick(benchmark::State &run, bool sport, bool dashboardOpen, Tray tray = Tray::Alone,
               Machine machine = Machine::Steady)
{
    Settings::instance().setValue(DashboardView::sportThemeKey, sport);
    fixture::Services services;
    if (tray == Tray::Hosted || machine == Machine::Moving) {
        auto monitor = std::make_shared<MovingMonitor>();
        monitor->ratesMove = machine == Machine::Moving;
        services.monitor = monitor;
    }
    AppDelegate::Options options;
    options.makeServices = [&services] { return services.services(); };
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
        return new DashboardView(state, parent);
    };
    options.trayAvailable = [] { return true; };
    AppDelegate shell(std::move(options));
    shell.applicationDidFinishLaunching();
    AppState &state = shell.state();
    shell.scheduler().stop();
    shell.menuBarRotationTimer()->stop();
    fixture::refreshAndWait(state);
    if (!dashboardOpen && shell.dashboardWindow())
        shell.dashboardWindow()->close(); // deleted on close, on a later turn
    settle();
    if (auto *window = shell.dashboardWindow())
        if (auto *view = window->findChild<DashboardView *>())
            while (view->isAnimating())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    settle();

    std::unique_ptr<TrayHost> host;
    if (tray == Tray::Hosted)
        host = std::make_unique<TrayHost>(*shell.statusItem());
    int ticks = 0;

    double cpu = 5;
    const auto tick = [&] {
        {
            std::lock_guard lock(services.monitor->mutex);
            cpu = cpu > 90 ? 5 : cpu + 7.3;
            services.monitor->cpu = cpu;
        }
        if (host && ++ticks % 4 == 0)
            shell.menuBarRotationTimerFired();
        shell.refreshTick();
        state.waitForQueue(); // the result now waits in the GUI thread's queue
        settle(); // publish, update the widgets and the tray, repaint
        if (host) {
            host->follow();
            settle();
        }
    };
    // The running application's state: the rates learnt, every figure's glyphs
    // drawn once, the CPU figure's round of values seen.
    for (int i = 0; i < 16; ++i)
        tick();

    PaintCounter paints;
    LayoutCounter layouts;
    CALLGRIND_ZERO_STATS;
    for (auto _ : run)
        tick();
    CALLGRIND_DUMP_STATS_AT("ticks");
    run.counters["widgetPaints"] = benchmark::Counter(double(paints.count), benchmark::Counter::kAvgIterations);
    run.counters["layouts"] = benchmark::Counter(double(layouts.count), benchmark::Counter::kAvgIterations);
    host.reset();
    shell.applicationWillTerminate();
}

void BM_ShellTick_SportOpen(benchmark::State &run)
{
    shellTick(run, true, true);
}
void BM_ShellTick_SportTrayOnly(benchmark::State &run)
{
    shellTick(run, true, false);
}
void BM_ShellTick_NormalOpen(benchmark::State &run)
{
    shellTick(run, false, true);
}
void BM_ShellTick_SportTrayHosted(benchmark::State &run)
{
    shellTick(run, true, false, Tray::Hosted);
}
void BM_ShellTick_SportOpenMoving(benchmark::State &run)
{
    shellTick(run, true, true, Tray::Alone, Machine::Moving);
}

void registerAll()
{
    const int iterations = qEnvironmentVariableIntValue("TAMBREL_BENCH_ITERATIONS");
    for (auto [name, function] : {std::pair{"BM_ShellTick_SportOpen", &BM_ShellTick_SportOpen},
                                  std::pair{"BM_ShellTick_SportTrayOnly", &BM_ShellTick_SportTrayOnly},
                                  std::pair{"BM_ShellTick_NormalOpen", &BM_ShellTick_NormalOpen},
                                  std::pair{"BM_ShellTick_SportTrayHosted", &BM_ShellTick_SportTrayHosted},
                                  std::pair{"BM_ShellTick_SportOpenMoving", &BM_ShellTick_SportOpenMoving}}) {
        auto *b = benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMicrosecond);
        if (iterations > 0)
            b->Iterations(iterations);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
