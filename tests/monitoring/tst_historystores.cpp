#include "monitoring/HistoryStores.h"
#include "monitoring/history/HistorySyncLog.h"

#include "ChildProcess.h"
#include "JsonTestSuite.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// A disk counter record as Qt's own JSON writer has it, for a file the stores did not write.
QJsonObject ioJson(const DiskIOTotalSnapshot &r)
{
    return {{"timestamp", SnapshotJson::encodeDate(r.timestamp)},
            {"readBytes", qint64(r.readBytes)},
            {"writeBytes", qint64(r.writeBytes)}};
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Ends the test process should a store wait for ever (a FIFO opened for reading).
struct Watchdog
{
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

// Runs `check` on each of the three stores at its default path, with the records it
// takes; `check` returns "" when it holds.
template <typename Check>
QString forEachStore(Check check)
{
    QString out;
    out += check(DiskGrowthStore(), [](qint64 s, quint64 v) { return DiskSnapshot{at(s), v, 1'000}; });
    out += check(DiskIOHistoryStore(), [](qint64 s, quint64 v) { return DiskIOTotalSnapshot{at(s), v, 2'000}; });
    out += check(CacheGrowthStore(), [](qint64 s, quint64 v) { return CacheSnapshot{at(s), v}; });
    return out;
}

template <typename Record>
QList<Record> decoded(const QString &path)
{
    const auto records = SnapshotJson::decodeSnapshots<Record>(readAll(path));
    return records ? *records : QList<Record>{};
}

QString diskRecordJson(const QString &date, const QString &available = "1", const QString &total = "2")
{
    return QStringLiteral(R"({"timestamp": "%1", "availableBytes": %2, "totalBytes": %3})").arg(date, available, total);
}

} // namespace

class TestHistoryStores : public QObject
{
    Q_OBJECT
private:
    QString m_folder;

private slots:
    void init()
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Ostrivan";
        QDir(m_folder).removeRecursively();
    }

    void defaultFiles()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(data.startsWith(QDir::homePath()));
        QCOMPARE(DiskGrowthStore::defaultStorageURL(), data + "/Ostrivan/disk-snapshots.json");
        QCOMPARE(DiskIOHistoryStore::defaultStorageURL(), data + "/Ostrivan/disk-io-history.json");
        QCOMPARE(CacheGrowthStore::defaultStorageURL(), data + "/Ostrivan/cache-snapshots.json");
        const DiskGrowthStore store;
        QCOMPARE(store.retention, 2'592'000.0);
        QCOMPARE(store.baselineTolerance, 7'200.0);
    }

    // Three records leave a pretty-printed array with sorted keys and whole-second UTC dates.
    void threeRecordsExactForm()
    {
        DiskGrowthStore disk;
        DiskIOHistoryStore io;
        CacheGrowthStore cache;
        const QDateTime t0 = QDateTime::fromString("2026-01-31T08:05:00.750Z", Qt::ISODateWithMs);
        QVERIFY(!QDir(m_folder).exists());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(disk.record(DiskSnapshot{t0.addSecs(i), 1000 - quint64(i), 5000}).has_value());
            QVERIFY(io.record(DiskIOTotalSnapshot{t0.addSecs(i), 10 + quint64(i), 20}).has_value());
            QVERIFY(cache.record(CacheSnapshot{t0.addSecs(i), 9'223'372'036'854'777'856ULL}).has_value());
        }
        // The stores write at most once a minute; the rest waits for a flush.
        QVERIFY(disk.flush().has_value());
        QVERIFY(io.flush().has_value());
        QVERIFY(cache.flush().has_value());
        QCOMPARE(readAll(disk.storageURL), QByteArray(R"([
    {
        "availableBytes": 1000,
        "timestamp": "2026-01-31T08:05:00Z",
        "totalBytes": 5000
    },
    {
        "availableBytes": 999,
        "timestamp": "2026-01-31T08:05:01Z",
        "totalBytes": 5000
    },
    {
        "availableBytes": 998,
        "timestamp": "2026-01-31T08:05:02Z",
        "totalBytes": 5000
    }
]
)"));
        const QByteArray ioText = readAll(io.storageURL);
        QVERIFY(ioText.contains(
            "        \"readBytes\": 12,\n        \"timestamp\": \"2026-01-31T08:05:02Z\",\n        \"writeBytes\": 20\n"));
        // The same text Qt's own indented writer gives.
        QCOMPARE(ioText, QJsonDocument::fromJson(ioText).toJson(QJsonDocument::Indented));
        // A count beyond the signed range is written exactly and read back.
        QVERIFY(readAll(cache.storageURL).contains("\"totalBytes\": 9223372036854777856\n"));
        const auto back = SnapshotJson::decodeSnapshots<CacheSnapshot>(readAll(cache.storageURL));
        QVERIFY(back.has_value());
        QCOMPARE(back->size(), 3);
        QCOMPARE(back->at(2), (CacheSnapshot{at(t0.toSecsSinceEpoch() + 2), 9'223'372'036'854'777'856ULL}));
    }

    void undecodableFileIsQuarantined_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("this is not json");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("an object, not an array") << QByteArray(R"({"timestamp": "2026-01-31T08:05:00Z"})");
        QTest::newRow("missing key") << QByteArray(R"([{"timestamp": "2026-01-31T08:05:00Z", "availableBytes": 1}])");
        QTest::newRow("negative count") << ("[" + diskRecordJson("2026-01-31T08:05:00Z", "-1").toUtf8() + "]");
        QTest::newRow("fractional count") << ("[" + diskRecordJson("2026-01-31T08:05:00Z", "1.5").toUtf8() + "]");
        QTest::newRow("count as text") << ("[" + diskRecordJson("2026-01-31T08:05:00Z", "\"1\"").toUtf8() + "]");
        QTest::newRow("fractional-second date") << ("[" + diskRecordJson("2026-01-31T08:05:00.5Z").toUtf8() + "]");
        QTest::newRow("date not ISO 8601") << ("[" + diskRecordJson("31/01/2026 08:05").toUtf8() + "]");
        QTest::newRow("date as number") << QByteArray(R"([{"timestamp": 1, "availableBytes": 1, "totalBytes": 2}])");
        QTest::newRow("impossible date") << ("[" + diskRecordJson("2026-02-30T08:05:00Z").toUtf8() + "]");
    }
    void undecodableFileIsQuarantined()
    {
        QFETCH(QByteArray, content);
        DiskGrowthStore store;
        writeAll(store.storageURL + ".corrupt", "an earlier quarantined copy");
        writeAll(store.storageURL, content);
        QVERIFY(store.record(DiskSnapshot{at(1'800'000'000), 7, 8}).has_value());
        QCOMPARE(readAll(store.storageURL + ".corrupt"), content);
        const auto kept = SnapshotJson::decodeSnapshots<DiskSnapshot>(readAll(store.storageURL));
        QVERIFY(kept.has_value());
        QCOMPARE(*kept, (QList<DiskSnapshot>{{at(1'800'000'000), 7, 8}}));
    }

    // Every JSONTestSuite case as a history file, and as the value of a key the
    // records ignore: what is not strict JSON is quarantined, whatever Qt's lenient
    // reader would make of it; what is strict JSON is judged on its records only.
    void suiteCasesAsHistoryFiles_data() { JsonTestSuite::addRows(); }
    void suiteCasesAsHistoryFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        const QByteArray stored =
            "[{\"availableBytes\": 5, \"timestamp\": \"2026-01-31T08:05:00Z\", \"totalBytes\": 6, \"x\": " + content
            + "}]";
        const QDateTime added = QDateTime::fromString("2026-01-31T08:06:00Z", Qt::ISODate);
        for (const QByteArray &file : {content, stored}) {
            DiskGrowthStore store;
            store.writePolicy.bytesPerRecord = 0; // fold however large the case
            store.writePolicy.syncJournal = false;
            QFile::remove(store.storageURL + ".corrupt");
            writeAll(store.storageURL, file);
            QVERIFY(store.record(DiskSnapshot{added, 7, 8}).has_value());
            QVERIFY(store.flush().has_value());
            // The bare case holds no record: only an empty array is a history.
            const QJsonDocument lenient = QJsonDocument::fromJson(content);
            const bool decodes = accept && (file == stored || (lenient.isArray() && lenient.array().isEmpty()));
            QCOMPARE(QFileInfo::exists(store.storageURL + ".corrupt"), !decodes);
            if (!decodes)
                QCOMPARE(readAll(store.storageURL + ".corrupt"), file);
            QList<DiskSnapshot> expected;
            if (decodes && file == stored)
                expected.append(DiskSnapshot{QDateTime::fromString("2026-01-31T08:05:00Z", Qt::ISODate), 5, 6});
            expected.append(DiskSnapshot{added, 7, 8});
            QCOMPARE(readAll(store.storageURL), SnapshotJson::encodeSnapshots(expected));
            QDir(m_folder).removeRecursively();
        }
    }

    // Byte counts are decoded exactly; beyond the unsigned 64-bit range is a decoding
    // failure, never the largest count.
    void byteCountRange_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<quint64>("value");
        QTest::newRow("2^64 - 1") << QByteArray("18446744073709551615") << true << ~quint64(0);
        QTest::newRow("2^64") << QByteArray("18446744073709551616") << false << quint64(0);
        QTest::newRow("2^64 + 1000") << QByteArray("18446744073709552616") << false << quint64(0);
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << true << quint64(9'223'372'036'854'775'808ULL);
        QTest::newRow("twenty-one digits") << QByteArray("100000000000000000000") << false << quint64(0);
        QTest::newRow("exponent, in range") << QByteArray("1.8446744073709551615e19") << true << ~quint64(0);
        QTest::newRow("exponent, 2^64") << QByteArray("1.8446744073709551616e19") << false << quint64(0);
        QTest::newRow("huge exponent") << QByteArray("1e400") << false << quint64(0);
        QTest::newRow("whole real") << QByteArray("5.0") << true << quint64(5);
        QTest::newRow("1e3") << QByteArray("1e3") << true << quint64(1000);
        QTest::newRow("100e-2") << QByteArray("100e-2") << true << quint64(1);
        QTest::newRow("zero with a huge exponent") << QByteArray("0e99999") << true << quint64(0);
        QTest::newRow("minus zero") << QByteArray("-0") << true << quint64(0);
        QTest::newRow("tiny fraction") << QByteArray("1.0000000000000000000001") << false << quint64(0);
        QTest::newRow("negative") << QByteArray("-1") << false << quint64(0);
    }
    void byteCountRange()
    {
        QFETCH(QByteArray, count);
        QFETCH(bool, decodes);
        QFETCH(quint64, value);
        const QByteArray content =
            "[" + diskRecordJson("2026-01-31T08:05:00Z", "1", QString::fromLatin1(count)).toUtf8() + "]";
        const auto decoded = SnapshotJson::decodeSnapshots<DiskSnapshot>(content);
        QCOMPARE(decoded.has_value(), decodes);
        if (decoded)
            QCOMPARE(decoded->at(0).totalBytes, value);
        // The store quarantines what does not decode.
        DiskGrowthStore store;
        writeAll(store.storageURL, content);
        QVERIFY(store.record(DiskSnapshot{at(1'800'000'000), 7, 8}).has_value());
        QCOMPARE(QFileInfo::exists(store.storageURL + ".corrupt"), !decodes);
    }

    // A FIFO where a history file should be is refused at once, in every store and in
    // the plain algorithm; the other stores go on, and a flush does not wait either.
    void aFifoIsRefusedWithoutWaiting()
    {
        const Watchdog watchdog(20);
        QDir().mkpath(m_folder);
        DiskGrowthStore disk;
        DiskIOHistoryStore io;
        CacheGrowthStore cache;
        for (const QString &path : {disk.storageURL, io.storageURL, cache.storageURL}) {
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        QVERIFY(!disk.record(DiskSnapshot{at(1'800'000'000), 1, 2}).has_value());
        QVERIFY(!io.record(DiskIOTotalSnapshot{at(1'800'000'000), 1, 2}).has_value());
        QVERIFY(!cache.record(CacheSnapshot{at(1'800'000'000), 1}).has_value());
        QVERIFY(!SnapshotHistory::record(cache.storageURL, 100, CacheSnapshot{at(1'800'000'001), 1}).has_value());
        QVERIFY(!disk.flush().has_value());
        for (const QString &path : {disk.storageURL, io.storageURL, cache.storageURL}) {
            QVERIFY(QFileInfo(path).isFile() == false);
            QVERIFY(!QFileInfo::exists(path + ".corrupt"));
        }
        // Once the FIFO is gone the store writes again, with the records it kept.
        QFile::remove(io.storageURL);
        QVERIFY(io.record(DiskIOTotalSnapshot{at(1'800'000'001), 3, 4}).has_value());
        QVERIFY(io.flush().has_value());
        QCOMPARE(readAll(io.storageURL),
                 SnapshotJson::encodeSnapshots(
                     QList<DiskIOTotalSnapshot>{{at(1'800'000'000), 1, 2}, {at(1'800'000'001), 3, 4}}));
    }

    // A history file that is a symbolic link is moved aside as the link itself; its
    // target outside the folder, even one that decodes as a history, stays untouched.
    void aLinkIsQuarantinedNeverWrittenThrough_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::addColumn<bool>("dangling");
        QTest::newRow("store") << false << false;
        QTest::newRow("store, dangling link") << false << true;
        QTest::newRow("plain algorithm") << true << false;
    }
    void aLinkIsQuarantinedNeverWrittenThrough()
    {
        QFETCH(bool, plain);
        QFETCH(bool, dangling);
        const QString outside = QDir::homePath() + "/elsewhere/history.json";
        QDir().mkpath(QFileInfo(outside).absolutePath());
        QFile::remove(outside);
        const QByteArray theirs = SnapshotJson::encodeSnapshots(QList<DiskSnapshot>{{at(1'799'999'000), 1, 2}});
        if (!dangling)
            writeAll(outside, theirs);
        DiskGrowthStore store;
        QDir().mkpath(m_folder);
        QVERIFY(QFile::link(outside, store.storageURL));
        const DiskSnapshot added{at(1'800'000'000), 7, 8};
        if (plain) {
            QVERIFY(SnapshotHistory::record(store.storageURL, 2'592'000, added).has_value());
        } else {
            QVERIFY(store.record(added).has_value());
            QVERIFY(store.flush().has_value());
        }
        if (dangling)
            QVERIFY(!QFileInfo::exists(outside));
        else
            QCOMPARE(readAll(outside), theirs);
        QVERIFY(QFileInfo(store.storageURL + ".corrupt").isSymLink());
        QCOMPARE(QFileInfo(store.storageURL + ".corrupt").symLinkTarget(), outside);
        QVERIFY(!QFileInfo(store.storageURL).isSymLink());
        QCOMPARE(readAll(store.storageURL), SnapshotJson::encodeSnapshots(QList<DiskSnapshot>{added}));
    }

    // The same for a link in the journal's place.
    void aJournalLinkIsMovedAside()
    {
        const QString outside = QDir::homePath() + "/elsewhere/notes.txt";
        QDir().mkpath(QFileInfo(outside).absolutePath());
        writeAll(outside, "my notes\n");
        DiskGrowthStore store;
        QDir().mkpath(m_folder);
        const QString journal = SnapshotHistory::journalPath(store.storageURL);
        QVERIFY(QFile::link(outside, journal));
        const DiskSnapshot added{at(1'800'000'000), 7, 8};
        QVERIFY(store.record(added).has_value());
        QVERIFY(store.flush().has_value());
        QCOMPARE(readAll(outside), QByteArray("my notes\n"));
        QVERIFY(QFileInfo(journal + ".corrupt").isSymLink());
        QVERIFY(!QFileInfo(journal).isSymLink());
        QCOMPARE(readAll(store.storageURL), SnapshotJson::encodeSnapshots(QList<DiskSnapshot>{added}));
    }

    void decodingAcceptsAndKeeps()
    {
        // An extra key decodes and is gone when written again; an offset date is taken as its UTC instant.
        DiskGrowthStore store;
        writeAll(
            store.storageURL,
            R"([{"timestamp": "2026-01-31T09:05:00+01:00", "availableBytes": 5, "totalBytes": 6, "extra": true}])");
        QVERIFY(
            store.record(DiskSnapshot{QDateTime::fromString("2026-01-31T08:06:00Z", Qt::ISODate), 7, 8}).has_value());
        const QByteArray text = readAll(store.storageURL);
        QVERIFY(!text.contains("extra"));
        QVERIFY(text.contains("\"2026-01-31T08:05:00Z\""));
        QVERIFY(!QFileInfo::exists(store.storageURL + ".corrupt"));
    }

    void retentionAndOrder()
    {
        DiskIOHistoryStore store(m_folder + "/io.json", 100);
        const qint64 now = 1'800'000'000;
        // Out of order on disk; one exactly at the cutoff, one a second older, one later than the new record.
        writeAll(store.storageURL,
                 QJsonDocument(QJsonArray{
                                   ioJson(DiskIOTotalSnapshot{at(now + 50), 3, 3}),
                                   ioJson(DiskIOTotalSnapshot{at(now - 101), 1, 1}),
                                   ioJson(DiskIOTotalSnapshot{at(now - 100), 2, 2}),
                                   ioJson(DiskIOTotalSnapshot{at(now), 4, 4}),
                               })
                     .toJson());
        QVERIFY(store.record(DiskIOTotalSnapshot{at(now), 5, 5}).has_value());
        const auto kept = SnapshotJson::decodeSnapshots<DiskIOTotalSnapshot>(readAll(store.storageURL));
        QVERIFY(kept.has_value());
        // Sorted; equal timestamps keep the stored record before the new one.
        QCOMPARE(*kept,
                 (QList<DiskIOTotalSnapshot>{
                     {at(now - 100), 2, 2}, {at(now), 4, 4}, {at(now), 5, 5}, {at(now + 50), 3, 3}}));
    }

    void failuresLeaveTheFile()
    {
        // The folder cannot be made: a file stands where it should be.
        writeAll(m_folder + "/blocker", "x");
        CacheGrowthStore blocked(m_folder + "/blocker/cache.json");
        const auto r = blocked.record(CacheSnapshot{at(1), 1});
        QVERIFY(!r.has_value());
        QVERIFY(!r.error().isEmpty());
        QCOMPARE(readAll(m_folder + "/blocker"), QByteArray("x"));

        // The storage path is a folder: reading fails and nothing is written or moved.
        QDir().mkpath(m_folder + "/folder.json");
        CacheGrowthStore folder(m_folder + "/folder.json");
        QVERIFY(!folder.record(CacheSnapshot{at(1), 1}).has_value());
        QVERIFY(QFileInfo(m_folder + "/folder.json").isDir());
        QVERIFY(!QFileInfo::exists(m_folder + "/folder.json.corrupt"));

        // An old quarantine copy that cannot be removed (a non-empty folder) stops the record.
        CacheGrowthStore stuck(m_folder + "/stuck.json");
        writeAll(stuck.storageURL, "garbage");
        writeAll(stuck.storageURL + ".corrupt/inside", "x");
        QVERIFY(!stuck.record(CacheSnapshot{at(1), 1}).has_value());
        QCOMPARE(readAll(stuck.storageURL), QByteArray("garbage"));
    }

    // A file the process may not read: the record fails and the file stays as it was.
    // Run as the unprivileged user when the test runs as root, where permissions do
    // not bind.
    void unreadableFileFails()
    {
        QTemporaryDir shared;
        ::chmod(QFile::encodeName(shared.path()).constData(), 0777);
        const QString path = shared.path() + "/locked.json";
        const QByteArray out = runInChild(ChildMode::nobody, [&]() -> QByteArray {
            writeAll(path, "[]");
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            CacheGrowthStore store(path);
            const bool failed = !store.record(CacheSnapshot{at(1), 1}).has_value() && !store.flush().has_value();
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return QByteArray(failed ? "failed " : "succeeded ") + readAll(path);
        });
        QVERIFY2(!out.isNull(), "the child could not drop its privileges");
        QCOMPARE(out, QByteArray("failed []"));
    }

    // A full disk: an append that finds no room is cut back to the journal's last
    // whole line, and the records that did not reach the disk wait in memory until
    // there is room again; the next run's fold holds every record.
    void aFullDiskLosesNoRecord()
    {
        QDir().mkpath(m_folder);
        const QString folder = m_folder;
        const QByteArray out = runInChild(ChildMode::ownMounts, [&]() -> QByteArray {
            if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
                return "no tmpfs";
            const QString path = folder + "/disk-io-history.json";
            const qint64 t = 1'800'000'000;
            // A file that the run's records do not earn a fold of.
            QList<DiskIOTotalSnapshot> old;
            for (int i = -4; i < 0; ++i)
                old.append(DiskIOTotalSnapshot{at(t + i), quint64(1000 + i), 0});
            if (!SnapshotHistory::write(path, old))
                return "no file";
            int n = 0;
            {
                DiskIOHistoryStore store(path);
                store.writePolicy.bytesPerRecord = 1;
                store.writePolicy.clock = [] { return qint64(0); };
                const auto add = [&](int until) {
                    for (; n < until; ++n)
                        (void)store.record(DiskIOTotalSnapshot{at(t + n), quint64(n), 0});
                };
                add(10);
                const QByteArray filler = QFile::encodeName(folder + "/filler");
                const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT, 0600);
                const QByteArray block(4096, 'x');
                while (::write(fd, block.constData(), block.size()) > 0) {}
                ::close(fd);
                add(200); // the journal's last page fills and the disk has no more
                ::unlink(filler.constData());
                add(210);
                (void)store.flush();
            }
            DiskIOHistoryStore next(path);
            next.writePolicy.bytesPerRecord = 0;
            (void)next.flush();
            // Every record once, in order.
            QList<DiskIOTotalSnapshot> expected = old;
            for (int i = 0; i < n; ++i)
                expected.append(DiskIOTotalSnapshot{at(t + i), quint64(i), 0});
            const QList<DiskIOTotalSnapshot> kept = decoded<DiskIOTotalSnapshot>(path);
            qsizetype lost = 0;
            for (const DiskIOTotalSnapshot &r : expected)
                lost += !kept.contains(r);
            return kept == expected ? QByteArray("every record") : QByteArray::number(lost) + " records lost";
        });
        if (out.isNull())
            QSKIP("no private mount namespace here");
        QCOMPARE(out, QByteArray("every record"));
    }

    // A FIFO or a folder at a journal path is moved aside, as a link there is, and the
    // store goes on with a new journal; when it cannot be moved aside, the records are
    // folded straight into the file at quit. Either way no record is lost, and nothing
    // waits on the FIFO.
    void aJournalThatIsNoFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("movable");
        QTest::newRow("FIFO") << "fifo" << true;
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("folder, an earlier copy in the way") << "folder" << false;
    }
    void aJournalThatIsNoFileIsMovedAside()
    {
        QFETCH(QString, kind);
        QFETCH(bool, movable);
        const Watchdog watchdog(60);
        const QString failures = forEachStore([&](auto &&store, auto make) -> QString {
            using Record = decltype(make(0, 0));
            const QString journal = SnapshotHistory::journalPath(store.storageURL);
            const qint64 t = 1'800'000'000;
            QList<Record> expected{make(t - 100, 1)};
            if (!SnapshotHistory::write(store.storageURL, expected))
                return "setup ";
            const QByteArray native = QFile::encodeName(journal);
            if (kind == "fifo" ? ::mkfifo(native.constData(), 0600) != 0 : !QDir().mkpath(journal + "/inside"))
                return "setup ";
            if (!movable)
                writeAll(journal + ".corrupt/inside", "x");
            store.writePolicy.bytesPerRecord = 1; // a quit does not earn a fold
            for (int i = 0; i < 3; ++i) {
                expected.append(make(t + i, quint64(10 + i)));
                (void)store.record(expected.last());
            }
            (void)store.flush();
            std::remove_cvref_t<decltype(store)> next(store.storageURL);
            next.writePolicy.bytesPerRecord = 0;
            (void)next.flush();
            QString why;
            if (decoded<Record>(store.storageURL) != expected)
                why += QFileInfo(store.storageURL).fileName() + ": records lost; ";
            const QFileInfo aside(journal + ".corrupt");
            if (movable && !(aside.exists() && aside.isDir() == (kind == "folder")))
                why += QFileInfo(store.storageURL).fileName() + ": not moved aside; ";
            return why;
        });
        QVERIFY2(failures.isEmpty(), qPrintable(failures));
    }

    // A journal far larger than any the stores write (a sparse file) is moved aside
    // without being read, and the store starts a new one.
    void anOversizedJournalIsMovedAside()
    {
        DiskGrowthStore store;
        const QString journal = SnapshotHistory::journalPath(store.storageURL);
        QDir().mkpath(m_folder);
        const qint64 size = qint64(2) << 30;
        writeAll(journal, "");
        QCOMPARE(::truncate(QFile::encodeName(journal).constData(), size), 0);
        const DiskSnapshot added{at(1'800'000'000), 7, 8};
        QVERIFY(store.record(added).has_value());
        QVERIFY(store.flush().has_value());
        QCOMPARE(QFileInfo(journal + ".corrupt").size(), size);
        QVERIFY(QFileInfo(journal).size() < 4096);
        QCOMPARE(decoded<DiskSnapshot>(store.storageURL), QList<DiskSnapshot>{added});
    }

    // A history file that no reader takes, too large to earn a fold from a session's
    // records (garbage, or larger than any file the stores write): it is moved aside
    // whole at the start, said on standard error, and the session's records make the
    // new file; none of them waits for a fold budget the old file set.
    void aFileNoReaderTakesIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size"); // the rest a hole
        const QByteArray history = SnapshotJson::encodeSnapshots(QList<DiskSnapshot>{{at(1'799'999'000), 1, 2}});
        QTest::newRow("not JSON") << QByteArray("this is not json") << (qint64(1) << 20);
        QTest::newRow("an array, then zeros") << QByteArray("[\n    {\n") << (qint64(1) << 20);
        QTest::newRow("a history, then a hole up to 2 GiB") << history << (qint64(2) << 30);
    }
    void aFileNoReaderTakesIsMovedAside()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        DiskGrowthStore store;
        writeAll(store.storageURL, head);
        QCOMPARE(::truncate(QFile::encodeName(store.storageURL).constData(), size), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(store.storageURL
                                                                           + " is not a file the history can read; "
                                                                             "it was moved aside to "
                                                                           + store.storageURL + ".corrupt")));
        QList<DiskSnapshot> session;
        for (int i = 0; i < 3; ++i) {
            session.append(DiskSnapshot{at(1'800'000'000 + i), quint64(i), 9});
            QVERIFY(store.record(session.last()).has_value());
        }
        QCOMPARE(QFileInfo(store.storageURL + ".corrupt").size(), size);
        QVERIFY(readAll(store.storageURL + ".corrupt").startsWith(head));
        QVERIFY(store.flush().has_value());
        QCOMPARE(decoded<DiskSnapshot>(store.storageURL), session);
        QFile::remove(store.storageURL + ".corrupt");
    }

    // A power loss after the stores wrote their journals but before those reached the
    // disk: a journal came back shorter (cut at a line, or inside one) while the
    // folder's sync file kept the lines it synced. The next start puts back what the
    // journal lost, once; a torn line at the sync file's end is dropped; a journal that
    // lost nothing (a killed process: the page cache kept what it wrote) is taken as
    // it is.
    void aPowerLossIsMadeGoodFromTheSyncFile_data()
    {
        QTest::addColumn<int>("keptLines"); // of the disk I/O journal; -1: all of it
        QTest::addColumn<int>("tornBytes"); // of the next line beyond them
        QTest::addColumn<bool>("tornSyncLine");
        QTest::newRow("killed, nothing lost") << -1 << 0 << false;
        QTest::newRow("journal cut at a line") << 3 << 0 << false;
        QTest::newRow("journal cut inside a line") << 3 << 9 << false;
        QTest::newRow("journal empty") << 0 << 0 << false;
        QTest::newRow("torn sync line") << 2 << 0 << true;
    }
    void aPowerLossIsMadeGoodFromTheSyncFile()
    {
        QFETCH(int, keptLines);
        QFETCH(int, tornBytes);
        QFETCH(bool, tornSyncLine);
        QDir().mkpath(m_folder);
        const qint64 t = 1'800'000'000;
        constexpr int refreshes = 8;
        // The run: never flushed, never destroyed (it ends as a killed process does).
        const QByteArray ran = runInChild(ChildMode::plain, [&]() -> QByteArray {
            auto *disk = new DiskGrowthStore;
            auto *io = new DiskIOHistoryStore;
            auto *cache = new CacheGrowthStore;
            qint64 clock = 0;
            for (SnapshotHistory::WritePolicy *policy : {&disk->writePolicy, &io->writePolicy, &cache->writePolicy}) {
                policy->clock = [&clock] { return clock; };
                policy->minimumIntervalMs = 3'600'000; // the first record's fold, then none
            }
            for (int i = 0; i < refreshes; ++i) {
                clock = i * 1'000;
                if (!disk->record(DiskSnapshot{at(t + i), quint64(i), 9})
                    || !io->record(DiskIOTotalSnapshot{at(t + i), quint64(i), 9})
                    || !cache->record(CacheSnapshot{at(t + i), quint64(i)}))
                    return "record failed";
                SnapshotHistory::HistorySyncLog::refreshEnded();
            }
            return "ran";
        });
        QCOMPARE(ran, QByteArray("ran"));
        const QString syncPath = m_folder + "/history.sync";
        QVERIFY(QFileInfo(syncPath).size() > 0);
        const QString ioJournal = SnapshotHistory::journalPath(DiskIOHistoryStore::defaultStorageURL());
        if (keptLines >= 0) {
            const QByteArray lines = readAll(ioJournal);
            qsizetype cut = 0;
            for (int i = 0; i < keptLines; ++i)
                cut = lines.indexOf('\n', cut) + 1;
            QVERIFY(cut + tornBytes < lines.size());
            QCOMPARE(::truncate(QFile::encodeName(ioJournal).constData(), off_t(cut + tornBytes)), 0);
        }
        if (tornSyncLine) {
            // A line of the earlier form in a sector no sync has reached yet.
            QFile sync(syncPath);
            QVERIFY(sync.open(QIODevice::ReadWrite));
            QVERIFY(
                sync.seek(SnapshotHistory::HistorySyncLog::ringBytes - SnapshotHistory::HistorySyncLog::sectorBytes));
            sync.write("disk-io-history.json.journal 1 0 r 1800000099000 1");
        }
        // The next start, which folds what it finds.
        {
            DiskGrowthStore disk;
            DiskIOHistoryStore io;
            CacheGrowthStore cache;
            for (SnapshotHistory::WritePolicy *policy : {&disk.writePolicy, &io.writePolicy, &cache.writePolicy})
                policy->bytesPerRecord = 0;
            QVERIFY(disk.flush().has_value());
            QVERIFY(io.flush().has_value());
            QVERIFY(cache.flush().has_value());
            QCOMPARE(QFileInfo(syncPath).size(), SnapshotHistory::HistorySyncLog::ringBytes);
        }
        QList<DiskSnapshot> disk;
        QList<DiskIOTotalSnapshot> io;
        QList<CacheSnapshot> cache;
        for (int i = 0; i < refreshes; ++i) {
            disk.append(DiskSnapshot{at(t + i), quint64(i), 9});
            io.append(DiskIOTotalSnapshot{at(t + i), quint64(i), 9});
            cache.append(CacheSnapshot{at(t + i), quint64(i)});
        }
        QCOMPARE(decoded<DiskSnapshot>(DiskGrowthStore::defaultStorageURL()), disk);
        QCOMPARE(decoded<CacheSnapshot>(CacheGrowthStore::defaultStorageURL()), cache);
        // The newest record of the journal that lost lines may have been waiting for its
        // sync; every one before it is there, once.
        const QList<DiskIOTotalSnapshot> keptIo = decoded<DiskIOTotalSnapshot>(DiskIOHistoryStore::defaultStorageURL());
        if (keptLines >= 0 && keptIo.size() == refreshes - 1)
            io.removeLast();
        QCOMPARE(keptIo, io);
    }

    // Anything but a regular file at the sync file's place (a FIFO is never waited
    // for) is moved aside as it is, and the stores go on with a new one.
    void aSyncFileThatIsNoFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void aSyncFileThatIsNoFileIsMovedAside()
    {
        QFETCH(QString, kind);
        const Watchdog watchdog(60);
        QDir().mkpath(m_folder);
        const QString syncPath = m_folder + "/history.sync";
        const QByteArray native = QFile::encodeName(syncPath);
        QVERIFY(kind == "fifo" ? ::mkfifo(native.constData(), 0600) == 0 : QDir().mkpath(syncPath + "/inside"));
        const qint64 t = 1'800'000'000;
        QList<CacheSnapshot> expected;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("history\\.sync: something that is no regular file stood in its "
                                                "place: moved aside to .*history\\.sync\\.corrupt$"));
        {
            CacheGrowthStore store;
            store.writePolicy.minimumIntervalMs = 3'600'000;
            for (int i = 0; i < 3; ++i) {
                expected.append(CacheSnapshot{at(t + i), quint64(i)});
                QVERIFY(store.record(expected.last()).has_value());
            }
            QVERIFY(QFileInfo(syncPath).isFile());
            QVERIFY(QFileInfo(syncPath).size() > 0);
            QVERIFY(store.flush().has_value());
        }
        const QFileInfo aside(syncPath + ".corrupt");
        QVERIFY(aside.exists() && aside.isDir() == (kind == "folder"));
        QCOMPARE(decoded<CacheSnapshot>(CacheGrowthStore::defaultStorageURL()), expected);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("secs"); // -1: refused
        QTest::newRow("Z") << "2026-01-31T08:05:00Z" << qint64(1'769'846'700);
        QTest::newRow("epoch") << "1970-01-01T00:00:00Z" << qint64(0);
        QTest::newRow("leap day") << "2024-02-29T23:59:59Z" << qint64(1'709'251'199);
        QTest::newRow("negative offset") << "2026-01-31T03:05:00-05:00" << qint64(1'769'846'700);
        QTest::newRow("fraction") << "2026-01-31T08:05:00.000Z" << qint64(-1);
        QTest::newRow("no zone") << "2026-01-31T08:05:00" << qint64(-1);
        QTest::newRow("lower-case t") << "2026-01-31t08:05:00Z" << qint64(-1);
        QTest::newRow("hour 24") << "2026-01-31T24:00:00Z" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(qint64, secs);
        const auto date = SnapshotJson::decodeDate(text);
        QCOMPARE(date.has_value(), secs >= 0);
        if (date) {
            QCOMPARE(date->toSecsSinceEpoch(), secs);
            QCOMPARE(SnapshotJson::encodeDate(*date),
                     QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate));
        }
        QCOMPARE(SnapshotJson::encodeDate(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)),
                 QString("1969-12-31T23:59:59Z"));
    }
};

TAMBREL_TEST_MAIN(TestHistoryStores, QCoreApplication)
#include "tst_historystores.moc"
