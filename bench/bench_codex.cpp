// Codex quota reader over a generated sessions folder.
//
//   bench_codex                          2,000 files, 1 GiB in all
//   TAMBREL_BENCH_CODEX_BYTES=200000000  a smaller folder while iterating
//
// Reports the first read beside `cat` and `grep -c rate_limits` of the same
// files, an unchanged refresh, a refresh after 1 MB was appended to the newest
// file, and the reader's peak memory beyond the longest line.

#include "monitoring/CodexQuotaReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CodexLogMix.h"

namespace {

using benchlogs::codexLine;
using benchlogs::codexTimestamp;

struct Folder
{
    QString sessions;
    std::vector<std::string> files;
    std::string newest;
    std::size_t bytes = 0;
    std::size_t longestLine = 0;
};

Folder *folder = nullptr;

Folder *generate(const QString &root, std::size_t totalBytes, int fileCount)
{
    auto *f = new Folder;
    f->sessions = root + QStringLiteral("/sessions");
    std::mt19937_64 rng(42);
    // Varied sizes: weights from a skewed distribution, scaled to the total.
    std::vector<double> weights(static_cast<std::size_t>(fileCount));
    double sum = 0;
    for (auto &w : weights) {
        w = 0.2 + std::pow(double(rng() % 1000) / 1000.0, 3) * 10;
        sum += w;
    }
    for (int i = 0; i < fileCount; ++i) {
        const int day = i * 300 / fileCount;
        char name[160];
        std::snprintf(name, sizeof name, "/2025/%02d/%02d/rollout-%s-%04d.jsonl", 1 + day / 28, 1 + day % 28, codexTimestamp(day, i).c_str(), i);
        const std::string path = f->sessions.toStdString() + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        std::ofstream out(path, std::ios::binary);
        const std::size_t target = std::size_t(double(totalBytes) * weights[std::size_t(i)] / sum);
        std::size_t written = 0;
        int index = 0;
        while (written < target) {
            const std::string l = codexLine(rng, day, i * 1000 + index, index) + "\n";
            out << l;
            written += l.size();
            f->longestLine = std::max(f->longestLine, l.size());
            ++index;
        }
        f->bytes += written;
        f->files.push_back(path);
        f->newest = path;
    }
    return f;
}

std::string fileListPath()
{
    return QDir::tempPath().toStdString() + "/bench_codex_files.txt";
}

long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == field) {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

void runShell(benchmark::State &state, const std::string &command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) < 0)
            state.SkipWithError("command failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(folder->bytes));
}

void BM_CatFloor(benchmark::State &state)
{
    runShell(state, "xargs -0 cat < " + fileListPath() + " > /dev/null");
}

void BM_GrepCount(benchmark::State &state)
{
    runShell(state, "xargs -0 grep -c rate_limits < " + fileListPath() + " > /dev/null");
}

void BM_FirstRead(benchmark::State &state)
{
    for (auto _ : state) {
        CodexQuotaReader reader(folder->sessions);
        benchmark::DoNotOptimize(reader.readQuota());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(folder->bytes));
}

void BM_UnchangedRefresh(benchmark::State &state)
{
    CodexQuotaReader reader(folder->sessions);
    reader.readQuota();
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.readQuota());
}

void BM_RefreshAfter1MBAppend(benchmark::State &state)
{
    CodexQuotaReader reader(folder->sessions);
    reader.readQuota();
    std::mt19937_64 rng(7);
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(folder->newest, std::ios::binary | std::ios::app);
            std::size_t written = 0;
            while (written < 1024 * 1024) {
                std::string l = codexLine(rng, 299, 90000 + index, index);
                if (l.size() > 64 * 1024)
                    continue;
                l += "\n";
                out << l;
                written += l.size();
                ++index;
            }
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.readQuota());
    }
}

void BM_PeakMemory(benchmark::State &state)
{
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        CodexQuotaReader reader(folder->sessions);
        benchmark::DoNotOptimize(reader.readQuota());
        benchmark::DoNotOptimize(reader.readQuota());
        const long peak = statusKb("VmHWM:");
        state.counters["peak_MB"] = double(peak - before) / 1024.0;
        state.counters["longest_line_MB"] = double(folder->longestLine) / (1024.0 * 1024.0);
        state.counters["beyond_line_MB"] = double(peak - before) / 1024.0 - double(folder->longestLine) / (1024.0 * 1024.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t bytes = std::size_t(1) << 30;
    if (const char *env = std::getenv("TAMBREL_BENCH_CODEX_BYTES"))
        bytes = std::size_t(std::strtoull(env, nullptr, 10));
    QTemporaryDir dir;
    const auto start = std::chrono::steady_clock::now();
    folder = generate(dir.path(), bytes, 2000);
    {
        std::ofstream list(fileListPath(), std::ios::binary);
        for (const auto &f : folder->files)
            list << f << '\0';
    }
    std::fprintf(stderr, "generated %zu files, %.1f MiB, longest line %.2f MiB, in %.1f s\n", folder->files.size(),
                 double(folder->bytes) / (1 << 20), double(folder->longestLine) / (1 << 20),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    benchmark::RegisterBenchmark("PeakMemory", BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CatFloor", BM_CatFloor)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GrepCountRateLimits", BM_GrepCount)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FirstRead", BM_FirstRead)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnchangedRefresh", BM_UnchangedRefresh)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RefreshAfter1MBAppend", BM_RefreshAfter1MBAppend)->Iterations(20)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(QString::fromStdString(fileListPath()));
    return 0;
}
