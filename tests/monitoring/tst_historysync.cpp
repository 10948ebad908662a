#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"
#include "monitoring/history/JournalFormat.h"

#include "ChildProcess.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mount.h>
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
    // does: its journal keeps only `kept` lines, and the sync file is damaged as `how`
    // tells, at the sector of the line `damaged` (-2: a sector no batch has reached
    // yet): garbage, one bit flipped or zeroed; or the file is cut short after that
    // sector, made longer, blank or empty; or, after a fold at line `foldAt` (an epoch
    // begun, the journal cut back), the newest epoch's sectors are lost; or the journal
    // keeps two lines from `damaged` as zeros (a hole). The next start puts back the
    // lines after `kept`, in order, but those it cannot trust; lines of earlier rounds
    // or epochs of the ring never come back, and nothing comes back twice. The journal then holds the first `expected`
    // lines but those from `lostFrom` to `lostTo`, and standard error tells what was put back and what was wrong with
    // the file (`said`; nothing when empty).
    void aPowerLossIsMadeGood_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("lostFrom");
        QTest::addColumn<int>("lostTo");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("foldAt");
        const QString back = "put back %1 line\\(s\\) of test.json.journal";
        QTest::newRow("lost tail") << 50 << 40 << "" << -1 << 50 << 0 << 0 << back.arg(10) << -1;
        QTest::newRow("nothing lost") << 50 << 50 << "" << -1 << 50 << 0 << 0 << "" << -1;
        QTest::newRow("journal empty") << 50 << 0 << "" << -1 << 50 << 0 << 0 << back.arg(50) << -1;
        QTest::newRow("newest batch torn") << 50 << 45 << "garbage" << 49 << 49 << 0 << 0
                                           << "dropped 1 damaged sector\\(s\\), made anew; " + back.arg(4) << -1;
        QTest::newRow("a batch torn in the middle")
            << 50 << 40 << "garbage" << 45 << 50 << 45 << 46
            << "dropped 1 damaged sector.*1 batch\\(es\\) of the last run missing; " + back.arg(9) << -1;
        QTest::newRow("a bit flipped") << 50 << 40 << "bit" << 45 << 50 << 45 << 46 << "dropped 1 damaged sector" << -1;
        QTest::newRow("a sector zeroed") << 50 << 40 << "zero" << 45 << 50 << 45 << 46
                                         << "1 batch\\(es\\) of the last run missing; " + back.arg(9) << -1;
        QTest::newRow("garbage where no batch is")
            << 50 << 40 << "garbage" << -2 << 50 << 0 << 0 << "dropped 1 damaged sector" << -1;
        QTest::newRow("cut short") << 50 << 40 << "short" << 45 << 45 << 0 << 0
                                   << "a file of 23552 bytes, not 1048576: replayed the sectors it held, made anew; "
                + back.arg(5) << -1;
        QTest::newRow("longer") << 50 << 40 << "long" << -1 << 50 << 0 << 0 << "a file of 1048676 bytes" << -1;
        QTest::newRow("blank") << 50 << 40 << "blank" << -1 << 40 << 0 << 0 << "no sector of it could be read" << -1;
        const int wrapped = ringSectors + ringSectors / 2;
        QTest::newRow("after the ring wrapped")
            << wrapped << wrapped - 100 << "" << -1 << wrapped << 0 << 0 << back.arg(100) << -1;
        // Cut back to where a line of the round before stands, still in its sector: the
        // ring's second round began with the line after the first round's last one.
        QTest::newRow("cut back into the round before") << wrapped << ringSectors - 10 << "" << -1 << wrapped
                                                        << ringSectors - 10 << ringSectors << back.arg(1024) << -1;
        // A fold at line 40 cut the journal back and began an epoch, whose sectors (its
        // first and the ten after it) were then lost: the round before stands after
        // them, all of it in the journal before the cut-back, so none of it comes back.
        QTest::newRow("newest epoch lost after a fold")
            << 50 << 50 << "epoch" << 49 << 50 << 0 << 0
            << "the last epoch's first batch is missing: its 30 batch\\(es\\) not replayed" << 40;
        // Lines 40 and 41 kept as zeros, 42 to 45 whole (42 glued to the zeros, which the
        // journal's reader cannot take): what the journal holds as lines stays, the rest
        // goes at its end, once.
        QTest::newRow("a hole in the journal")
            << 50 << 46 << "hole" << 40 << 50 << 0 << 0 << back.arg(7) + " \\(at its end" << -1;
        QTest::newRow("an empty file") << 50 << 40 << "empty" << -1 << 40 << 0 << 0
                                       << "an empty file \\(0 bytes\\): made anew" << -1;
    }

    void aPowerLossIsMadeGood()
    {
        QFETCH(int, lines);
        QFETCH(int, kept);
        QFETCH(QString, how);
        QFETCH(int, damaged);
        QFETCH(int, expected);
        QFETCH(int, lostFrom);
        QFETCH(int, lostTo);
        QFETCH(QString, said);
        QFETCH(int, foldAt);
        const auto range = [](int from, int to) {
            QByteArray all;
            for (int i = from; i < to; ++i)
                all += lineOf(i);
            return all;
        };
        const int first = std::max(foldAt, 0); // the journal's first line
        QByteArray expectedJournal;
        if (how == "hole") {
            expectedJournal = range(0, damaged) + QByteArray(2 * lineOf(damaged).size(), '\0')
                + range(damaged + 2, kept) + range(damaged, damaged + 3) + range(kept, lines);
        } else {
            for (int i = first; i < expected; ++i)
                if (i < lostFrom || i >= lostTo)
                    expectedJournal += lineOf(i);
        }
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
                if (i == foldAt) { // as a fold's end: an epoch begins, then the cut-back
                    if (!log->checkpoint() || ::ftruncate(fd, 0) != 0)
                        return "no fold";
                    size = 0;
                }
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
        QCOMPARE(readAll(m_journal), range(first, lines));
        QCOMPARE(::truncate(QFile::encodeName(m_journal).constData(), off_t(range(first, kept).size())), 0);
        if (how == "hole") {
            QFile hole(m_journal);
            QVERIFY(hole.open(QIODevice::ReadWrite));
            QVERIFY(hole.seek(range(0, damaged).size()));
            QCOMPARE(hole.write(QByteArray(2 * lineOf(damaged).size(), '\0')), 2 * lineOf(damaged).size());
        } else if (!how.isEmpty()) {
            QFile sync(m_syncPath);
            QVERIFY(sync.open(QIODevice::ReadWrite));
            QByteArray ring = sync.readAll();
            QCOMPARE(ring.size(), qsizetype(HistorySyncLog::ringBytes));
            // The batch of a line is found by its text (a sector holds a few such lines).
            const qsizetype where =
                damaged >= 0 ? ring.indexOf(" " + lineOf(damaged).chopped(1) + " ") : ring.size() - 1;
            QVERIFY(where >= 0);
            const qsizetype sector = where / HistorySyncLog::sectorBytes * HistorySyncLog::sectorBytes;
            const int bytes = int(HistorySyncLog::sectorBytes);
            if (how == "garbage")
                ring.replace(sector, bytes, QByteArray(bytes, '\xa5'));
            else if (how == "zero")
                ring.replace(sector, bytes, QByteArray(bytes, '\0'));
            else if (how == "bit")
                ring[where + 3] = char(ring[where + 3] ^ 0x10);
            else if (how == "short")
                ring.truncate(sector);
            else if (how == "long")
                ring += QByteArray(100, '\0');
            else if (how == "blank")
                ring.fill('\0');
            else if (how == "epoch") // from the first sector to the newest batch's
                ring.replace(0, sector + bytes, QByteArray(sector + bytes, '\0'));
            else if (how == "empty")
                ring.clear();
            sync.close();
            writeAll(m_syncPath, ring);
        }
        if (said.isEmpty())
            QTest::failOnWarning(QRegularExpression("history\\.sync"));
        else
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("history\\.sync: .*" + said));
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

    // A start that finds the disk full cannot put back what a power loss took from a
    // journal: the ring keeps those lines (each epoch's first batch carries them) and
    // standard error says so, at this start and the next while the disk stays full;
    // the first start with room puts every one of them back, once. On a small tmpfs
    // of its own (as root; skipped elsewhere), filled by a file beside.
    void aFullDiskKeepsWhatTheRingHeld()
    {
        if (::geteuid() != 0)
            QSKIP("needs root (mounts a tmpfs)");
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        const QByteArray where = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0)
            QSKIP(qPrintable(QStringLiteral("no tmpfs could be mounted: %1").arg(qt_error_string(errno))));
        const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        const QString folder = mountPoint.path();
        const QString journal = folder + "/test.json.journal";
        // Lines of 512 bytes, eight a page: the journal's kept part ends at a page's end,
        // so that no line put back finds room in a page it already has.
        const auto lineAt = [](int i) { return "r " + QByteArray::number(i).rightJustified(509, '0') + "\n"; };
        QByteArray all;
        for (int i = 0; i < 48; ++i)
            all += lineAt(i);
        const QByteArray ran = runInChild(ChildMode::plain, [&]() -> QByteArray {
            auto *log = new HistorySyncLog(folder); // never destroyed: the run ends as a power loss does
            const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return "no journal";
            for (int i = 0; i < 48; ++i) {
                const QByteArray line = lineAt(i);
                if (::write(fd, line.constData(), std::size_t(line.size())) != line.size()
                    || !log->take(quint64(st.st_ino), journal, qint64(i) * line.size(), line, qint64(i) * 2'000))
                    return "not taken";
            }
            return "ran";
        });
        QCOMPARE(ran, QByteArray("ran"));
        const qint64 kept = 40 * 512;
        QCOMPARE(::truncate(QFile::encodeName(journal).constData(), off_t(kept)), 0);
        // The rest of the file system, filled.
        const QString filler = folder + "/filler";
        {
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray page(4096, 'x');
            while (fill.write(page) == page.size() && fill.flush()) {}
        }
        for (int start = 0; start < 2; ++start) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("history\\.sync: kept 8 line\\(s\\) that no journal could take"));
            {
                HistorySyncLog full(folder);
            }
            QCOMPARE(QFileInfo(journal).size(), kept);
        }
        QVERIFY(QFile::remove(filler));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("history\\.sync: put back 8 line\\(s\\) of test\\.json\\.journal$"));
        {
            HistorySyncLog room(folder);
        }
        QCOMPARE(readAll(journal), all);
        QTest::failOnWarning(QRegularExpression("history\\.sync"));
        {
            HistorySyncLog again(folder);
        }
        QCOMPARE(readAll(journal), all);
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

    // A sync file that can be read but not written (mode 444) is replayed all the same,
    // then moved aside for a new one, and standard error says so. Run as the
    // unprivileged user when the test runs as root, where modes do not bind.
    void aReadOnlySyncFileIsReplayed()
    {
        QTemporaryDir shared;
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
        const QString folder = shared.path();
        const QString journal = folder + "/test.json.journal";
        const QString syncPath = folder + "/history.sync";
        const QByteArray ran = runInChild(ChildMode::nobody, [&]() -> QByteArray {
            auto *log = new HistorySyncLog(folder); // never destroyed: the run ends as a power loss does
            const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return "no journal";
            for (int i = 0; i < 12; ++i) {
                const QByteArray line = lineOf(i);
                if (::write(fd, line.constData(), std::size_t(line.size())) != line.size()
                    || !log->take(quint64(st.st_ino), journal, linesUpTo(i).size(), line, qint64(i) * 2'000))
                    return "not taken";
            }
            return "ran";
        });
        QVERIFY2(!ran.isNull(), "the child could not drop its privileges");
        QCOMPARE(ran, QByteArray("ran"));
        QCOMPARE(::truncate(QFile::encodeName(journal).constData(), 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(syncPath).constData(), 0444), 0);
        const QByteArray said = runInChild(ChildMode::nobody, [&]() -> QByteArray {
            static QByteArray messages;
            qInstallMessageHandler(
                [](QtMsgType, const QMessageLogContext &, const QString &text) { messages += text.toUtf8() + '\n'; });
            {
                HistorySyncLog log(folder);
            }
            return messages;
        });
        QVERIFY2(said.contains("history.sync: put back 12 line(s) of test.json.journal; it could be read but not "
                               "written: moved aside to "
                               + syncPath.toUtf8() + ".corrupt"),
                 said.constData());
        QCOMPARE(said.count('\n'), 1);
        QCOMPARE(readAll(journal), linesUpTo(12));
        QCOMPARE(QFileInfo(syncPath + ".corrupt").size(), HistorySyncLog::ringBytes);
        QCOMPARE(QFileInfo(syncPath).size(), HistorySyncLog::ringBytes);
        QVERIFY(QFileInfo(syncPath).permissions() & QFileDevice::WriteOwner);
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
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("history\\.sync: a file of the earlier form \\(8 line\\(s\\)\\): read once, "
                               "made a ring; put back 5 line"));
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
