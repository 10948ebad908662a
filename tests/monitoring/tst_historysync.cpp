#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"
#include "monitoring/history/JournalFormat.h"

#include "ChildProcess.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using SnapshotHistory::HistorySyncLog;

namespace {

constexpr int ringSectors = int(HistorySyncLog::ringBytes / HistorySyncLog::sectorBytes);

QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The journal line of record `i` in the journals these tests keep themselves.
QByteArray lineOf(int i)
{
    return "r " + QByteArray::number(i).rightJustified(6, '0') + "\n";
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

template <typename Record>
QList<Record> decoded(const QString &path)
{
    const auto records = SnapshotJson::decodeSnapshots<Record>(readAll(path));
    return records ? *records : QList<Record>{};
}

QByteArray linesUpTo(int n)
{
    QByteArray all;
    for (int i = 0; i < n; ++i)
        all += lineOf(i);
    return all;
}

struct FileState
{
    ino_t inode = 0;
    off_t size = -1;
    blkcnt_t blocks = -1;
    bool operator==(const FileState &) const = default;
};

FileState stateOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_size, st.st_blocks};
}

} // namespace

class TestHistorySync : public QObject
{
    Q_OBJECT
private:
    QString m_folder;
    QString m_syncPath;
    QString m_journal;

private slots:
    void init()
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Ostrivan";
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        m_syncPath = m_folder + "/history.sync";
        m_journal = m_folder + "/test.json.journal";
    }

    // The three stores' syncs, round the file and more: no sync changes its
    // size, its blocks or its inode (an append would make the file system commit its
    // metadata at every sync), nor does the flush's checkpoint.
    void syncsRewriteTheFileInPlace()
    {
        const qint64 t = 1'800'000'000;
        DiskGrowthStore disk;
        DiskIOHistoryStore io;
        CacheGrowthStore cache;
        qint64 clock = 0;
        for (SnapshotHistory::WritePolicy *policy : {&disk.writePolicy, &io.writePolicy, &cache.writePolicy}) {
            policy->clock = [&clock] { return clock; };
            policy->minimumIntervalMs = 3'600'000; // the first record's fold, then none
        }
        // A sync (of two refreshes) takes a sector at least: this many go round the file.
        const int refreshes = 2 * ringSectors + 10;
        FileState first;
        for (int i = 0; i < refreshes; ++i) {
            clock = i * 1'000;
            QVERIFY(disk.record(DiskSnapshot{at(t + i), quint64(i), 9}).has_value());
            QVERIFY(io.record(DiskIOTotalSnapshot{at(t + i), quint64(i), 9}).has_value());
            QVERIFY(cache.record(CacheSnapshot{at(t + i), quint64(i)}).has_value());
            SnapshotHistory::HistorySyncLog::refreshEnded();
            if (i == 0) {
                first = stateOf(m_syncPath);
                QCOMPARE(first.size, off_t(HistorySyncLog::ringBytes));
                QVERIFY(first.blocks * 512 >= first.size); // written in full, no holes
            }
        }
        QCOMPARE(stateOf(m_syncPath), first);
        QVERIFY(disk.flush().has_value());
        QVERIFY(io.flush().has_value());
        QVERIFY(cache.flush().has_value());
        QCOMPARE(stateOf(m_syncPath), first);
    }

    // A run of `lines` records, each synced through the file, ends as a power loss
    // does: its journal keeps only `kept` lines, and a sector that held the line
    // `damaged` (-1: none; -2: a sector no batch has reached yet) is garbage. The
    // next start puts back the lines after `kept`, in order, but those it cannot
    // trust; lines of earlier rounds of the ring never come back. The journal then
    // holds the first `expected` lines but those from `lostFrom` to `lostTo`.
    void aPowerLossIsMadeGood_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("lostFrom");
        QTest::addColumn<int>("lostTo");
        QTest::newRow("lost tail") << 50 << 40 << -1 << 50 << 0 << 0;
        QTest::newRow("nothing lost") << 50 << 50 << -1 << 50 << 0 << 0;
        QTest::newRow("journal empty") << 50 << 0 << -1 << 50 << 0 << 0;
        QTest::newRow("newest batch torn") << 50 << 45 << 49 << 49 << 0 << 0;
        QTest::newRow("a batch torn in the middle") << 50 << 40 << 45 << 50 << 45 << 46;
        QTest::newRow("garbage where no batch is") << 50 << 40 << -2 << 50 << 0 << 0;
        const int wrapped = ringSectors + ringSectors / 2;
        QTest::newRow("after the ring wrapped") << wrapped << wrapped - 100 << -1 << wrapped << 0 << 0;
        // Cut back to where a line of the round before stands, still in its sector: the
        // ring's second round began with the line after the first round's last one.
        QTest::newRow("cut back into the round before")
            << wrapped << ringSectors - 10 << -1 << wrapped << ringSectors - 10 << ringSectors;
    }
    void aPowerLossIsMadeGood()
    {
        QFETCH(int, lines);
        QFETCH(int, kept);
        QFETCH(int, damaged);
        QFETCH(int, expected);
        QFETCH(int, lostFrom);
        QFETCH(int, lostTo);
        QByteArray expectedJournal;
        for (int i = 0; i < expected; ++i)
            if (i < lostFrom || i >= lostTo)
                expectedJournal += lineOf(i);
        const QString folder = m_folder;
        const QString journal = m_journal;
        const QByteArray ran = runInChild(ChildMode::plain, [&]() -> QByteArray {
            // Never destroyed: the run ends as a killed process does.
            auto *log = new HistorySyncLog(folder);
            const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return "no journal";
            qint64 size = 0;
            for (int i = 0; i < lines; ++i) {
                const QByteArray line = lineOf(i);
                if (::write(fd, line.constData(), std::size_t(line.size())) != line.size())
                    return "write failed";
                // Two seconds apart: each line is synced as it comes.
                if (!log->take(quint64(st.st_ino), journal, size, line, qint64(i) * 2'000))
                    return "not taken";
                size += line.size();
            }
            return "ran";
        });
        QCOMPARE(ran, QByteArray("ran"));
        QCOMPARE(readAll(m_journal), linesUpTo(lines));
        QCOMPARE(::truncate(QFile::encodeName(m_journal).constData(), off_t(linesUpTo(kept).size())), 0);
        if (damaged != -1) {
            QFile sync(m_syncPath);
            QVERIFY(sync.open(QIODevice::ReadWrite));
            const QByteArray ring = sync.readAll();
            QCOMPARE(ring.size(), qsizetype(HistorySyncLog::ringBytes));
            // The batch of a line is found by its text (a sector holds a few such lines).
            const qsizetype where =
                damaged >= 0 ? ring.indexOf(" " + lineOf(damaged).chopped(1) + " ") : ring.size() - 1;
            QVERIFY(where >= 0);
            QVERIFY(sync.seek(where / HistorySyncLog::sectorBytes * HistorySyncLog::sectorBytes));
            QVERIFY(sync.write(QByteArray(int(HistorySyncLog::sectorBytes), '\xa5')) == HistorySyncLog::sectorBytes);
        }
        {
            HistorySyncLog next(m_folder);
        }
        QCOMPARE(readAll(m_journal), expectedJournal);
        QCOMPARE(stateOf(m_syncPath).size, off_t(HistorySyncLog::ringBytes));
        // What was put back is not put back again.
        {
            HistorySyncLog again(m_folder);
        }
        QCOMPARE(readAll(m_journal), expectedJournal);
    }

    // A run whose fold at record 5 cut its journal back, after which records 6 to 9
    // went to the journal and, synced, to the sync file; then a power loss took what
    // the file system had not yet committed of the fold: its cut-back (the journal in
    // its old form, ending in the fold's line), that and the history file's
    // replacement, or the journal's very name (a journal made after the last commit).
    // The next start holds every record, once.
    void aFoldOrACreationTheDiskMissedLosesNothing_data()
    {
        QTest::addColumn<QString>("lost");
        QTest::newRow("cut-back") << "cut-back";
        QTest::newRow("cut-back, another inode") << "cut-back, another inode";
        QTest::newRow("cut-back and the file's replacement") << "cut-back and file";
        QTest::newRow("the journal's creation") << "creation";
    }
    void aFoldOrACreationTheDiskMissedLosesNothing()
    {
        QFETCH(QString, lost);
        using SnapshotHistory::journalPath;
        const qint64 t = 1'800'000'000;
        constexpr qint64 retentionMs = qint64(DiskIOHistoryStore::defaultRetention) * 1000;
        QList<DiskIOTotalSnapshot> records;
        for (int i = 0; i < 10; ++i)
            records.append(DiskIOTotalSnapshot{at(t + i), quint64(1000 + i), 7});
        const QString path = DiskIOHistoryStore::defaultStorageURL();
        const QString journal = journalPath(path);
        const QByteArray ran = runInChild(ChildMode::plain, [&]() -> QByteArray {
            auto *io = new DiskIOHistoryStore; // never destroyed: the run ends as a power loss does
            qint64 clock = 0;
            io->writePolicy.clock = [&clock] { return clock; };
            io->writePolicy.minimumIntervalMs = 3'600'000; // the first record's fold, then the fifth's
            for (int i = 0; i < 10; ++i) {
                // Two seconds apart: each line is synced as it comes.
                clock = i < 5 ? i * 2'000 : 4'000'000 + (i - 5) * 2'000;
                if (!io->record(records[i]))
                    return "record failed";
            }
            return "ran";
        });
        QCOMPARE(ran, QByteArray("ran"));
        QCOMPARE(decoded<DiskIOTotalSnapshot>(path), records.mid(0, 6));
        const auto lineOfRecord = [&](int i) {
            const qint64 ms = records[i].timestamp.toMSecsSinceEpoch();
            return HistoryDetail::journalLine(records[i], ms, ms - retentionMs);
        };
        QByteArray after;
        for (int i = 6; i < 10; ++i)
            after += lineOfRecord(i);
        QCOMPARE(readAll(journal), after);
        if (lost == "creation") {
            QVERIFY(QFile::remove(journal));
        } else {
            // The journal as the fold's line left it: records 1 to 5, then that line.
            struct stat file;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
            QByteArray before;
            for (int i = 1; i < 6; ++i)
                before += lineOfRecord(i);
            before += HistoryDetail::checkedLine("f " + QByteArray::number(quint64(file.st_dev)) + " "
                                                 + QByteArray::number(quint64(file.st_ino)));
            // Written beside and renamed into place, a file takes another inode.
            const auto replace = [](const QString &target, const QByteArray &content) {
                writeAll(target + ".new", content);
                return ::rename(QFile::encodeName(target + ".new").constData(), QFile::encodeName(target).constData())
                    == 0;
            };
            if (lost == "cut-back, another inode")
                QVERIFY(replace(journal, before));
            else
                writeAll(journal, before);
            if (lost == "cut-back and file") // the file before that fold: record 0 alone
                QVERIFY(replace(path, SnapshotJson::encodeSnapshots(records.mid(0, 1))));
        }
        // A replay cut short before its checkpoint is done again at the next start,
        // and puts back nothing twice.
        const QByteArray ring = readAll(m_syncPath);
        {
            HistorySyncLog replayed(m_folder);
        }
        const QByteArray once = readAll(journal);
        writeAll(m_syncPath, ring);
        {
            HistorySyncLog again(m_folder);
        }
        QCOMPARE(readAll(journal), once);
        {
            DiskIOHistoryStore io;
            io.writePolicy.bytesPerRecord = 0;
            QVERIFY(io.flush().has_value());
        }
        QCOMPARE(decoded<DiskIOTotalSnapshot>(path), records);
    }

    // A sync file of the earlier form (its lines one after another, the last one torn
    // by the power loss) is replayed once, then made a ring that the next run uses.
    void anOldSyncFileIsReplayedOnUpgrade()
    {
        QFile j(m_journal);
        QVERIFY(j.open(QIODevice::WriteOnly));
        QVERIFY(j.write(linesUpTo(3)) == linesUpTo(3).size());
        j.close();
        const quint64 inode = quint64(stateOf(m_journal).inode);
        QByteArray old;
        qint64 offset = 0;
        for (int i = 0; i < 8; ++i) {
            QByteArray text = "test.json.journal " + QByteArray::number(inode) + " " + QByteArray::number(offset) + " "
                + lineOf(i).chopped(1);
            text +=
                " " + QByteArray::number(HistoryDetail::fnv1a(text.constData(), std::size_t(text.size())), 16) + "\n";
            old += text;
            offset += lineOf(i).size();
        }
        old += "test.json.journal " + QByteArray::number(inode) + " " + QByteArray::number(offset) + " r 0000"; // torn
        QFile sync(m_syncPath);
        QVERIFY(sync.open(QIODevice::WriteOnly));
        QVERIFY(sync.write(old) == old.size());
        sync.close();
        {
            HistorySyncLog log(m_folder);
        }
        QCOMPARE(readAll(m_journal), linesUpTo(8));
        QCOMPARE(stateOf(m_syncPath).size, off_t(HistorySyncLog::ringBytes));
        // The ring carries the next run's lines.
        const QString journal = m_journal;
        const QString folder = m_folder;
        const QByteArray ran = runInChild(ChildMode::plain, [&]() -> QByteArray {
            auto *log = new HistorySyncLog(folder);
            const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_APPEND);
            const QByteArray line = lineOf(8);
            if (fd < 0 || ::write(fd, line.constData(), std::size_t(line.size())) != line.size())
                return "write failed";
            return log->take(inode, journal, linesUpTo(8).size(), line, 0) ? "ran" : "not taken";
        });
        QCOMPARE(ran, QByteArray("ran"));
        QCOMPARE(::truncate(QFile::encodeName(m_journal).constData(), off_t(linesUpTo(8).size())), 0);
        {
            HistorySyncLog log(m_folder);
        }
        QCOMPARE(readAll(m_journal), linesUpTo(9));
    }
};

TAMBREL_TEST_MAIN(TestHistorySync, QCoreApplication)
#include "tst_historysync.moc"
