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

namespace {

struct Folder
{
    QString sessions;
    std::vector<std::string> files;
    std::string newest;
    std::size_t bytes = 0;
    std::size_t longestLine = 0;
};

Folder *folder = nullptr;

std::string base64ish(std::mt19937_64 &rng, std::size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (auto &c : s)
        c = alphabet[rng() % 64];
    return s;
}

std::string outputText(std::mt19937_64 &rng, std::size_t n)
{
    static const char *pieces[] = {"src/monitoring/CodexQuotaReader.cpp:120: warning: unused variable\\n",
                                   "    Compiling tambrel v0.1.0 (/home/dev/src/tambrel)\\n",
                                   "test result: ok. 42 passed; 0 failed; 0 ignored\\n",
                                   "\\u001b[32m✓\\u001b[0m 构建成功 build passed\\n",
                                   "drwxr-xr-x  5 dev dev 4096 Jun  1 09:00 sessions\\n",
                                   "error[E0308]: mismatched types: expected `u64`, found `i64`\\n"};
    std::string s;
    while (s.size() < n)
        s += pieces[rng() % 6];
    return s;
}

std::string timestamp(int day, int second)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2025-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + day / 28, 1 + day % 28, (second / 3600) % 24,
                  (second / 60) % 60, second % 60, second % 1000);
    return buffer;
}

// One line of the realistic mix; every 20th is a token_count event with rate limits.
std::string line(std::mt19937_64 &rng, int day, int second, int index)
{
    const std::string ts = "{\"timestamp\":\"" + timestamp(day, second) + "\",";
    if (index % 20 == 19) {
        return ts + "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":"
            + std::to_string(rng() % 100000) + ",\"cached_input_tokens\":4096,\"output_tokens\":312,\"reasoning_output_tokens\":128,"
              "\"total_tokens\":5522},\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":"
            + std::to_string(rng() % 100) + ".0,\"window_minutes\":300,\"resets_at\":1760000000},\"secondary\":{\"used_percent\":"
            + std::to_string(rng() % 100) + ".0,\"window_minutes\":10080,\"resets_at\":1760500000},\"plan_type\":\"plus\","
              "\"credits\":{\"has_credits\":false,\"unlimited\":false,\"balance\":null}}}}";
    }
    switch (rng() % 6) {
    case 0:
        return ts + "\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":\""
            + outputText(rng, 300 + rng() % 1500) + "\"}]}}";
    case 1:
        return ts + "\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"summary\":[],\"encrypted_content\":\""
            + base64ish(rng, 1000 + rng() % 4000) + "\"}}";
    case 2:
        return ts + "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\",\\\"-lc\\\",\\\"cmake --build build -j4\\\"]}\",\"call_id\":\"call_"
            + std::to_string(rng()) + "\"}}";
    case 3: {
        // Now and then a big tool output.
        const std::size_t n = rng() % 200 == 0 ? 200000 + rng() % 800000 : 500 + rng() % 8000;
        return ts + "\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\",\"call_id\":\"call_"
            + std::to_string(rng()) + "\",\"output\":\"{\\\"output\\\":\\\"" + outputText(rng, n) + "\\\",\\\"metadata\\\":{\\\"exit_code\\\":0}}\"}}";
    }
    case 4:
        return ts + "\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_reasoning\",\"text\":\"**Checking the build** I will look at the failing target first.\"}}";
    default:
        return ts + "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/home/dev/src/tambrel\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":\"workspace-write\"},\"model\":\"gpt-5-codex\",\"summary\":\"auto\"}}";
    }
}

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
        std::snprintf(name, sizeof name, "/2025/%02d/%02d/rollout-%s-%04d.jsonl", 1 + day / 28, 1 + day % 28, timestamp(day, i).c_str(), i);
        const std::string path = f->sessions.toStdString() + name;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        std::ofstream out(path, std::ios::binary);
        const std::size_t target = std::size_t(double(totalBytes) * weights[std::size_t(i)] / sum);
        std::size_t written = 0;
        int index = 0;
        while (written < target) {
            const std::string l = line(rng, day, i * 1000 + index, index) + "\n";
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
                std::string l = line(rng, 299, 90000 + index, index);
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
