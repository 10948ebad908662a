// The three history files at a given age of one-second records: what a start, its
// first refresh, an hour of refreshes and a quit cost in memory, time and bytes
// written; at 30 days (TAMBREL_BENCH_HISTORY_DAYS changes it), and at six hours. A
// third run starts after a crash left an hour's journal, and a fourth gives the bytes
// written per day at one record a second, folds included (they are days apart at 30
// days, so an hour of refreshes holds none).
//
// Each run is a child process of its own, so that its peak memory and its written
// bytes (/proc/self/io) are its own. The files are generated once per age in
// TAMBREL_BENCH_HISTORY_DIR (a temporary folder when unset).

#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"
#include "system/files/UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "HistoryFiles.h"

namespace {

long long daysWanted()
{
    const char *d = std::getenv("TAMBREL_BENCH_HISTORY_DAYS");
    return d && *d ? std::atoll(d) : 30;
}
long long g_seconds = 0; // the age of the files of the running benchmark

long long procField(const char *file, const char *key)
{
    std::ifstream in(file);
    std::string k;
    long long v = 0;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}
long long writtenBytes()
{
    return procField("/proc/self/io", "write_bytes:");
}
long long peakRssKb()
{
    return procField("/proc/self/status", "VmHWM:");
}
long long rssKb()
{
    return procField("/proc/self/status", "VmRSS:");
}

using benchhistory::cacheAt;
using benchhistory::diskAt;
using benchhistory::generateHistory;
using benchhistory::ioAt;

// The files end at this second; the refreshes of the run follow it.
constexpr qint64 fileEnd = 1'800'000'000;

struct Folder
{
    QString path;
    QString disk() const { return path + "/disk-snapshots.json"; }
    QString io() const { return path + "/disk-io-history.json"; }
    QString cache() const { return path + "/cache-snapshots.json"; }
};

Folder folder()
{
    static QTemporaryDir temporary;
    const char *kept = std::getenv("TAMBREL_BENCH_HISTORY_DIR");
    return Folder{(kept && *kept ? QString::fromLocal8Bit(kept) : temporary.path())
                  + QStringLiteral("/seconds%1").arg(g_seconds)};
}

// Fresh files of the wanted age (regenerated when a run changed them).
void prepareFiles()
{
    const Folder f = folder();
    QDir().mkpath(f.path);
    const long long n = g_seconds;
    const QString marker = f.path + "/.generated";
    QFile m(marker);
    const QByteArray key = QByteArray::number(n) + " " + QByteArray::number(QFileInfo(f.disk()).size()) + " "
        + QByteArray::number(QFileInfo(f.io()).size()) + " " + QByteArray::number(QFileInfo(f.cache()).size()) + " "
        + QByteArray::number(QFileInfo(f.disk()).lastModified().toMSecsSinceEpoch());
    if (m.open(QIODevice::ReadOnly) && m.readAll() == key && !QFileInfo::exists(f.disk() + ".journal"))
        return;
    m.close();
    for (const QString &p : {f.disk(), f.io(), f.cache()}) {
        QFile::remove(p + ".journal");
        QFile::remove(p + ".corrupt");
    }
    QFile::remove(f.path + "/history.sync");
    const pid_t pid = ::fork();
    if (pid == 0) {
        generateHistory(f.disk(), fileEnd, n, diskAt);
        generateHistory(f.io(), fileEnd, n, ioAt);
        generateHistory(f.cache(), fileEnd, n, cacheAt);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const QByteArray written = QByteArray::number(n) + " " + QByteArray::number(QFileInfo(f.disk()).size()) + " "
        + QByteArray::number(QFileInfo(f.io()).size()) + " " + QByteArray::number(QFileInfo(f.cache()).size()) + " "
        + QByteArray::number(QFileInfo(f.disk()).lastModified().toMSecsSinceEpoch());
    if (m.open(QIODevice::WriteOnly | QIODevice::Truncate))
        m.write(written);
}

struct Figures
{
    double firstRefreshMs = 0; // the first record of each store, as one refresh does them
    double startWrittenMB = 0; // written by the start and its first refresh
    double rssMB = 0; // after the refreshes
    double peakRssMB = 0;
    double bytesPerRefresh = 0; // written per later refresh, on average
    double quitMs = 0; // flush at quit
    double quitWrittenMB = 0;
    double idleQuitWrittenMB = 0; // a start and a quit without any record
    bool ok = true;
};

// A start, the first refresh, `refreshes` more at one a second (the stores' clock runs
// with them) and a quit; or, with `crash`, the process ends after the refreshes
// without any destructor or flush.
Figures runOnce(int refreshes, bool crash = false, bool idleFirst = true)
{
    Figures r;
    int fds[2];
    if (::pipe(fds) != 0)
        return Figures{.ok = false};
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        readEnd.reset();
        Figures c;
        const Folder f = folder();
        if (idleFirst) {
            // A start and a quit without a refresh.
            const long long w0 = writtenBytes();
            DiskGrowthStore disk(f.disk());
            DiskIOHistoryStore io(f.io());
            CacheGrowthStore cache(f.cache());
            (void)disk.flush();
            (void)io.flush();
            (void)cache.flush();
            c.idleQuitWrittenMB = double(writtenBytes() - w0) / 1e6;
        }
        qint64 clockMs = 0;
        const auto clock = [&] { return clockMs; };
        const long long w0 = writtenBytes();
        DiskGrowthStore disk(f.disk());
        DiskIOHistoryStore io(f.io());
        CacheGrowthStore cache(f.cache());
        disk.writePolicy.clock = io.writePolicy.clock = cache.writePolicy.clock = clock;
        qint64 t = fileEnd + 1;
        QElapsedTimer timer;
        timer.start();
        c.ok = disk.record(diskAt(t)).has_value() && io.record(ioAt(t)).has_value()
            && cache.record(cacheAt(t)).has_value();
        SnapshotHistory::HistorySyncLog::refreshEnded(); // as the refresh pass tells it
        c.firstRefreshMs = double(timer.nsecsElapsed()) / 1e6;
        c.startWrittenMB = double(writtenBytes() - w0) / 1e6;
        const long long w1 = writtenBytes();
        for (int i = 0; i < refreshes; ++i) {
            ++t;
            clockMs += 1000;
            (void)disk.record(diskAt(t));
            (void)io.record(ioAt(t));
            (void)cache.record(cacheAt(t));
            SnapshotHistory::HistorySyncLog::refreshEnded();
        }
        c.bytesPerRefresh = refreshes > 0 ? double(writtenBytes() - w1) / refreshes : 0;
        c.rssMB = double(rssKb()) / 1024;
        if (crash) {
            [[maybe_unused]] auto n = ::write(writeEnd.get(), &c, sizeof c);
            ::_exit(0);
        }
        const long long w2 = writtenBytes();
        timer.restart();
        c.ok = c.ok && disk.flush().has_value() && io.flush().has_value() && cache.flush().has_value();
        c.quitMs = double(timer.nsecsElapsed()) / 1e6;
        c.quitWrittenMB = double(writtenBytes() - w2) / 1e6;
        c.peakRssMB = double(peakRssKb()) / 1024;
        [[maybe_unused]] auto n = ::write(writeEnd.get(), &c, sizeof c);
        ::_exit(0);
    }
    writeEnd.reset();
    if (::read(readEnd.get(), &r, sizeof r) != ssize_t(sizeof r))
        r.ok = false;
    readEnd.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

void report(benchmark::State &state, const Figures &f)
{
    state.counters["firstRefreshMs"] = f.firstRefreshMs;
    state.counters["startWrittenMB"] = f.startWrittenMB;
    state.counters["rssMB"] = f.rssMB;
    state.counters["peakRssMB"] = f.peakRssMB;
    state.counters["bytesPerRefresh"] = f.bytesPerRefresh;
    state.counters["quitMs"] = f.quitMs;
    state.counters["quitWrittenMB"] = f.quitWrittenMB;
    state.counters["idleQuitWrittenMB"] = f.idleQuitWrittenMB;
    const Folder d = folder();
    state.counters["fileMB"] =
        double(QFileInfo(d.disk()).size() + QFileInfo(d.io()).size() + QFileInfo(d.cache()).size()) / 1e6;
}

void BM_HistoryLife(benchmark::State &state)
{
    g_seconds = state.range(0);
    const int refreshes = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        prepareFiles();
        state.ResumeTiming();
        const Figures f = runOnce(refreshes);
        if (!f.ok) {
            state.SkipWithError("a record or a flush failed");
            break;
        }
        report(state, f);
    }
}
// A start with its first refresh and an hour of refreshes, then a quit.
BENCHMARK(BM_HistoryLife)
    ->Name("History stores: start, an hour of refreshes, quit")
    ->ArgNames({"seconds", "refreshes"})
    ->Args({daysWanted() * 86400, 3600})
    ->Args({6 * 3600, 3600})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A run killed after an hour of refreshes, then the next start and its first refresh
// (which folds the journal the crash left).
void BM_HistoryStartAfterCrash(benchmark::State &state)
{
    g_seconds = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        prepareFiles();
        const Figures crashed = runOnce(3600, true);
        state.ResumeTiming();
        const Figures f = runOnce(0, false, false);
        if (!crashed.ok || !f.ok) {
            state.SkipWithError("a record or a flush failed");
            break;
        }
        report(state, f);
    }
}
BENCHMARK(BM_HistoryStartAfterCrash)
    ->Name("History stores: start after a crash")
    ->ArgNames({"seconds"})
    ->Arg(daysWanted() * 86400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Bytes written per day at one record a second, by the three stores together:
// the journal's share measured over an hour of refreshes (no fold falls in it at 30
// days), and the folds' share from one measured fold of each file, times the folds a
// day brings at the write policy's budget (a fold once the records since the last one
// have earned the file's size at `bytesPerRecord`, the journal's size aside).
void BM_HistoryBytesPerDay(benchmark::State &state)
{
    g_seconds = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        prepareFiles();
        const Folder f = folder();
        const qint64 sizes[3] = {QFileInfo(f.disk()).size(), QFileInfo(f.io()).size(), QFileInfo(f.cache()).size()};
        const Figures hour = runOnce(3600, false, false);
        prepareFiles();
        state.ResumeTiming();
        // One fold of each file, with the record that starts it.
        double foldBytes[3] = {0, 0, 0};
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            readEnd.reset();
            double out[3] = {0, 0, 0};
            const qint64 t = fileEnd + 1;
            const auto fold = [&](auto &&store, const auto &record, double &bytes) {
                store.writePolicy.bytesPerRecord = 0;
                const long long w0 = writtenBytes();
                (void)store.record(record);
                (void)store.flush();
                bytes = double(writtenBytes() - w0);
            };
            fold(DiskGrowthStore(f.disk()), diskAt(t), out[0]);
            fold(DiskIOHistoryStore(f.io()), ioAt(t), out[1]);
            fold(CacheGrowthStore(f.cache()), cacheAt(t), out[2]);
            [[maybe_unused]] auto n = ::write(writeEnd.get(), out, sizeof out);
            ::_exit(0);
        }
        writeEnd.reset();
        const bool read = ::read(readEnd.get(), foldBytes, sizeof foldBytes) == ssize_t(sizeof foldBytes);
        readEnd.reset();
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!hour.ok || !read) {
            state.SkipWithError("a record, a flush or a fold failed");
            break;
        }
        const SnapshotHistory::WritePolicy policy;
        double foldPerDay = 0;
        for (int i = 0; i < 3; ++i) {
            const double recordsPerFold = std::max(1.0, std::ceil(double(sizes[i]) / double(policy.bytesPerRecord)));
            foldPerDay += foldBytes[i] * 86400.0 / recordsPerFold;
        }
        const double journalPerDay = hour.bytesPerRefresh * 86400.0;
        state.counters["journalMBPerDay"] = journalPerDay / 1e6;
        state.counters["foldMBPerDay"] = foldPerDay / 1e6;
        state.counters["writtenMBPerDay"] = (journalPerDay + foldPerDay) / 1e6;
        state.counters["foldMB"] = (foldBytes[0] + foldBytes[1] + foldBytes[2]) / 1e6;
        state.counters["fileMB"] = double(sizes[0] + sizes[1] + sizes[2]) / 1e6;
        state.counters["peakRssMB"] = hour.peakRssMB;
    }
}
BENCHMARK(BM_HistoryBytesPerDay)
    ->Name("History stores: bytes written per day at one record a second")
    ->ArgNames({"seconds"})
    ->Arg(daysWanted() * 86400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
