// The writer and the judge of the power-cut test (powercut.sh).
//
//   powercut_driver write <root> <log> <plan> <seed> <pace ms>
//   powercut_driver resume <root> <log> <plan> <seed> <pace ms> <cut>
//     Writes the three history stores under <root> (the file system being cut) at the
//     Sport rate of a fake clock (one record a store and one refresh a second, each
//     refresh ended as the refresh pass ends it), and stops itself (SIGSTOP) once a
//     cut, for the script to copy the device as it is. Each record's sequence number
//     goes to <log> (outside <root>) once `record` has returned, and each stop's
//     "cut <n> <kind>" before it. <plan> is "<earlier>,<syncing>,<commit>,<restart>":
//     that many cuts of each kind, the earlier ones first (in turn a create, a fold and
//     three random ones), then the aimed ones in turn:
//       create   a new folder whose files hold some history but no journal; every
//                store makes its journal at its first record; stopped 2-4 refreshes
//                after that;
//       fold     one store folds on demand (its journal cut back), the others not;
//                stopped 2-4 refreshes after it;
//       random   refreshes paced <pace ms> apart in real time with the folds the
//                write policy gives (a minute of the fake clock, read a few kB a
//                record, so that records come during a fold), stopped after a random
//                number of them;
//       syncing  inside the refresh whose end syncs the folder's sync file: its
//                records in the journals, its end not yet come (the newest two
//                refreshes' lines wait for that sync);
//       commit   just after a fold renamed its new file into place, in the refresh
//                whose end syncs, the store before it in that refresh already written;
//       restart  some random refreshes, then "kill <n>" and a stop, at which the
//                script kills the writer (SIGKILL) and starts `resume` on the same
//                folder: a start (what the killed run left put back, its fold begun
//                in slices), stopped 1-4 refreshes (0.01-0.04 s) after it.
//     `resume` reads where the killed writer was from <log>, makes cut <cut>, and goes
//     on with the plan.
//
//   powercut_driver check <root> <log>
//     Opens the stores of every folder <log> names under <root> (a copy of the cut
//     file system, on another device), as a start does, folds them, and compares each
//     file with what <log> says was written: every record whole and in its place,
//     none twice, and at most the records of the last two refreshes missing (what the
//     sync file, synced once for two refreshes, may not have carried yet). Prints one
//     line a store and "lost <largest loss> <all lost> <stores that broke it>"; exits
//     1 when a store breaks that.

#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using SnapshotHistory::WritePolicy;

constexpr int storeCount = 3;
constexpr std::array<const char *, storeCount> storeNames = {"disk-snapshots.json", "disk-io-history.json",
                                                             "cache-snapshots.json"};
// The records a new folder's files begin with: some 27 kB each, more than a store folds
// at every interval, so that the first records go to a journal of their own.
constexpr int preparedRecords = 250;
// The first record's time; record n of a store is n seconds later.
constexpr qint64 baseSecs = 1'767'225'600; // 2026-01-01T00:00:00Z

QDateTime timeOf(qint64 n)
{
    return QDateTime::fromSecsSinceEpoch(baseSecs + n, Qt::UTC);
}

// Record n of each store: its counts say which one it is, so that a record in the
// wrong place, torn or from another store shows.
DiskSnapshot diskRecord(qint64 n)
{
    return DiskSnapshot{timeOf(n), quint64(n) * 10 + 1, 1'000'000'000'000 + quint64(n)};
}
DiskIOTotalSnapshot ioRecord(qint64 n)
{
    return DiskIOTotalSnapshot{timeOf(n), quint64(n) * 3, quint64(n) * 7 + 5};
}
CacheSnapshot cacheRecord(qint64 n)
{
    return CacheSnapshot{timeOf(n), quint64(n) * 11 + 2};
}

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "powercut_driver: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
                 detail.toLocal8Bit().constData());
    std::exit(1);
}

// A record may be missing when it is among the last two refreshes' (each store has one
// a refresh).
constexpr qint64 mayLose = 2;

// Set while a cut waits for a fold's rename: run just after it, in the writer.
std::function<void()> afterFoldRename;

enum class Kind { create, fold, random, syncing, commit, restart };

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::create: return "create";
    case Kind::fold: return "fold";
    case Kind::random: return "random";
    case Kind::syncing: return "syncing";
    case Kind::commit: return "commit";
    case Kind::restart: return "restart";
    }
    return "?";
}

// "<earlier>,<syncing>,<commit>,<restart>": the earlier kinds in turn, then the aimed.
std::vector<Kind> planOf(const char *text)
{
    const QList<QByteArray> w = QByteArray(text).split(',');
    const auto count = [&](int i) { return i < w.size() ? std::max(0, w[i].toInt()) : 0; };
    std::vector<Kind> plan;
    for (int cut = 0; cut < count(0); ++cut)
        plan.push_back(cut % 5 == 0 ? Kind::create : cut % 5 == 1 ? Kind::fold : Kind::random);
    int aimed[3] = {count(1), count(2), count(3)};
    const Kind kinds[3] = {Kind::syncing, Kind::commit, Kind::restart};
    while (aimed[0] + aimed[1] + aimed[2] > 0)
        for (int k = 0; k < 3; ++k)
            if (aimed[k] > 0) {
                --aimed[k];
                plan.push_back(kinds[k]);
            }
    return plan;
}

// The write system calls this process made so far (/proc/self/io): whether a refresh's
// end synced the sync file shows as its write.
qint64 writeCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

class Log
{
public:
    explicit Log(const char *path) : m_fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
    {
        if (m_fd < 0)
            fail("cannot open the log", QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~Log() { ::close(m_fd); }
    void line(const QByteArray &text)
    {
        const QByteArray out = text + '\n';
        if (::write(m_fd, out.constData(), std::size_t(out.size())) != out.size())
            fail("cannot write the log");
    }

private:
    int m_fd;
};

// The three stores of one folder.
struct Stores
{
    explicit Stores(const QString &folder)
        : disk(folder + u'/' + QLatin1String(storeNames[0])), io(folder + u'/' + QLatin1String(storeNames[1])),
          cache(folder + u'/' + QLatin1String(storeNames[2]))
    {}
    DiskGrowthStore disk;
    DiskIOHistoryStore io;
    CacheGrowthStore cache;

    void setPolicy(int store, const WritePolicy &policy)
    {
        (store == 0 ? disk.writePolicy : store == 1 ? io.writePolicy : cache.writePolicy) = policy;
    }
    ServiceResult record(int store, qint64 n)
    {
        return store == 0 ? disk.record(diskRecord(n))
            : store == 1  ? io.record(ioRecord(n))
                          : cache.record(cacheRecord(n));
    }
    ServiceResult flush(int store) { return store == 0 ? disk.flush() : store == 1 ? io.flush() : cache.flush(); }
};

class Writer
{
public:
    Writer(QString root, const char *log, quint32 seed, int paceMs)
        : m_root(std::move(root)), m_log(log), m_random(seed), m_paceMs(paceMs)
    {}

    void run(const std::vector<Kind> &plan, std::size_t from = 0)
    {
        for (std::size_t cut = from; cut < plan.size(); ++cut) {
            const int turn = int(cut) / 5;
            const int after = 2 + turn % 3;
            if (!m_stores && plan[cut] != Kind::create)
                create(2);
            switch (plan[cut]) {
            case Kind::create: create(after); break;
            case Kind::fold: fold(turn % storeCount, after); break;
            case Kind::random: random(); break;
            case Kind::syncing: syncing(int(cut)); continue; // it stops itself
            case Kind::commit: commit(int(cut)); continue;
            case Kind::restart: restart(int(cut)); continue;
            }
            stop(int(cut), plan[cut]);
        }
    }

    // After a kill at the stop of `restart`: the killed writer's folder and records, from
    // the log; then the start, stopped shortly after, and the rest of the plan.
    void resume(const std::vector<Kind> &plan, int cut, const QByteArray &log)
    {
        for (const QByteArray &line : log.split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3 && w[0] == "folder") {
                m_folder = QString::fromUtf8(w[1]);
                ++m_folders;
                m_sequence = w[2].toLongLong();
            } else if (w.size() == 4 && w[0] == "rec" && QString::fromUtf8(w[1]) == m_folder) {
                m_sequence = std::max(m_sequence, w[3].toLongLong());
            }
        }
        if (m_folder.isEmpty())
            fail("no folder to resume in the log");
        m_stores = std::make_unique<Stores>(m_root + u'/' + m_folder);
        setPolicy(usual());
        const int count = std::uniform_int_distribution<int>(1, 4)(m_random);
        for (int i = 0; i < count; ++i) {
            if (m_paceMs > 0)
                ::usleep(useconds_t(m_paceMs) * 1000);
            refresh();
        }
        stop(cut, Kind::restart);
        run(plan, std::size_t(cut) + 1);
    }

private:
    // Folds only on demand: a policy whose interval never comes.
    WritePolicy quiet() const
    {
        WritePolicy policy;
        policy.minimumIntervalMs = std::numeric_limits<qint64>::max() / 2;
        policy.clock = [this] { return m_nowMs; };
        return policy;
    }
    // The application's own folds on the fake clock, read in small slices.
    WritePolicy usual() const
    {
        WritePolicy policy;
        policy.foldSliceBytes = 4096;
        policy.clock = [this] { return m_nowMs; };
        return policy;
    }

    void setPolicy(const WritePolicy &policy)
    {
        for (int s = 0; s < storeCount; ++s)
            m_stores->setPolicy(s, policy);
    }

    // One refresh; false when its end synced the sync file. `endIt`: its end comes.
    bool refresh(int foldStore = -1, bool endIt = true)
    {
        ++m_sequence;
        m_nowMs += 1000;
        for (int s = 0; s < storeCount; ++s) {
            if (s == foldStore) {
                WritePolicy now = quiet();
                now.minimumIntervalMs = 0;
                now.bytesPerRecord = 0;
                now.foldSliceBytes = 0;
                m_stores->setPolicy(s, now);
            }
            m_recording = s;
            if (auto recorded = m_stores->record(s, m_sequence); !recorded)
                fail("a record failed", recorded.error());
            if (s == foldStore)
                m_stores->setPolicy(s, quiet());
            if (m_logged != s)
                logRecord(s);
            m_logged = -1;
        }
        return endIt && endRefresh();
    }

    void logRecord(int store)
    {
        m_log.line("rec " + m_folder.toUtf8() + ' ' + QByteArray::number(store) + ' ' + QByteArray::number(m_sequence));
    }

    // True when the end synced the sync file.
    static bool endRefresh()
    {
        const qint64 before = writeCalls();
        SnapshotHistory::HistorySyncLog::refreshEnded();
        return writeCalls() != before;
    }

    // Refreshes until the next one's end is the one that syncs.
    void beforeASyncingRefresh()
    {
        for (int i = 0; i < 4 && !refresh(); ++i) {}
        refresh(); // its end waits: the next one's syncs
    }

    void syncing(int cut)
    {
        setPolicy(quiet());
        const int count = std::uniform_int_distribution<int>(0, 20)(m_random);
        for (int i = 0; i < count; ++i)
            refresh();
        beforeASyncingRefresh();
        refresh(-1, false);
        stop(cut, Kind::syncing);
        endRefresh();
    }

    void commit(int cut)
    {
        const int store = std::uniform_int_distribution<int>(1, storeCount - 1)(m_random);
        WritePolicy finish = quiet();
        finish.foldSliceBytes = 0;
        setPolicy(finish);
        refresh(); // a fold under way finishes first
        setPolicy(quiet());
        beforeASyncingRefresh();
        afterFoldRename = [this, cut] {
            afterFoldRename = nullptr;
            // The record being written is in its journal already (the fold comes after it).
            logRecord(m_recording);
            m_logged = m_recording;
            stop(cut, Kind::commit);
        };
        refresh(store);
        if (afterFoldRename)
            fail("the fold renamed no file");
    }

    void restart(int cut)
    {
        random();
        m_log.line("kill " + QByteArray::number(cut));
        ::raise(SIGSTOP);
        fail("the writer was not killed at its restart's stop");
    }

    void create(int after)
    {
        m_stores.reset(); // the last folder's stores close as at a quit
        m_folder = QStringLiteral("f%1").arg(++m_folders);
        const QString folder = m_root + u'/' + m_folder;
        if (!QDir().mkpath(folder))
            fail("cannot make the folder", folder);
        QList<DiskSnapshot> disk;
        QList<DiskIOTotalSnapshot> io;
        QList<CacheSnapshot> cache;
        for (qint64 n = 1; n <= preparedRecords; ++n) {
            disk.append(diskRecord(n));
            io.append(ioRecord(n));
            cache.append(cacheRecord(n));
        }
        if (!SnapshotHistory::write(folder + u'/' + QLatin1String(storeNames[0]), disk)
            || !SnapshotHistory::write(folder + u'/' + QLatin1String(storeNames[1]), io)
            || !SnapshotHistory::write(folder + u'/' + QLatin1String(storeNames[2]), cache))
            fail("cannot write the first records");
        // What the folder held before the run is on the disk, as after a long time.
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            fail("cannot sync the file system");
        ::close(fd);
        m_sequence = preparedRecords;
        m_log.line("folder " + m_folder.toUtf8() + ' ' + QByteArray::number(preparedRecords));
        m_stores = std::make_unique<Stores>(folder);
        setPolicy(quiet());
        // Every store opens (and the folder's sync file with them) before the first
        // record, so that each store's first line goes to a journal just made.
        for (int s = 0; s < storeCount; ++s)
            if (auto opened = m_stores->flush(s); !opened)
                fail("a store did not open", opened.error());
        for (int i = 0; i < after; ++i)
            refresh();
    }

    void fold(int store, int after)
    {
        // A fold still under way finishes first, in one go, so that the fold asked for
        // starts afresh and cuts its journal back.
        WritePolicy finish = quiet();
        finish.foldSliceBytes = 0;
        setPolicy(finish);
        refresh();
        setPolicy(quiet());
        refresh();
        refresh(store);
        for (int i = 0; i < after; ++i)
            refresh();
    }

    void random()
    {
        setPolicy(usual());
        const int count = std::uniform_int_distribution<int>(1, 300)(m_random);
        for (int i = 0; i < count; ++i) {
            if (m_paceMs > 0)
                ::usleep(useconds_t(m_paceMs) * 1000);
            refresh();
        }
    }

    void stop(int cut, Kind kind)
    {
        m_log.line("cut " + QByteArray::number(cut) + ' ' + nameOf(kind));
        ::raise(SIGSTOP);
    }

    QString m_root;
    Log m_log;
    std::mt19937 m_random;
    int m_paceMs;
    std::unique_ptr<Stores> m_stores;
    QString m_folder;
    int m_folders = 0;
    qint64 m_sequence = 0;
    qint64 m_nowMs = 0;
    int m_recording = -1; // the store whose record is being written
    int m_logged = -1; // the store whose record was logged while it was written
};

// ---- check ----

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

struct Written
{
    qint64 prepared = 0;
    std::array<qint64, storeCount> last{}; // the newest sequence number written, per store
};

struct Verdict
{
    qint64 lost = 0;
    bool broken = false;
};

// The file's records against 1..last: each whole and in its place, then how many of
// the newest are missing.
template <typename Record>
Verdict judge(const QString &path, qint64 last, Record (*expected)(qint64), QString &text)
{
    const QByteArray content = readAll(path);
    const auto records = SnapshotJson::decodeSnapshots<Record>(content);
    if (!records) {
        text = QStringLiteral("undecodable file (%1)").arg(records.error().underlyingError);
        return {last, true};
    }
    const qint64 kept = records->size();
    for (qint64 i = 0; i < kept; ++i) {
        if (records->at(i) != expected(i + 1)) {
            text = QStringLiteral("written %1, kept %2, record %3 is not the one written there (%4)")
                       .arg(last)
                       .arg(kept)
                       .arg(i + 1)
                       .arg(records->at(i).timestamp.toString(Qt::ISODate));
            return {std::max<qint64>(0, last - kept), true};
        }
    }
    const qint64 lost = last - kept;
    text = QStringLiteral("written %1, kept %2").arg(last).arg(kept);
    if (lost < 0)
        text += QStringLiteral(": records that were never written");
    else if (lost > mayLose)
        text += QStringLiteral(": lost more than the last two refreshes");
    return {std::max<qint64>(0, lost), lost < 0 || lost > mayLose};
}

int check(const QString &root, const char *logPath)
{
    std::map<QString, Written> folders;
    const QList<QByteArray> lines = readAll(QString::fromLocal8Bit(logPath)).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> w = line.split(' ');
        if (w.size() == 3 && w[0] == "folder") {
            Written &f = folders[QString::fromUtf8(w[1])];
            f.prepared = w[2].toLongLong();
            f.last.fill(f.prepared);
        } else if (w.size() == 4 && w[0] == "rec") {
            const int store = w[2].toInt();
            if (store >= 0 && store < storeCount)
                folders[QString::fromUtf8(w[1])].last[std::size_t(store)] = w[3].toLongLong();
        }
    }
    bool ok = true;
    qint64 largest = 0, total = 0, past = 0;
    for (const auto &[name, written] : folders) {
        const QString folder = root + u'/' + name;
        {
            // A start: the stores open their journals (what the sync file holds put back
            // first) and fold them into the files.
            Stores stores(folder);
            for (int s = 0; s < storeCount; ++s)
                stores.setPolicy(s, WritePolicy::everyRecord());
            for (int s = 0; s < storeCount; ++s)
                if (auto flushed = stores.flush(s); !flushed) {
                    std::printf("%s %s: did not start: %s\n", qPrintable(name), storeNames[std::size_t(s)],
                                qPrintable(flushed.error()));
                    ok = false;
                }
        }
        for (const QString &aside : QDir(folder).entryList({QStringLiteral("*.corrupt")}, QDir::Files | QDir::Hidden)) {
            std::printf("%s: %s was moved aside\n", qPrintable(name), qPrintable(aside));
            ok = false;
        }
        for (int s = 0; s < storeCount; ++s) {
            const QString path = folder + u'/' + QLatin1String(storeNames[std::size_t(s)]);
            const qint64 last = written.last[std::size_t(s)];
            QString text;
            const Verdict v = s == 0 ? judge(path, last, diskRecord, text)
                : s == 1             ? judge(path, last, ioRecord, text)
                                     : judge(path, last, cacheRecord, text);
            std::printf("%s %s: %s\n", qPrintable(name), storeNames[std::size_t(s)], qPrintable(text));
            largest = std::max(largest, v.lost);
            total += v.lost;
            past += v.broken;
            ok = ok && !v.broken;
        }
    }
    std::printf("lost %lld %lld %lld\n", qlonglong(largest), qlonglong(total), qlonglong(past));
    return ok ? 0 : 1;
}

} // namespace

// Calls from the history's code end here first: a commit cut stops the writer just
// after a fold's new history file took its name, before anything after it.
extern "C" int rename(const char *from, const char *to) noexcept
{
    using Rename = int (*)(const char *, const char *);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    const int rc = real(from, to);
    const std::size_t length = std::strlen(to);
    if (rc == 0 && afterFoldRename && length > 5 && std::strcmp(to + length - 5, ".json") == 0)
        afterFoldRename();
    return rc;
}

int main(int argc, char **argv)
{
    if ((argc == 7 && std::strcmp(argv[1], "write") == 0) || (argc == 8 && std::strcmp(argv[1], "resume") == 0)) {
        const std::vector<Kind> plan = planOf(argv[4]);
        quint32 seed = quint32(std::strtoul(argv[5], nullptr, 10));
        if (argc == 8)
            seed += quint32(std::atoi(argv[7])) * 7919u; // each resume draws its own
        Writer writer(QString::fromLocal8Bit(argv[2]), argv[3], seed, std::atoi(argv[6]));
        if (argc == 7)
            writer.run(plan);
        else
            writer.resume(plan, std::atoi(argv[7]), readAll(QString::fromLocal8Bit(argv[3])));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "check") == 0)
        return check(QString::fromLocal8Bit(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: %s write <root> <log> <plan> <seed> <pace ms> | resume <root> <log> <plan> <seed> <pace ms> "
                 "<cut> | check <root> <log>\n",
                 argv[0]);
    return 2;
}
