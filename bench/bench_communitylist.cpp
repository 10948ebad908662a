// The community page's discussion list under many posts: showing a room of 100,
// 1,000 and 10,000 posts, scrolling to its end and blocking one author, in the
// dashboard's scrolling container. The figures that matter are the longest
// single turn of the event loop (the longest time the window cannot answer)
// and the memory the page takes; the benchmark's own time is the whole run.

#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/views/CommunityDiscussionPanel.h"
#include "community/views/CommunityView.h"

#include "CommunityTestServer.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

namespace {

// The longest gap between two firings of a zero-interval timer: one turn of
// the event loop, with everything that ran in it. Measured in wall time and in
// the GUI thread's own CPU time (which a busy machine does not stretch).
class TurnMeter
{
public:
    TurnMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_longest = m_longestCpu = 0;
        m_timer.start();
    }
    double longestMs()
    {
        tick();
        return double(m_longest) / 1e6;
    }
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }
    void stop() { m_timer.stop(); }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        m_longest = std::max(m_longest, now - m_last);
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop for at least `ms`, and until `done` holds (at most 600 s).
template <typename F>
void runUntil(int ms, F done)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms || (!done() && clock.elapsed() < 600000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

CommunityMessage post(int i)
{
    static const QStringList texts = {
        QStringLiteral("今天的缓存清理省了 3 GB，Codex 额度还剩一半。"),
        QStringLiteral(
            "Anyone else seeing the disk graph jump after the update? Mine doubled overnight and then settled."),
        QStringLiteral("短句"),
        QStringLiteral("A longer note about the cockpit page: the quota ring, the disk figures and the cache list all "
                       "refresh together, which is nice, and the Sport theme is easy on the eyes at night. 岚舟不错。"),
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CommunityMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    m.roomId = CommunityMessageStore::roomId();
    m.nickname = QStringLiteral("author%1").arg(i % 17);
    m.text = texts[i % texts.size()] + QStringLiteral(" #%1").arg(i);
    m.createdAt = now.addSecs(-i);
    m.expiresAt = now.addSecs(86400);
    m.authorKey = QStringLiteral("key-%1").arg(i % 17);
    return m;
}

void BM_DiscussionList(benchmark::State &run)
{
    const int count = int(run.range(0));
    double showStall = 0, scrollStall = 0, blockStall = 0, memory = 0;
    double showCpu = 0, scrollCpu = 0, blockCpu = 0;
    for (auto _ : run) {
        // The service answers from a thread of its own, so that its work is not counted.
        QThread serviceThread;
        serviceThread.start();
        QObject inService;
        inService.moveToThread(&serviceThread);
        std::unique_ptr<CommunityTestServer> server;
        QMetaObject::invokeMethod(
            &inService,
            [&] {
                server = std::make_unique<CommunityTestServer>();
                server->start();
                for (int i = 0; i < count; ++i)
                    server->addMessage(post(i));
            },
            Qt::BlockingQueuedConnection);
        const auto stopService = qScopeGuard([&] {
            QMetaObject::invokeMethod(
                &inService, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
            serviceThread.quit();
            serviceThread.wait();
        });
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = server->url();
        configuration.tokenService = QStringLiteral("tambrel.bench.none");
        CommunityAccountStore account(configuration);

        const double before = residentMb();
        TurnMeter meter;
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.resize(1180, 820);
        auto *view = new CommunityView(account);
        scroll.setWidget(view);

        meter.start();
        scroll.show();
        runUntil(300, [&] { return view->board()->messages().size() == count && !view->board()->isLoading(); });
        runUntil(1500, [] { return true; });
        showStall = meter.longestMs();
        showCpu = meter.longestCpuMs();
        memory = residentMb() - before;

        meter.start();
        QTimer::singleShot(0, [&] { scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum()); });
        runUntil(500, [] { return true; });
        scrollStall = meter.longestMs();
        scrollCpu = meter.longestCpuMs();

        meter.start();
        auto *panel = view->findChild<CommunityDiscussionPanel *>();
        QTimer::singleShot(0, [&] { panel->blockAuthor(QStringLiteral("key-3")); });
        runUntil(1000, [] { return true; });
        blockStall = meter.longestMs();
        blockCpu = meter.longestCpuMs();
        meter.stop();
        if (view->board()->visibleMessages().size() >= count)
            run.SkipWithError("the block did not hide the author");
    }
    run.counters["show_stall_ms"] = showStall;
    run.counters["scroll_stall_ms"] = scrollStall;
    run.counters["block_stall_ms"] = blockStall;
    run.counters["show_stall_cpu_ms"] = showCpu;
    run.counters["scroll_stall_cpu_ms"] = scrollCpu;
    run.counters["block_stall_cpu_ms"] = blockCpu;
    run.counters["page_MB"] = memory;
}

BENCHMARK(BM_DiscussionList)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    // No Secret Service: the account store finds no token.
    const QString missing = QDir::tempPath() + QStringLiteral("/tambrel-bench-no-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missing.toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    {
        // The first page of a process pays once for fonts, styles and icons.
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
        configuration.tokenService = QStringLiteral("tambrel.bench.none");
        CommunityAccountStore account(configuration);
        CommunityView view(account);
        view.resize(1180, 820);
        view.show();
        runUntil(300, [] { return true; });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
