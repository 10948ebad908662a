// System sample, cache estimate (against du), the cache index's handling of a
// second's churn, and one history record into a day's file.

#include "monitoring/CacheAnalyzer.h"
#include "monitoring/CacheSizeIndex.h"
#include "monitoring/HistoryStores.h"
#include "monitoring/SystemMonitor.h"
#include "system/files/UniqueFd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The monitor is made once before the loop, so each iteration times only a `sample` call with a
// default-constructed argument, not the set-up.
void BM_SystemMonitorSample(benchmark::State &state)
{
    auto monitor = SystemMonitor::makeDefault();
    for (auto _ : state)
        benchmark::DoNotOptimize(monitor->sample({}));
}
BENCHMARK(BM_SystemMonitorSample)->Name("SystemMonitor.sample")->Unit(benchmark::kMicrosecond);

// 100,000 files in 5,000 folders: 50 folders of 99 subfolders each, 20 files per folder.
QString cacheTree()
{
    // Static, so the tree is built once per process and the estimate and du benchmarks measure the
    // same files; the temporary folder stays until the program exits.
    static QTemporaryDir dir;
    static bool built = false;
    if (!built) {
        built = true;
        int file = 0;
        for (int top = 0; top < 50; ++top) {
            const QString t = dir.path() + QStringLiteral("/top%1").arg(top);
            // A `sub` of -1 stands for the top folder itself, so each top folder holds 1 + 99 =
            // 100 folders: 50 × 100 = 5,000 folders, and 20 files each gives 100,000 files.
            for (int sub = -1; sub < 99; ++sub) {
                const QString folder = sub < 0 ? t : t + QStringLiteral("/sub%1").arg(sub);
                QDir().mkpath(folder);
                for (int f = 0; f < 20; ++f, ++file) {
                    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/file%1.bin").arg(f));
                    // `file` counts across the whole tree, so sizes vary: file 9 gets 71,271 %
                    // 65,536 = 5,735 bytes. `ftruncate` on the new, empty file sets a logical size
                    // without writing any data.
                    if (const UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644)); fd)
                        [[maybe_unused]]
                        int rc = ::ftruncate(fd.get(), (file * 7919) % 65536);
                }
            }
        }
    }
    return dir.path();
}

// Every run of a benchmark function adds to these, and `main` prints their medians; `main` prints
// nothing unless both vectors have entries.
std::vector<double> estimateMs;
std::vector<double> duMs;

void BM_CacheAnalyzerEstimate(benchmark::State &state)
{
    const QString tree = cacheTree();
    CacheAnalyzer analyzer({tree}, {}, QDir::homePath());
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const CacheEstimate e = analyzer.estimate();
        // Nanoseconds to milliseconds: 2,500,000 ns gives 2.5.
        estimateMs.push_back(t.nsecsElapsed() / 1e6);
        // Overwritten each iteration, so it reports the last estimate's total for comparison with
        // du's "bytes" counter.
        state.counters["bytes"] = double(e.totalBytes);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_CacheAnalyzerEstimate)->Name("CacheAnalyzer.estimate")->Unit(benchmark::kMillisecond)->MinTime(3);

// 20,000 files in 2,000 folders as the refresh benchmark lays them out: 20 top
// folders, each folder below with 10 subfolders, 10 files in each folder.
QString churnTree()
{
    static QTemporaryDir dir;
    static bool built = false;
    if (!built) {
        built = true;
        std::vector<std::string> all;
        const std::string root = dir.path().toStdString();
        for (int t = 0; t < 20; ++t)
            all.push_back(root + "/app" + std::to_string(t));
        // Breadth-first: `parent` walks the list from its start and gives each folder 10 children
        // until there are 2,000 folders. The 20 app folders become parents 0 to 19, so `all[20]`
        // is app0/d0.
        for (std::size_t parent = 0; all.size() < 2000; ++parent)
            for (int c = 0; c < 10 && all.size() < 2000; ++c)
                all.push_back(all[parent] + "/d" + std::to_string(c));
        for (const auto &f : all)
            QDir().mkpath(QString::fromStdString(f));
        for (int i = 0; i < 20000; ++i) {
            // Files go round-robin over the 2,000 folders, so folder k holds f{k}, f{k+2000}, and
            // so on: 10 files each.
            const std::string path = all[std::size_t(i) % all.size()] + "/f" + std::to_string(i) + ".bin";
            if (const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)); fd) [[maybe_unused]]
                int rc = ::ftruncate(fd.get(), (i * 7919) % 32768);
        }
    }
    return dir.path();
}

// What the refresh benchmark does to a cache each second: a log grows, a
// temporary file comes and one goes, and one file deep in the tree changes.
void churnOnce(const std::string &root, int tick)
{
    const std::string app = root + "/app" + std::to_string(tick % 20);
    {
        // The block closes the stream, so the 1 KiB append is on disk before the next estimate.
        std::ofstream log(app + "/app.log", std::ios::app);
        log << std::string(1024, 'l');
    }
    std::ofstream(app + "/tmp" + std::to_string(tick) + ".part") << std::string(4096, 'p');
    // `(tick + 15) % 20` is `(tick - 5) % 20`, the folder where tick - 5 made its file. For tick 7
    // it removes app2/tmp2.part. Below tick 5 the name has a negative number, no such file exists,
    // and the failed remove is ignored.
    std::remove(
        (root + "/app" + std::to_string((tick + 15) % 20) + "/tmp" + std::to_string(tick - 5) + ".part").c_str());
    const std::string some = root + "/app" + std::to_string(tick % 20) + "/d" + std::to_string(tick % 10) + "/f"
        + std::to_string(20 + tick % 20 + 20 * (tick % 10)) + ".bin";
    // Without O_CREAT an absent path makes no file. One byte written at offset 0 changes the
    // content and leaves a non-empty file's size as it is.
    if (const UniqueFd fd(::open(some.c_str(), O_WRONLY)); fd) [[maybe_unused]]
        auto n = ::pwrite(fd.get(), "x", 1, 0);
}

// One second's churn and the estimate after it: what the refresh thread spends
// on the cache index once the tree is measured.
void BM_CacheIndexChurn(benchmark::State &state)
{
    const QString tree = churnTree();
    CacheAnalyzer analyzer({tree}, {}, QDir::homePath());
    // Kept out of the timed loop, so the iterations measure only the follow-up estimates.
    analyzer.estimate(); // the first, full measurement
    const std::string root = tree.toStdString();
    int tick = 0;
    // The baseline is taken after the full measurement, so the counter below counts only rescans
    // that happen after it.
    const int rescansBefore = analyzer.sizeIndex()->counters().folderRescans;
    for (auto _ : state) {
        // The file changes themselves are left out of the timing.
        state.PauseTiming();
        churnOnce(root, tick++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(analyzer.estimate());
    }
    // `std::max` guards against zero ticks; for example, 30 rescans over 1,000 ticks gives 0.03.
    state.counters["rescans/churn"] =
        double(analyzer.sizeIndex()->counters().folderRescans - rescansBefore) / double(std::max(1, tick));
}
BENCHMARK(BM_CacheIndexChurn)->Name("CacheSizeIndex: a second's churn")->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_DuApparentSize(benchmark::State &state)
{
    const QString tree = cacheTree();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess du;
        du.start(QStringLiteral("du"),
                 {QStringLiteral("-s"), QStringLiteral("--apparent-size"), QStringLiteral("-B1"), tree});
        du.waitForFinished(-1);
        duMs.push_back(t.nsecsElapsed() / 1e6);
        // du prints "bytes<TAB>path"; the field before the tab is parsed, and missing output gives
        // 0.
        state.counters["bytes"] = du.readAllStandardOutput().split('\t').value(0).toDouble();
    }
}
BENCHMARK(BM_DuApparentSize)->Name("du -s --apparent-size -B1")->Unit(benchmark::kMillisecond)->MinTime(3);

// One record into a file that already holds a day at one record a second.
void BM_HistoryRecord(benchmark::State &state)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Ostrivan/disk-snapshots.json");
    const qint64 start = 1'800'000'000;
    QList<DiskSnapshot> day;
    day.reserve(86'400);
    // Free space falls by 4,096 bytes a second from 100 GB over the day, against a fixed capacity.
    for (qint64 i = 0; i < 86'400; ++i)
        day.append(DiskSnapshot{QDateTime::fromSecsSinceEpoch(start + i, Qt::UTC), 100'000'000'000 - quint64(i) * 4096,
                                500'107'862'016});
    if (!SnapshotHistory::write(path, day))
        state.SkipWithError("cannot write the history file");
    DiskGrowthStore store(path);
    // Continues right after the day's last second, so each recorded time is new and later than all
    // before it.
    qint64 next = start + 86'400;
    for (auto _ : state) {
        const auto r =
            store.record(DiskSnapshot{QDateTime::fromSecsSinceEpoch(next++, Qt::UTC), 99'000'000'000, 500'107'862'016});
        if (!r)
            state.SkipWithError("record failed");
    }
    state.counters["fileBytes"] = double(QFile(path).size());
}
BENCHMARK(BM_HistoryRecord)->Name("DiskGrowthStore.record (86,400 records)")->Unit(benchmark::kMillisecond);

// Works on a copy and takes the upper middle for even sizes: {1,2,3,4} gives 3. Empty input gives
// 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Leftover arguments the library does not know end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only when both the estimate and du benchmarks ran (a filter can skip either); 40 ms against
    // 200 ms prints a ratio of 0.20.
    if (!estimateMs.empty() && !duMs.empty()) {
        const double e = median(estimateMs), d = median(duMs);
        std::printf("\nCacheAnalyzer.estimate median %.2f ms, du -s --apparent-size -B1 median %.2f ms, ratio %.2f\n",
                    e, d, e / d);
    }
    return 0;
}
