#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"
#include "monitoring/history/JournalFormat.h"
#include "system/files/UniqueFd.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

struct FileIdentity
{
    quint64 ino = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity identity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Runs `work` in a forked child that ends without running any destructor, as a
// crash would; returns its exit status.
template <typename Work>
int inChild(Work work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

// The syncs that carry history journal lines to the disk in this process (of a journal
// or of the folder's sync file): the stores call fdatasync, which this program
// provides, counts for those and hands on to the C library.
std::atomic<int> journalSyncs{0};

// One-second disk records from `t`: a file of them is too large for a few new
// records to earn a fold.
QList<DiskSnapshot> secondsFrom(qint64 t, int count)
{
    QList<DiskSnapshot> records;
    for (int i = 0; i < count; ++i)
        records.append(DiskSnapshot{at(t + i * 1'000), quint64(i), 1'000'000});
    return records;
}

} // namespace

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    const std::string_view name(target, std::size_t(std::max<ssize_t>(0, n)));
    if (name.ends_with(".journal") || name.ends_with("/history.sync"))
        ++journalSyncs;
    return real(fd);
}

class TestHistoryCache : public QObject
{
    Q_OBJECT
private:
    QString m_folder;

private slots:
    void init()
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Ostrivan";
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
    }

    // After every write, and after the final flush, the kept store's file is byte for
    // byte the file the plain load-merge-write algorithm leaves for the same records:
    // in order and out of order, equal times, fractions of a second, records falling
    // out of the window and a gap longer than the window.
    void sameFileAsThePlainAlgorithm()
    {
        const QString plain = m_folder + "/plain.json";
        DiskGrowthStore kept(m_folder + "/kept.json", 30);
        qint64 clock = 0;
        kept.writePolicy.clock = [&] { return clock; };
        kept.writePolicy.minimumIntervalMs = 5'000;
        kept.writePolicy.bytesPerRecord = 0;

        std::mt19937_64 rng(3);
        qint64 t = 1'800'000'000'000;
        int writes = 0;
        for (int i = 0; i < 400; ++i) {
            switch (i % 50) {
            case 17: t -= 7'000; break; // the clock went back
            case 23: break; // the same time again
            case 41: t += 45'000; break; // longer than the window
            default: t += 1'000 + qint64(rng() % 400); // a second and a fraction
            }
            const DiskSnapshot r{at(t), rng() % 1'000'000'000'000ULL, 2'000'000'000'000ULL};
            QVERIFY(SnapshotHistory::record(plain, 30, r).has_value());
            const QByteArray before = readAll(kept.storageURL);
            QVERIFY(kept.record(r).has_value());
            clock += 1'000;
            const QByteArray after = readAll(kept.storageURL);
            if (after != before) {
                ++writes;
                QCOMPARE(after, readAll(plain));
            }
        }
        QVERIFY2(writes >= 70 && writes <= 90, qPrintable(QString::number(writes))); // once in five records
        QVERIFY(kept.flush().has_value());
        QCOMPARE(readAll(kept.storageURL), readAll(plain));
    }

    // A file changed by another writer is read again; the records not written yet go
    // on top of it, and the quit's flush writes them.
    void anotherWriterIsFollowed()
    {
        CacheGrowthStore kept(m_folder + "/cache.json", 1'000);
        qint64 clock = 0;
        kept.writePolicy.clock = [&] { return clock; };
        const qint64 t = 1'800'000'000'000;
        QVERIFY(kept.record(CacheSnapshot{at(t), 1}).has_value()); // the first record writes at once
        QVERIFY(kept.record(CacheSnapshot{at(t + 1'000), 2}).has_value());
        QCOMPARE(readAll(kept.storageURL), SnapshotJson::encodeSnapshots(QList<CacheSnapshot>{{at(t), 1}}));

        // Another writer replaces the file.
        const QList<CacheSnapshot> other{{at(t - 5'000), 7}, {at(t), 1}};
        QFile::remove(kept.storageURL);
        QVERIFY(SnapshotHistory::write(kept.storageURL, other).has_value());
        QVERIFY(kept.record(CacheSnapshot{at(t + 2'000), 3}).has_value());
        QVERIFY(kept.flush().has_value());
        QCOMPARE(readAll(kept.storageURL),
                 SnapshotJson::encodeSnapshots(
                     QList<CacheSnapshot>{{at(t - 5'000), 7}, {at(t), 1}, {at(t + 1'000), 2}, {at(t + 2'000), 3}}));

        // A file that is no longer decodable is quarantined as before.
        QVERIFY(kept.record(CacheSnapshot{at(t + 3'000), 4}).has_value());
        QFile f(kept.storageURL);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("garbage!");
        f.close();
        QVERIFY(kept.record(CacheSnapshot{at(t + 4'000), 5}).has_value());
        QVERIFY(kept.flush().has_value());
        QCOMPARE(readAll(kept.storageURL + ".corrupt"), QByteArray("garbage!"));
        QCOMPARE(readAll(kept.storageURL),
                 SnapshotJson::encodeSnapshots(QList<CacheSnapshot>{{at(t + 3'000), 4}, {at(t + 4'000), 5}}));
    }

    // A fold read in small slices, one at each record, with records coming meanwhile
    // and falling out of the window: each file it leaves is the plain algorithm's file
    // at the record that started it, later folds follow, and the flush at the end
    // leaves the plain file of the last record.
    void slicedFoldsMatchThePlainAlgorithm()
    {
        const QString plain = m_folder + "/plain.json";
        CacheGrowthStore kept(m_folder + "/kept.json", 300);
        qint64 clock = 0;
        kept.writePolicy.clock = [&] { return clock; };
        kept.writePolicy.minimumIntervalMs = 20'000;
        kept.writePolicy.bytesPerRecord = 0;
        kept.writePolicy.foldSliceBytes = 700;
        kept.writePolicy.syncJournal = false;
        std::mt19937_64 rng(5);
        QList<QByteArray> plainFiles;
        qint64 t = 1'800'000'000'000;
        int folds = 0;
        qsizetype lastMatch = -1;
        for (int i = 0; i < 600; ++i) {
            t += i % 97 == 50 ? -30'000 : 1'000 + qint64(rng() % 300);
            const CacheSnapshot r{at(t), rng() % 1'000'000};
            QVERIFY(SnapshotHistory::record(plain, 300, r).has_value());
            plainFiles.append(readAll(plain));
            const QByteArray before = readAll(kept.storageURL);
            QVERIFY(kept.record(r).has_value());
            clock += 1'000;
            const QByteArray after = readAll(kept.storageURL);
            if (after != before) {
                ++folds;
                const qsizetype match = plainFiles.lastIndexOf(after);
                QVERIFY2(match > lastMatch, qPrintable(QStringLiteral("fold %1 at record %2").arg(folds).arg(i)));
                lastMatch = match;
            }
        }
        QVERIFY2(folds >= 10, qPrintable(QString::number(folds)));
        QVERIFY(kept.flush().has_value());
        QCOMPARE(readAll(kept.storageURL), readAll(plain));
    }

    // The write budget: a large file waits until its records have earned its size.
    void largeFilesWaitForTheirBudget()
    {
        DiskIOHistoryStore kept(m_folder + "/io.json");
        qint64 clock = 0;
        kept.writePolicy.clock = [&] { return clock; };
        kept.writePolicy.bytesPerRecord = 1'000;
        const qint64 t = 1'800'000'000'000;
        int writes = 0;
        QDateTime last;
        for (int i = 0; i < 400; ++i) {
            const QByteArray before = readAll(kept.storageURL);
            QVERIFY(kept.record(DiskIOTotalSnapshot{at(t + i * 1'000), quint64(i), quint64(i)}).has_value());
            clock += 1'000;
            writes += readAll(kept.storageURL) != before;
        }
        // Records are about 110 bytes: at 1,000 bytes a record a file of n records waits
        // for n / 9 more, and never less than a minute.
        QVERIFY2(writes >= 3 && writes <= 7, qPrintable(QString::number(writes)));
        // The quit does not rewrite the file for records that have not earned it: they
        // wait in the journal, and a later run folds them.
        const QByteArray beforeQuit = readAll(kept.storageURL);
        QVERIFY(kept.flush().has_value());
        QCOMPARE(readAll(kept.storageURL), beforeQuit);
        DiskIOHistoryStore later(kept.storageURL);
        later.writePolicy.bytesPerRecord = 0;
        QVERIFY(later.flush().has_value());
        const auto back = SnapshotJson::decodeSnapshots<DiskIOTotalSnapshot>(readAll(kept.storageURL));
        QVERIFY(back.has_value());
        QCOMPARE(back->size(), 400);
    }

    // A start on a large file and a quit with a few records rewrite nothing: the
    // records wait in the journal, and the run that has earned the fold writes the
    // file the plain algorithm would have left.
    void startAndQuitRewriteNothing()
    {
        const QString path = m_folder + "/disk.json";
        const QString plain = m_folder + "/plain.json";
        const qint64 t = 1'800'000'000'000;
        const QList<DiskSnapshot> day = secondsFrom(t, 3'000);
        QVERIFY(SnapshotHistory::write(path, day).has_value());
        QVERIFY(SnapshotHistory::write(plain, day).has_value());
        const QByteArray before = readAll(path);
        const FileIdentity was = identity(path);
        {
            DiskGrowthStore store(path);
            for (int i = 0; i < 5; ++i) {
                const DiskSnapshot r{at(t + 3'000'000 + i * 1'000 + 250), 7, 8};
                QVERIFY(store.record(r).has_value());
                QVERIFY(SnapshotHistory::record(plain, store.retention, r).has_value());
            }
            QVERIFY(store.flush().has_value());
            QCOMPARE(readAll(path), before);
            QCOMPARE(identity(path), was);
            QVERIFY(QFileInfo(SnapshotHistory::journalPath(path)).size() > 0);
        }
        {
            DiskGrowthStore idle(path); // a start and a quit without a record
            QVERIFY(idle.flush().has_value());
        }
        QCOMPARE(identity(path), was);
        DiskGrowthStore later(path);
        later.writePolicy.bytesPerRecord = 0;
        QVERIFY(later.flush().has_value());
        QCOMPARE(readAll(path), readAll(plain));
        QCOMPARE(QFileInfo(SnapshotHistory::journalPath(path)).size(), 0);
    }

    // A journal left by a crash is folded at the next start: in order, without
    // duplicates, with the retention of each record applied, as the plain algorithm
    // would have written the file record by record.
    void aCrashJournalIsFoldedAtTheNextStart()
    {
        const QString path = m_folder + "/io.json";
        const QString plain = m_folder + "/plain.json";
        std::mt19937_64 rng(11);
        QList<DiskIOTotalSnapshot> records;
        qint64 t = 1'800'000'000'000;
        for (int i = 0; i < 60; ++i) {
            t += i % 17 == 16 ? -4'000 : 1'000 + qint64(rng() % 900); // now and then the clock goes back
            records.append(DiskIOTotalSnapshot{at(t), rng() % 1'000'000, quint64(i)});
        }
        const int status = inChild([&] {
            auto *store = new DiskIOHistoryStore(path, 20); // never destroyed: the run crashes
            qint64 clock = 0;
            store->writePolicy.clock = [&] { return clock; };
            for (int i = 0; i < 40; ++i)
                if (!store->record(records[i]))
                    ::_exit(1);
        });
        QCOMPARE(status, 0);
        for (int i = 0; i < 40; ++i)
            QVERIFY(SnapshotHistory::record(plain, 20, records[i]).has_value());
        // Only the first record of the crashed run reached the file.
        QCOMPARE(readAll(path),
                 SnapshotJson::encodeSnapshots(QList<DiskIOTotalSnapshot>{
                     {QDateTime::fromSecsSinceEpoch(records[0].timestamp.toSecsSinceEpoch(), Qt::UTC),
                      records[0].readBytes, records[0].writeBytes}}));
        DiskIOHistoryStore next(path, 20);
        qint64 clock = 0;
        next.writePolicy.clock = [&] { return clock; };
        QVERIFY(next.record(records[40]).has_value());
        QVERIFY(SnapshotHistory::record(plain, 20, records[40]).has_value());
        QCOMPARE(readAll(path), readAll(plain));
        for (int i = 41; i < 60; ++i) {
            QVERIFY(next.record(records[i]).has_value());
            QVERIFY(SnapshotHistory::record(plain, 20, records[i]).has_value());
        }
        QVERIFY(next.flush().has_value());
        QCOMPARE(readAll(path), readAll(plain));
    }

    // A run stopped between a fold's line and its journal's cut-back: the history file
    // is the fold's, holding records 0 to 4, and the journal holds their lines, in one
    // row two more that came while the fold ran, then the fold's line. The next start
    // folds nothing twice, whatever the device number of the file system is now (a
    // line of the earlier form names the file by it), and keeps what came meanwhile.
    // Where the file is not the one the line names (its replacement did not reach the
    // disk), the records are folded again.
    void aFoldLineHoldsAcrossBoots_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("meanwhile"); // records 5 and 6 came while the fold ran
        QTest::addColumn<bool>("otherFile"); // the file is the one before the fold: empty
        QTest::newRow("earlier form") << "earlier" << false << false;
        QTest::newRow("earlier form, another device") << "earlier, another device" << false << false;
        QTest::newRow("earlier form, another file") << "earlier" << false << true;
        QTest::newRow("this form") << "this" << false << false;
        QTest::newRow("this form, records meanwhile") << "this" << true << false;
        QTest::newRow("this form, another file") << "this" << true << true;
    }
    void aFoldLineHoldsAcrossBoots()
    {
        QFETCH(QString, form);
        QFETCH(bool, meanwhile);
        QFETCH(bool, otherFile);
        const QString path = m_folder + "/io.json";
        constexpr double retention = 3'600;
        QList<DiskIOTotalSnapshot> records;
        for (int i = 0; i < 7; ++i)
            records.append(DiskIOTotalSnapshot{at(1'800'000'000'000 + i * 1'000), quint64(100 + i), 5});
        QVERIFY(SnapshotHistory::write(path, records.mid(0, 5)).has_value());
        QByteArray journal;
        const auto lineOf = [&](int i) {
            const qint64 ms = records[i].timestamp.toMSecsSinceEpoch();
            return HistoryDetail::journalLine(records[i], ms, ms - qint64(retention * 1000));
        };
        for (int i = 0; i < 5; ++i)
            journal += lineOf(i);
        const qint64 foldEnd = journal.size();
        if (meanwhile)
            journal += lineOf(5) + lineOf(6);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        if (form == "this") {
            const auto mark = HistoryDetail::fileMarkAt(QFile::encodeName(path));
            QVERIFY(mark.has_value());
            journal += HistoryDetail::foldLine(*mark, foldEnd);
        } else {
            const quint64 dev = quint64(st.st_dev) + (form.endsWith("another device") ? 1 : 0);
            journal += HistoryDetail::checkedLine("f " + QByteArray::number(dev) + " "
                                                  + QByteArray::number(quint64(st.st_ino)));
        }
        QFile j(SnapshotHistory::journalPath(path));
        QVERIFY(j.open(QIODevice::WriteOnly));
        QCOMPARE(j.write(journal), journal.size());
        j.close();
        if (otherFile) {
            // Made beside and renamed into place: another inode.
            QVERIFY(SnapshotHistory::write(path + ".old", QList<DiskIOTotalSnapshot>{}).has_value());
            QCOMPARE(::rename(QFile::encodeName(path + ".old").constData(), QFile::encodeName(path).constData()), 0);
        }
        {
            DiskIOHistoryStore next(path, retention);
            next.writePolicy.bytesPerRecord = 0;
            QVERIFY(next.flush().has_value());
        }
        const auto kept = SnapshotJson::decodeSnapshots<DiskIOTotalSnapshot>(readAll(path));
        QVERIFY(kept.has_value());
        QCOMPARE(*kept, records.mid(0, meanwhile ? 7 : 5));
    }

    // A writer killed at random moments, in folds and between them: after each kill
    // the next run goes on, and at the end every acknowledged record is in the file
    // once, in order; only a record in flight at the kill may be missing.
    void killedWritersLoseAtMostTheRecordInFlight()
    {
        const QString path = m_folder + "/disk-io-history.json";
        constexpr int rounds = 30;
        constexpr qint64 perRound = 1'000'000;
        const qint64 t0 = 1'800'000'000'000;
        std::mt19937_64 rng(29);
        QList<qint64> lastAcknowledged;
        int inFlightKept = 0;
        for (int round = 0; round < rounds; ++round) {
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0); // a failed fork's -1 would make the kill below one of every process
            if (pid == 0) {
                readEnd.reset();
                DiskIOHistoryStore store(path, 1e9);
                // Folds at every record, on a small budget, or one after the other in
                // small slices (a fold always under way, records coming meanwhile).
                store.writePolicy.minimumIntervalMs = 0;
                store.writePolicy.bytesPerRecord = round % 3 == 1 ? 2'000 : 0;
                store.writePolicy.foldSliceBytes = round % 3 == 2 ? 2'048 : 0;
                for (qint64 i = 0;; ++i) {
                    const qint64 n = round * perRound + i;
                    if (!store.record(DiskIOTotalSnapshot{at(t0 + n * 1'000 + 250), quint64(n), quint64(round)}))
                        ::_exit(1);
                    if (::write(writeEnd.get(), &i, sizeof i) != sizeof i)
                        ::_exit(2);
                }
            }
            writeEnd.reset();
            // The kill comes at a random moment once the writer is under way, however
            // slow the machine.
            qint64 last = -1, i = 0;
            if (::read(readEnd.get(), &i, sizeof i) == sizeof i)
                last = i;
            ::usleep(useconds_t(5'000 + rng() % 150'000));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            QVERIFY(WIFSIGNALED(status));
            while (::read(readEnd.get(), &i, sizeof i) == sizeof i)
                last = i;
            readEnd.reset();
            lastAcknowledged.append(last);
        }
        {
            DiskIOHistoryStore final(path, 1e9);
            QVERIFY(final.flush().has_value());
        }
        const auto kept = SnapshotJson::decodeSnapshots<DiskIOTotalSnapshot>(readAll(path));
        QVERIFY(kept.has_value());
        int lost = 0, acknowledged = 0;
        QList<qint64> count(rounds, 0);
        qint64 previous = -1;
        for (const DiskIOTotalSnapshot &r : *kept) {
            const qint64 n = qint64(r.readBytes);
            QVERIFY2(n > previous, "out of order or twice");
            previous = n;
            const qint64 round = n / perRound;
            QCOMPARE(qint64(r.writeBytes), round);
            QCOMPARE(n % perRound, count[round]); // no gap inside a round
            ++count[round];
        }
        for (int round = 0; round < rounds; ++round) {
            acknowledged += int(lastAcknowledged[round] + 1);
            lost += int(std::max<qint64>(0, lastAcknowledged[round] + 1 - count[round]));
            QVERIFY(count[round] <= lastAcknowledged[round] + 2); // at most the record in flight beyond
            inFlightKept += count[round] == lastAcknowledged[round] + 2;
        }
        qInfo("%d kills, %d of %d acknowledged records lost, %d records in flight kept", rounds, lost, acknowledged,
              inFlightKept);
        QCOMPARE(lost, 0);
    }

    // Records a second apart share a sync, so that at most the newest one is not yet
    // on the disk; after a pause, or a clock that went back, a line is synced at once,
    // and a quit syncs what waits.
    void journalLinesShareSyncsOnlyAtTheRefreshRate_data()
    {
        QTest::addColumn<QList<qint64>>("appends");
        QTest::addColumn<QString>("synced");
        QTest::newRow("one a second") << QList<qint64>{0, 1'000, 2'000, 3'000, 4'000} << "s-s-s";
        QTest::newRow("every five seconds") << QList<qint64>{0, 5'000, 10'000} << "sss";
        QTest::newRow("a pause") << QList<qint64>{0, 1'000, 2'000, 9'000, 10'000} << "s-ss-";
        QTest::newRow("the clock went back") << QList<qint64>{10'000, 11'000, 12'000, 3'000, 4'000} << "s-ss-";
        QTest::newRow("back to back") << QList<qint64>{0, 0, 0, 0} << "s-s-";
    }
    void journalLinesShareSyncsOnlyAtTheRefreshRate()
    {
        QFETCH(QList<qint64>, appends);
        QFETCH(QString, synced);
        // A file large enough that none of these records earns a fold.
        const QString path = m_folder + "/disk.json";
        const qint64 t = 1'800'000'000'000;
        const QList<DiskSnapshot> day = secondsFrom(t, 3'000);
        QVERIFY(SnapshotHistory::write(path, day).has_value());
        DiskGrowthStore store(path);
        qint64 clock = 0;
        store.writePolicy.clock = [&] { return clock; };
        QString seen;
        for (qsizetype i = 0; i < appends.size(); ++i) {
            clock = appends[i];
            const int before = journalSyncs.load();
            QVERIFY(store.record(DiskSnapshot{at(t + 3'000'000 + i * 1'000), 7, 8}).has_value());
            seen += journalSyncs.load() > before ? u's' : u'-';
        }
        QCOMPARE(seen, synced);
        const int before = journalSyncs.load();
        QVERIFY(store.flush().has_value());
        QVERIFY(journalSyncs.load() > before);
        QVERIFY(QFileInfo(SnapshotHistory::journalPath(path)).size() > 0);
    }

    // The three stores of a folder share their syncs: at the refresh rate, the lines of
    // two refreshes reach the disk in one sync at the end of the second, whatever the
    // number of stores; the journals themselves are synced only by a checkpoint.
    void threeStoresShareOneSyncForTwoRefreshes()
    {
        const qint64 t = 1'800'000'000'000;
        const QList<DiskSnapshot> day = secondsFrom(t, 3'000);
        QVERIFY(SnapshotHistory::write(m_folder + "/disk.json", day).has_value());
        QVERIFY(SnapshotHistory::write(m_folder + "/io.json", QList<DiskIOTotalSnapshot>{{at(t), 1, 2}}).has_value());
        QVERIFY(SnapshotHistory::write(m_folder + "/cache.json", QList<CacheSnapshot>{{at(t), 1}}).has_value());
        DiskGrowthStore disk(m_folder + "/disk.json");
        DiskIOHistoryStore io(m_folder + "/io.json");
        CacheGrowthStore cache(m_folder + "/cache.json");
        qint64 clock = 0;
        for (SnapshotHistory::WritePolicy *policy : {&disk.writePolicy, &io.writePolicy, &cache.writePolicy}) {
            policy->clock = [&] { return clock; };
            policy->bytesPerRecord = 1; // no fold: the files are larger than the records
            policy->smallFileBytes = 0;
        }
        QString seen;
        for (int refresh = 0; refresh < 7; ++refresh) {
            clock = refresh * 1'000;
            const int before = journalSyncs.load();
            const QDateTime when = at(t + 3'000'000 + refresh * 1'000);
            QVERIFY(disk.record(DiskSnapshot{when, 7, 8}).has_value());
            QVERIFY(io.record(DiskIOTotalSnapshot{when, 7, 8}).has_value());
            QVERIFY(cache.record(CacheSnapshot{when, 7}).has_value());
            SnapshotHistory::HistorySyncLog::refreshEnded();
            const int syncs = journalSyncs.load() - before;
            seen += syncs == 0 ? QStringLiteral("-") : syncs == 1 ? QStringLiteral("s") : QString::number(syncs);
        }
        // The first line (after no other) goes at once; the start's checkpoints for the
        // second and third store sync what is there.
        QCOMPARE(seen.mid(1), QStringLiteral("s-s-s-"));
        QVERIFY(QFileInfo(m_folder + "/history.sync").size() > 0);
        QVERIFY(disk.flush().has_value());
        QCOMPARE(QFileInfo(m_folder + "/history.sync").size(), SnapshotHistory::HistorySyncLog::ringBytes);
    }

    // Files in the writer's own form and in other forms read back the same records.
    void streamedReadingAgreesWithTheJsonReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray own = SnapshotJson::encodeSnapshots(
            QList<DiskSnapshot>{{at(1'000'000'000'000), 5, 6}, {at(999'000'000'000), 0, 9'223'372'036'854'775'807ULL}});
        QTest::newRow("own form") << own;
        QTest::newRow("compact") << QByteArray(
            R"([{"availableBytes":1,"timestamp":"2026-01-31T08:05:00Z","totalBytes":2}])");
        QTest::newRow("beyond the signed range")
            << QByteArray("[\n    {\n        \"availableBytes\": 18446744073709551615,\n        \"timestamp\": "
                          "\"2026-01-31T08:05:00Z\",\n        \"totalBytes\": 2\n    }\n]\n");
        QTest::newRow("leading zero") << QByteArray(own).replace("\": 5,", "\": 05,");
        QTest::newRow("no final newline") << own.chopped(1);
    }
    void streamedReadingAgreesWithTheJsonReader()
    {
        QFETCH(QByteArray, content);
        const QString path = m_folder + "/form.json";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const auto expected = SnapshotJson::decodeSnapshots<DiskSnapshot>(content);
        QList<DiskSnapshot> list;
        if (expected)
            list = *expected;
        // Append a record far in the future through the kept store and compare.
        DiskGrowthStore kept(path, 1e12);
        const DiskSnapshot added{at(4'000'000'000'000), 1, 1};
        QVERIFY(kept.record(added).has_value());
        list = SnapshotHistory::merge(list, added, 1e12);
        QCOMPARE(readAll(path), SnapshotJson::encodeSnapshots(list));
    }
};

TAMBREL_TEST_MAIN(TestHistoryCache, QCoreApplication)
#include "tst_historycache.moc"
