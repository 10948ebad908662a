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
    // next start puts back the lines after `kept`, in order, up to the first one it
    // cannot trust; lines of earlier rounds of the ring never come back.
    void aPowerLossIsMadeGood_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<int>("expected");
        QTest::newRow("lost tail") << 50 << 40 << -1 << 50;
        QTest::newRow("nothing lost") << 50 << 50 << -1 << 50;
        QTest::newRow("journal empty") << 50 << 0 << -1 << 50;
        QTest::newRow("newest batch torn") << 50 << 45 << 49 << 49;
        QTest::newRow("a batch torn in the middle") << 50 << 40 << 45 << 45;
        QTest::newRow("garbage where no batch is") << 50 << 40 << -2 << 50;
        const int wrapped = ringSectors + ringSectors / 2;
        QTest::newRow("after the ring wrapped") << wrapped << wrapped - 100 << -1 << wrapped;
        // Cut back to where a line of the round before stands, still in its sector.
        QTest::newRow("cut back into the round before") << wrapped << ringSectors - 10 << -1 << ringSectors - 10;
    }
    void aPowerLossIsMadeGood()
    {
        QFETCH(int, lines);
        QFETCH(int, kept);
        QFETCH(int, damaged);
        QFETCH(int, expected);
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
        QCOMPARE(readAll(m_journal), linesUpTo(expected));
        QCOMPARE(stateOf(m_syncPath).size, off_t(HistorySyncLog::ringBytes));
        // What was put back is not put back again.
        {
            HistorySyncLog again(m_folder);
        }
        QCOMPARE(readAll(m_journal), linesUpTo(expected));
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
