// The whole refresh pass over a realistic home, at the Sport theme's one-second rate.
//
// Builds a home in a temporary folder (or in TAMBREL_BENCH_HOME, reused between runs):
// a .cache of 200,000 files in 20,000 folders (sparse files: logical sizes, no disk
// space), 1 GiB of Codex logs in 2,000 files and the three history files holding
// 7 days of one-second records. Then runs AppState's real refresh pass on a timer
// and reports, after the warm-up refreshes, the CPU time of each refresh (process
// CPU from the tick to the published result), the bytes written per refresh
// (/proc/self/io) and the peak memory (ru_maxrss).
//
// Parameters (environment):
//   TAMBREL_BENCH_SECONDS        length of the run in seconds            (300)
//   TAMBREL_BENCH_INTERVAL       refresh interval in seconds             (1)
//   TAMBREL_BENCH_WARMUP         refreshes left out of the figures       (5)
//   TAMBREL_BENCH_CACHE_FILES    files below .cache                      (200000)
//   TAMBREL_BENCH_CACHE_FOLDERS  folders below .cache                    (20000)
//   TAMBREL_BENCH_CODEX_BYTES    bytes of Codex logs                     (1 GiB)
//   TAMBREL_BENCH_CODEX_FILES    Codex log files                         (2000)
//   TAMBREL_BENCH_HISTORY_DAYS   days of one-second history records      (7)
//   TAMBREL_BENCH_CHURN          1: change a few cache files every second (1)
//   TAMBREL_BENCH_HOME           keep the generated home here and reuse it
//   TAMBREL_BENCH_GENERATE_ONLY  1: build the home and stop (bench/whole_process.sh uses it)
//   TAMBREL_BENCH_WATCH_LIMIT    inotify watches the cache index may use (-1: its
//                                default share); a limit below the folder count
//                                gives the case of a home that outgrows its watches
//
// The capped-watch case: TAMBREL_BENCH_WATCH_LIMIT=5000 (a quarter of the folders
// below .cache); the whole process can be capped the same way through
// TAMBREL_INOTIFY_WATCH_LIMIT, which the cache index reads once.
//
// For a quick run: TAMBREL_BENCH_SECONDS=20 TAMBREL_BENCH_CACHE_FILES=20000
// TAMBREL_BENCH_CACHE_FOLDERS=2000 TAMBREL_BENCH_CODEX_BYTES=50000000 TAMBREL_BENCH_HISTORY_DAYS=1

#include "monitoring/AppState.h"
#include "monitoring/CacheAnalyzer.h"
#include "monitoring/CacheSizeIndex.h"
#include "monitoring/HistoryStores.h"
#include "monitoring/SystemMonitor.h"
#include "monitoring/codex/CodexQuotaReader.h"
#include "system/files/UniqueFd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CodexLogMix.h"
#include "HistoryFiles.h"

namespace {

using benchlogs::codexLine;
using benchlogs::codexTimestamp;

long long envNumber(const char *name, long long fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

struct Parameters
{
    long long seconds = envNumber("TAMBREL_BENCH_SECONDS", 300);
    long long interval = envNumber("TAMBREL_BENCH_INTERVAL", 1);
    long long warmup = envNumber("TAMBREL_BENCH_WARMUP", 5);
    long long cacheFiles = envNumber("TAMBREL_BENCH_CACHE_FILES", 200000);
    long long cacheFolders = envNumber("TAMBREL_BENCH_CACHE_FOLDERS", 20000);
    long long codexBytes = envNumber("TAMBREL_BENCH_CODEX_BYTES", 1LL << 30);
    long long codexFiles = envNumber("TAMBREL_BENCH_CODEX_FILES", 2000);
    long long historyDays = envNumber("TAMBREL_BENCH_HISTORY_DAYS", 7);
    bool churn = envNumber("TAMBREL_BENCH_CHURN", 1) != 0;
    long long watchLimit = envNumber("TAMBREL_BENCH_WATCH_LIMIT", -1);

    std::string key() const
    {
        return std::to_string(cacheFiles) + "/" + std::to_string(cacheFolders) + "/" + std::to_string(codexBytes) + "/"
            + std::to_string(codexFiles);
    }
};

// ---- Codex logs (the same mix the Codex reader's benchmark uses) ----

void generateCodex(const std::string &sessions, long long totalBytes, long long fileCount)
{
    std::mt19937_64 rng(42);
    std::vector<double> weights(static_cast<std::size_t>(fileCount));
    double sum = 0;
    for (auto &w : weights) {
        w = 0.2 + std::pow(double(rng() % 1000) / 1000.0, 3) * 10;
        sum += w;
    }
    for (long long i = 0; i < fileCount; ++i) {
        const int day = int(i * 300 / fileCount);
        char name[200];
        std::snprintf(name, sizeof name, "/2025/%02d/%02d/rollout-%s-%04lld.jsonl", 1 + day / 28, 1 + day % 28,
                      codexTimestamp(day, int(i)).c_str(), i);
        const std::string path = sessions + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        std::ofstream out(path, std::ios::binary);
        const std::size_t target = std::size_t(double(totalBytes) * weights[std::size_t(i)] / sum);
        std::size_t written = 0;
        for (int index = 0; written < target; ++index) {
            const std::string l = codexLine(rng, day, int(i) * 1000 + index, index) + "\n";
            out << l;
            written += l.size();
        }
    }
}

// ---- .cache: sparse files in a three-level tree ----

void generateCache(const std::string &cache, long long files, long long folders)
{
    std::mt19937_64 rng(7);
    // 20 top folders, then folders of 10 subfolders down to the count asked for.
    const long long top = std::max(1LL, std::min(20LL, folders));
    std::vector<std::string> all;
    all.reserve(std::size_t(folders));
    for (long long t = 0; t < top; ++t)
        all.push_back(cache + "/app" + std::to_string(t));
    for (std::size_t parent = 0; (long long)all.size() < folders; ++parent)
        for (int c = 0; c < 10 && (long long)all.size() < folders; ++c)
            all.push_back(all[parent] + "/d" + std::to_string(c));
    for (const auto &f : all)
        if (::mkdir(f.c_str(), 0755) != 0)
            QDir().mkpath(QString::fromStdString(f));
    for (long long i = 0; i < files; ++i) {
        const std::string path = all[std::size_t(i % folders)] + "/f" + std::to_string(i) + ".bin";
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!fd)
            continue;
        // Mostly small files, now and then a large one.
        const off_t size = rng() % 100 == 0 ? off_t(1 + rng() % 50'000'000) : off_t(rng() % 32768);
        [[maybe_unused]] int r = ::ftruncate(fd.get(), size);
    }
    // A few hidden files and links the walk leaves out.
    for (int i = 0; i < 100; ++i) {
        const std::string dir = all[std::size_t(i) % all.size()];
        std::ofstream(dir + "/.hidden" + std::to_string(i)) << "hidden";
        [[maybe_unused]] int r = ::symlink("/usr", (dir + "/link" + std::to_string(i)).c_str());
    }
}

// ---- history files: one record a second, ending a second before now ----

void generateHistories(const std::string &folder, long long days)
{
    using namespace benchhistory;
    QDir().mkpath(QString::fromStdString(folder));
    const long long n = days * 86400;
    const qint64 end = QDateTime::currentSecsSinceEpoch() - 1;
    const QString f = QString::fromStdString(folder);
    // What an earlier run left beside the files would be taken for records of these.
    for (const char *left : {"/disk-snapshots.json.journal", "/disk-io-history.json.journal",
                             "/cache-snapshots.json.journal", "/history.sync"})
        QFile::remove(f + QString::fromLatin1(left));
    generateHistory(f + "/disk-snapshots.json", end, n, diskAt);
    generateHistory(f + "/disk-io-history.json", end, n, ioAt);
    generateHistory(f + "/cache-snapshots.json", end, n, cacheAt);
}

// Generates in a child process, so that its memory does not count in this one's peak.
bool generate(const std::string &home, const Parameters &p)
{
    const std::string marker = home + "/.bench-home";
    std::string stored;
    if (std::ifstream in(marker); in)
        std::getline(in, stored);
    const bool reuse = stored == p.key();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!reuse) {
            QDir(QString::fromStdString(home)).removeRecursively();
            QDir().mkpath(QString::fromStdString(home + "/.cache"));
            generateCache(home + "/.cache", p.cacheFiles, p.cacheFolders);
            for (const char *small :
                 {"/.local/state/app", "/.gradle/caches/modules", "/.m2/repository/org", "/.npm/_cacache/index"}) {
                QDir().mkpath(QString::fromStdString(home + small));
                std::ofstream(home + small + "/data.bin") << std::string(5000, 'x');
            }
            generateCodex(home + "/.codex/sessions", p.codexBytes, p.codexFiles);
            std::ofstream(marker) << p.key() << "\n";
        }
        QDir(QString::fromStdString(home + "/.cache/churn")).removeRecursively();
        generateHistories(home + "/.local/share/Ostrivan", p.historyDays);
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fprintf(stderr, "%s home in %.1f s\n", reuse ? "reused" : "generated",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- measuring ----

double processCpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1000.0
        + (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1000.0;
}

struct IoCounters
{
    long long wchar = 0;
    long long writeBytes = 0;
};

IoCounters ioCounters()
{
    IoCounters c;
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value;
    while (in >> key >> value) {
        if (key == "wchar:")
            c.wchar = value;
        else if (key == "write_bytes:")
            c.writeBytes = value;
    }
    return c;
}

long peakRssKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

// A little of what a working machine does to a cache each second.
void churn(const std::string &cache, int tick)
{
    const std::string dir = cache + "/churn";
    ::mkdir(dir.c_str(), 0755);
    {
        std::ofstream log(dir + "/app.log", std::ios::app);
        log << std::string(1024, 'l');
    }
    std::ofstream(dir + "/tmp" + std::to_string(tick) + ".part") << std::string(4096, 'p');
    if (tick >= 5)
        std::remove((dir + "/tmp" + std::to_string(tick - 5) + ".part").c_str());
    // Touch one file somewhere in the big tree too.
    const std::string some = cache + "/app" + std::to_string(tick % 20) + "/f" + std::to_string(tick % 20) + ".bin";
    if (const UniqueFd fd(::open(some.c_str(), O_WRONLY)); fd) [[maybe_unused]]
        auto n = ::pwrite(fd.get(), "x", 1, 0);
}

} // namespace

int main(int argc, char **argv)
{
    const Parameters p;
    QTemporaryDir temporary;
    const char *kept = std::getenv("TAMBREL_BENCH_HOME");
    const std::string home = kept && *kept ? std::string(kept) : temporary.path().toStdString();
    QDir().mkpath(QString::fromStdString(home));
    if (!generate(home, p)) {
        std::fprintf(stderr, "could not build the home\n");
        return 1;
    }
    if (envNumber("TAMBREL_BENCH_GENERATE_ONLY", 0) != 0)
        return 0;
    const QString qhome = QString::fromStdString(home);
    QFile::remove(qhome + "/.local/share/Ostrivan/disk-snapshots.json.corrupt");

    QCoreApplication app(argc, argv);
    const long rssBefore = peakRssKb();

    const QString data = qhome + "/.local/share/Ostrivan";
    auto analyzer = std::make_shared<CacheAnalyzer>(CacheAnalyzer::defaultDirectories(qhome),
                                                    CacheAnalyzer::defaultCleanableDirectories(qhome), qhome);
    analyzer->watchLimit = int(p.watchLimit);
    AppState::Services services{
        std::shared_ptr<SystemMonitoring>(SystemMonitor::makeDefault()),
        std::make_shared<DiskGrowthStore>(data + "/disk-snapshots.json"),
        std::make_shared<DiskIOHistoryStore>(data + "/disk-io-history.json"),
        std::make_shared<CacheGrowthStore>(data + "/cache-snapshots.json"),
        analyzer,
        std::make_shared<CodexQuotaReader>(qhome + "/.codex/sessions"),
    };
    auto state = std::make_unique<AppState>(services);

    struct Tick
    {
        double cpuMs = 0;
        double wallMs = 0;
        double periodCpuMs = 0; // process CPU from this tick to the next
        long long wchar = 0;
        long long writeBytes = 0;
    };
    std::vector<Tick> ticks;
    double startCpu = 0;
    std::chrono::steady_clock::time_point startWall;
    IoCounters startIo;
    double lastTickCpu = processCpuMs();
    bool inFlight = false;
    int tick = 0;
    const long long total = std::max(1LL, p.seconds / std::max(1LL, p.interval));

    QObject::connect(state.get(), &AppState::changed, [&] {
        if (!inFlight)
            return;
        inFlight = false;
        const IoCounters io = ioCounters();
        ticks.push_back(
            Tick{processCpuMs() - startCpu,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startWall).count(), 0,
                 io.wchar - startIo.wchar, io.writeBytes - startIo.writeBytes});
    });

    QTimer timer;
    const auto onTick = [&] {
        const double now = processCpuMs();
        if (!ticks.empty() && !inFlight)
            ticks.back().periodCpuMs = now - lastTickCpu;
        lastTickCpu = now;
        if (tick >= total) {
            timer.stop();
            app.quit();
            return;
        }
        if (p.churn && tick > 0)
            churn(home + "/.cache", tick);
        if (!inFlight) {
            inFlight = true;
            startCpu = processCpuMs();
            startIo = ioCounters();
            startWall = std::chrono::steady_clock::now();
            state->refresh();
        } else {
            std::fprintf(stderr, "tick %d: the previous refresh is still running\n", tick);
        }
        ++tick;
    };
    QObject::connect(&timer, &QTimer::timeout, onTick);
    timer.start(int(p.interval * 1000));
    QTimer::singleShot(0, onTick);
    app.exec();

    // Quit: the stop sequence, with its own write-out.
    const IoCounters quitStart = ioCounters();
    const double quitCpu = processCpuMs();
    const auto quitWall = std::chrono::steady_clock::now();
    state->shutdown();
    const double quitCpuMs = processCpuMs() - quitCpu;
    const double quitWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quitWall).count();
    const long long quitBytes = ioCounters().wchar - quitStart.wchar;
    const CacheEstimate last = state->cacheEstimate();
    const int parts = analyzer->sizeIndex() ? analyzer->sizeIndex()->counters().parts : 0;
    const int watches = analyzer->sizeIndex() ? analyzer->sizeIndex()->counters().watches : 0;
    state.reset();

    // Does the last estimate match a fresh full walk of the same folders?
    quint64 fresh = 0;
    for (const QString &folder : CacheAnalyzer::defaultDirectories(qhome))
        fresh += CacheAnalyzer::directorySize(folder);

    std::vector<double> cpu, wall, period;
    long long wchar = 0, writeBytes = 0, measured = 0;
    double firstCpu = ticks.empty() ? 0 : ticks.front().cpuMs, firstWall = ticks.empty() ? 0 : ticks.front().wallMs;
    for (std::size_t i = std::size_t(std::max(0LL, p.warmup)); i < ticks.size(); ++i) {
        cpu.push_back(ticks[i].cpuMs);
        wall.push_back(ticks[i].wallMs);
        if (ticks[i].periodCpuMs > 0)
            period.push_back(ticks[i].periodCpuMs);
        wchar += ticks[i].wchar;
        writeBytes += ticks[i].writeBytes;
        ++measured;
    }
    const double n = double(std::max(1LL, measured));
    std::printf("home: %lld cache files in %lld folders, %lld MB Codex logs in %lld files, %lld days of history\n",
                p.cacheFiles, p.cacheFolders, p.codexBytes / 1'000'000, p.codexFiles, p.historyDays);
    if (p.watchLimit >= 0)
        std::printf("cache index capped at %lld inotify watches\n", p.watchLimit);
    std::printf("refreshes: %zu at %lld s (first %.0f ms CPU, %.0f ms wall), %lld measured after %lld warm-up\n",
                ticks.size(), p.interval, firstCpu, firstWall, measured, p.warmup);
    std::printf("CPU per refresh:   median %.2f ms, p95 %.2f ms, worst %.2f ms\n", percentile(cpu, 0.5),
                percentile(cpu, 0.95), cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()));
    double cpuSum = 0;
    for (double c : cpu)
        cpuSum += c;
    const double cpuMean = cpu.empty() ? 0 : cpuSum / double(cpu.size());
    std::printf("CPU per refresh:   mean %.2f ms (%.2f %% of one core at the interval)\n", cpuMean,
                cpuMean / (10.0 * double(std::max(1LL, p.interval))));
    std::printf("wall per refresh:  median %.2f ms, worst %.2f ms\n", percentile(wall, 0.5),
                wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end()));
    std::printf("CPU per period:    median %.2f ms (tick to tick, whole process)\n", percentile(period, 0.5));
    std::printf("written per refresh: %.1f KB (write calls), %.1f KB (to the block layer)\n",
                double(wchar) / n / 1024.0, double(writeBytes) / n / 1024.0);
    std::printf("quit: %.0f ms CPU, %.0f ms wall, %.1f MB written\n", quitCpuMs, quitWallMs, double(quitBytes) / 1e6);
    std::printf("peak memory: %.1f MB (%.1f MB before the first refresh)\n", double(peakRssKb()) / 1024.0,
                double(rssBefore) / 1024.0);
    std::printf("cache index: %d watches, %d folders measured by walks\n", watches, parts);
    std::printf("last estimate %llu bytes, fresh full walk %llu bytes: %s\n", (unsigned long long)last.totalBytes,
                (unsigned long long)fresh,
                last.totalBytes == fresh ? "equal"
                    : parts > 0 ? "different (parts without watches not walked since a change show their last figure)"
                                : "DIFFERENT (churn after the last refresh?)");
    return 0;
}
