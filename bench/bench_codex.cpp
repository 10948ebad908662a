// Codex quota reader over generated sessions folders.
//
//   bench_codex                          2,000 files, 1 GiB in all
//   TAMBREL_BENCH_CODEX_BYTES=200000000  a smaller folder while iterating
//   TAMBREL_BENCH_CODEX_MANY_FILES=20000 the file count of the many-files case
//   TAMBREL_BENCH_CODEX_HUGE_LINE=2147483648  the length of the huge line
//
// Reports the first read beside `cat` and `grep -c rate_limits` of the same
// files, an unchanged refresh, a refresh after 1 MB was appended to the newest
// file, and the reader's peak memory beyond the longest line. Then, on a folder
// of many small files, a refresh after a few of them grew (its CPU time is what
// a one-second refresh costs a second while Codex writes); and one line of
// 2 GiB that holds a rate-limit record: the read's time and peak memory, and
// how long a read under way takes to give up once asked to stop.
// Each folder is generated when a benchmark first needs it.

#include "monitoring/codex/CodexQuotaReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CodexLogMix.h"
#include "ProcStatus.h"

namespace {

using benchlogs::codexLine;
using benchlogs::codexTimestamp;

// A generated sessions folder: its root, every file's path in creation order, the last file
// written, the total bytes written and the longest line with its newline.
struct Folder
{
    QString sessions;
    std::vector<std::string> files;
    std::string newest;
    std::size_t bytes = 0;
    std::size_t longestLine = 0;
};

// Each is generated on first need and kept for the rest of the run; scratch points at main's
// temporary folder, which holds every generated tree.
Folder *folder = nullptr;
QTemporaryDir *scratch = nullptr;

// Writes fileCount files whose sizes add up to about totalBytes. Weights are 0.2 + u³·10 with u in
// [0, 0.999], so most files are small. u³ averages about 0.25, giving a mean weight near 2.7. With
// 1 GiB over 2,000 files, a weight of 0.2 targets about 40 KB and a weight of 10 about 2 MB.
Folder *generate(const QString &root, std::size_t totalBytes, int fileCount)
{
    auto *f = new Folder;
    f->sessions = root + QStringLiteral("/sessions");
    // One generator feeds both the weights and every line, so the same sizes and settings write
    // the same folder each run.
    std::mt19937_64 rng(42);
    // Varied sizes: weights from a skewed distribution, scaled to the total.
    std::vector<double> weights(static_cast<std::size_t>(fileCount));
    double sum = 0;
    for (auto &w : weights) {
        w = 0.2 + std::pow(double(rng() % 1000) / 1000.0, 3) * 10;
        sum += w;
    }
    for (int i = 0; i < fileCount; ++i) {
        // Spreads the files over days 0 to 299 in order. With 2,000 files each day gets six or
        // seven, and the last files land on the latest days.
        const int day = i * 300 / fileCount;
        char name[160];
        // The index i keeps names unique even where two files share a day; it also serves as the
        // timestamp's second.
        std::snprintf(name, sizeof name, "/2025/%02d/%02d/rollout-%s-%04d.jsonl", 1 + day / 28, 1 + day % 28,
                      codexTimestamp(day, i).c_str(), i);
        const std::string path = f->sessions.toStdString() + name;
        // The ofstream below creates no directories, so the year/month/day folders are made first.
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        std::ofstream out(path, std::ios::binary);
        const std::size_t target = std::size_t(double(totalBytes) * weights[std::size_t(i)] / sum);
        std::size_t written = 0;
        int index = 0;
        // Writes whole lines until the target is reached, so a file overshoots by less than one
        // line, and a target of 0 leaves it empty.
        while (written < target) {
            const std::string l = codexLine(rng, day, i * 1000 + index, index) + "\n";
            out << l;
            written += l.size();
            f->longestLine = std::max(f->longestLine, l.size());
            ++index;
        }
        f->bytes += written;
        f->files.push_back(path);
        // Overwritten on each pass, so it ends as the last file generated, which lies in the
        // latest day.
        f->newest = path;
    }
    return f;
}

// Lies in the system temporary folder rather than under scratch, so main removes it itself.
std::string fileListPath()
{
    return QDir::tempPath().toStdString() + "/bench_codex_files.txt";
}

// An unset variable gives the fallback; text that strtoull cannot parse gives 0.
std::size_t envSize(const char *name, std::size_t fallback)
{
    const char *env = std::getenv(name);
    return env ? std::size_t(std::strtoull(env, nullptr, 10)) : fallback;
}

// Generates the mixed folder only once. Every benchmark calls this before its timed loop, so
// generation never lands inside a timing. The default is 1 GiB (1 << 30) over 2,000 files.
void needFolder()
{
    if (folder)
        return;
    const auto start = std::chrono::steady_clock::now();
    folder = generate(scratch->path() + QStringLiteral("/mixed"),
                      envSize("TAMBREL_BENCH_CODEX_BYTES", std::size_t(1) << 30), 2000);
    // Writes NUL-terminated paths, the form xargs -0 reads, so no path needs quoting.
    std::ofstream list(fileListPath(), std::ios::binary);
    for (const auto &f : folder->files)
        list << f << '\0';
    std::fprintf(stderr, "generated %zu files, %.1f MiB, longest line %.2f MiB, in %.1f s\n", folder->files.size(),
                 double(folder->bytes) / (1 << 20), double(folder->longestLine) / (1 << 20),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

using benchproc::statusKb;

void runShell(benchmark::State &state, const std::string &command)
{
    needFolder();
    for (auto _ : state) {
        // std::system is negative only when no shell could be run; the command's own exit status
        // is not checked.
        if (std::system(command.c_str()) < 0)
            state.SkipWithError("command failed");
    }
    // Counts the folder's size per iteration, so the throughput compares directly with
    // FirstRead's.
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
    needFolder();
    for (auto _ : state) {
        // Uses a new reader each iteration, so every timed read starts without any earlier
        // reader's state.
        CodexQuotaReader reader(folder->sessions);
        benchmark::DoNotOptimize(reader.readQuota());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(folder->bytes));
}

void BM_UnchangedRefresh(benchmark::State &state)
{
    needFolder();
    CodexQuotaReader reader(folder->sessions);
    // This untimed read primes the reader; each timed call then meets a folder unchanged since it.
    reader.readQuota();
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.readQuota());
}

void BM_RefreshAfter1MBAppend(benchmark::State &state)
{
    needFolder();
    CodexQuotaReader reader(folder->sessions);
    reader.readQuota();
    std::mt19937_64 rng(7);
    int index = 0;
    // Each iteration appends at least 1 MiB to the newest file with the clock paused, then times
    // one refresh. The file keeps growing, so later iterations refresh a larger file.
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The scope closes the stream before ResumeTiming, so every appended byte is in the
            // file when the reader looks.
            std::ofstream out(folder->newest, std::ios::binary | std::ios::app);
            std::size_t written = 0;
            while (written < 1024 * 1024) {
                std::string l = codexLine(rng, 299, 90000 + index, index);
                // Lines over 64 KiB, the rare big tool outputs, are dropped so the chunk holds
                // only ordinary lines. The loop stops once 1 MiB is reached, overshooting by less
                // than 64 KiB.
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
    needFolder();
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        {
            // Writing 5 to clear_refs resets VmHWM to the current resident size, so the peak read
            // below covers only the two reads.
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        CodexQuotaReader reader(folder->sessions);
        benchmark::DoNotOptimize(reader.readQuota());
        // The second call is a refresh on the same reader, so the peak covers a first read and a
        // refresh together.
        benchmark::DoNotOptimize(reader.readQuota());
        const long peak = statusKb("VmHWM:");
        state.counters["peak_MB"] = double(peak - before) / 1024.0;
        state.counters["longest_line_MB"] = double(folder->longestLine) / (1024.0 * 1024.0);
        // The memory held beyond the longest line: a 30 MB peak with a 1 MB longest line gives 29.
        state.counters["beyond_line_MB"] =
            double(peak - before) / 1024.0 - double(folder->longestLine) / (1024.0 * 1024.0);
    }
}

// ---- many small files, a few of which grow before each refresh

Folder *many = nullptr;

void needMany()
{
    if (many)
        return;
    const auto start = std::chrono::steady_clock::now();
    const int count = int(envSize("TAMBREL_BENCH_CODEX_MANY_FILES", 20000));
    // The default is 20,000 files with count × 20,000 bytes in all, so files average about 20 KB:
    // 400,000,000 bytes, about 381 MiB.
    many = generate(scratch->path() + QStringLiteral("/many"), std::size_t(count) * 20000, count);
    std::fprintf(stderr, "generated %zu files, %.1f MiB, in %.1f s\n", many->files.size(),
                 double(many->bytes) / (1 << 20),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_ManyFilesRefreshAfterAppends(benchmark::State &state)
{
    needMany();
    CodexQuotaReader reader(many->sessions);
    // range(0) is the number of appends before each refresh. range(1) is 1 for a reader that keeps
    // watches and 0 for one given no watches and an overflow.
    if (state.range(1) == 0) {
        reader.setWatchLimit(0); // as when inotify has no watch to spare: every walk is a full one
        reader.simulateOverflow();
    }
    reader.readQuota();
    std::mt19937_64 rng(11);
    const std::size_t files = many->files.size();
    const int changed = int(state.range(0));
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < changed; ++i) {
            // Codex writes to the sessions of the last days.
            const std::string &path = many->files[files - 1 - std::size_t(rng() % std::min<std::size_t>(files, 50))];
            std::ofstream out(path, std::ios::binary | std::ios::app);
            std::string l;
            // Lines over 8 KiB are drawn again, so each append is one small line.
            do
                l = codexLine(rng, 299, 95000 + index, index);
            while (l.size() > 8192);
            out << l << '\n';
            ++index;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.readQuota());
    }
    state.counters["files"] = double(files);
    // Read once after the loop, from the one reader that every iteration used.
    state.counters["full_walks"] = double(reader.walkCounters().fullWalks);
}

void BM_ManyFilesUnchangedRefresh(benchmark::State &state)
{
    needMany();
    CodexQuotaReader reader(many->sessions);
    reader.readQuota();
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.readQuota());
}

// ---- one huge line

QString hugeSessions;
// An empty hugeSessions means the huge file has not been written yet.
std::size_t hugeBytes = 0;

void needHuge()
{
    if (!hugeSessions.isEmpty())
        return;
    hugeSessions = scratch->path() + QStringLiteral("/huge/sessions");
    QDir().mkpath(hugeSessions);
    // The default is 2 GiB (2 << 30 bytes).
    const std::size_t length = envSize("TAMBREL_BENCH_CODEX_HUGE_LINE", std::size_t(2) << 30);
    std::ofstream out((hugeSessions + QStringLiteral("/rollout-huge.jsonl")).toStdString(), std::ios::binary);
    // The rate-limit record sits before the padding on the same line; tail closes the string and
    // the object and ends the line.
    const std::string head =
        "{\"timestamp\":\"2025-06-01T10:00:00.123Z\",\"rate_limits\":{\"primary\":{\"used_percent\":42.0,"
        "\"window_minutes\":300,\"resets_at\":1760000000},\"plan_type\":\"plus\"},\"pad\":\"";
    const std::string tail = "\"}\n";
    out << head;
    std::string block(1 << 20, 'x');
    // Starting with head and tail counted makes the whole line, newline included, exactly length
    // bytes. If length is below their sum, no padding is written.
    std::size_t written = head.size() + tail.size();
    while (written < length) {
        // Writes 1 MiB blocks, the last cut down to what remains.
        const std::size_t n = std::min(block.size(), length - written);
        out.write(block.data(), std::streamsize(n));
        written += n;
    }
    out << tail;
    hugeBytes = written;
    std::fprintf(stderr, "generated one line of %.1f MiB\n", double(hugeBytes) / (1 << 20));
}

void BM_HugeLine(benchmark::State &state)
{
    needHuge();
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        CodexQuotaReader reader(hugeSessions);
        const CodexQuotaSnapshot s = reader.readQuota();
        // The head's primary used_percent is 42, so any other value means the record was not
        // parsed from the line.
        if (s.usedPercent != std::optional(42.0))
            state.SkipWithError("the huge line's record was not read");
        const long peak = statusKb("VmHWM:");
        state.counters["peak_MB"] = double(peak - before) / 1024.0;
        state.counters["line_MB"] = double(hugeBytes) / (1024.0 * 1024.0);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(hugeBytes));
}

// A read of the huge line asked to stop a second after it began: how long it
// then takes to return.
void BM_HugeLineStop(benchmark::State &state)
{
    needHuge();
    for (auto _ : state) {
        // A fresh flag and reader each iteration; the flag is shared, so the reader on the worker
        // sees the store below.
        auto stop = std::make_shared<std::atomic_bool>(false);
        CodexQuotaReader reader(hugeSessions);
        reader.setStopFlag(stop);
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point returned;
        // The read runs on a worker so that this thread can raise the flag while the read is under
        // way.
        std::thread worker([&] {
            benchmark::DoNotOptimize(reader.readQuota());
            returned = std::chrono::steady_clock::now();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto raised = std::chrono::steady_clock::now();
        stop->store(true);
        // join orders the worker's write of returned before the reads below.
        worker.join();
        // If the read finished within the first second, returned comes before raised and both
        // counters report 0.
        state.counters["read_ended_early"] = double(returned > raised);
        state.counters["stop_to_return_ms"] =
            returned > raised ? std::chrono::duration<double, std::milli>(returned - raised).count() : 0.0;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // Every generated folder lies under dir and is deleted when main returns.
    scratch = &dir;

    // Benchmarks run in registration order, so PeakMemory measures before any other benchmark has
    // run in this process.
    benchmark::RegisterBenchmark("PeakMemory", BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CatFloor", BM_CatFloor)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GrepCountRateLimits", BM_GrepCount)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FirstRead", BM_FirstRead)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnchangedRefresh", BM_UnchangedRefresh)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RefreshAfter1MBAppend", BM_RefreshAfter1MBAppend)
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ManyFilesUnchangedRefresh", BM_ManyFilesUnchangedRefresh)
        ->Unit(benchmark::kMicrosecond);
    // Three watched cases with 1, 3 and 10 appends, and one unwatched case with 3.
    // MeasureProcessCPUTime counts the CPU time of every thread in the process.
    benchmark::RegisterBenchmark("ManyFilesRefreshAfterAppends", BM_ManyFilesRefreshAfterAppends)
        ->ArgNames({"changed", "watched"})
        ->Args({1, 1})
        ->Args({3, 1})
        ->Args({10, 1})
        ->Args({3, 0})
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();
    // UseRealTime reports wall time, which includes the one-second sleep of the main thread.
    benchmark::RegisterBenchmark("HugeLineStop", BM_HugeLineStop)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("HugeLine", BM_HugeLine)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only the file list needs removing here; the folders go with dir.
    QFile::remove(QString::fromStdString(fileListPath()));
    return 0;
}
