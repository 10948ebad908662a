#include "monitoring/HistoryStores.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace {

QDateTime at(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC); }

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
        QVERIFY(ioText.contains("        \"readBytes\": 12,\n        \"timestamp\": \"2026-01-31T08:05:02Z\",\n        \"writeBytes\": 20\n"));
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

    void decodingAcceptsAndKeeps()
    {
        // An extra key decodes and is gone when written again; an offset date is taken as its UTC instant.
        DiskGrowthStore store;
        writeAll(store.storageURL,
                 R"([{"timestamp": "2026-01-31T09:05:00+01:00", "availableBytes": 5, "totalBytes": 6, "extra": true}])");
        QVERIFY(store.record(DiskSnapshot{QDateTime::fromString("2026-01-31T08:06:00Z", Qt::ISODate), 7, 8}).has_value());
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
        writeAll(store.storageURL, QJsonDocument(QJsonArray{
                                                     SnapshotJson::toJson(DiskIOTotalSnapshot{at(now + 50), 3, 3}),
                                                     SnapshotJson::toJson(DiskIOTotalSnapshot{at(now - 101), 1, 1}),
                                                     SnapshotJson::toJson(DiskIOTotalSnapshot{at(now - 100), 2, 2}),
                                                     SnapshotJson::toJson(DiskIOTotalSnapshot{at(now), 4, 4}),
                                                 })
                                       .toJson());
        QVERIFY(store.record(DiskIOTotalSnapshot{at(now), 5, 5}).has_value());
        const auto kept = SnapshotJson::decodeSnapshots<DiskIOTotalSnapshot>(readAll(store.storageURL));
        QVERIFY(kept.has_value());
        // Sorted; equal timestamps keep the stored record before the new one.
        QCOMPARE(*kept, (QList<DiskIOTotalSnapshot>{{at(now - 100), 2, 2}, {at(now), 4, 4}, {at(now), 5, 5}, {at(now + 50), 3, 3}}));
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

    void unreadableFileFails()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind root");
        CacheGrowthStore store(m_folder + "/locked.json");
        writeAll(store.storageURL, "[]");
        QFile::setPermissions(store.storageURL, QFileDevice::WriteOwner);
        QVERIFY(!store.record(CacheSnapshot{at(1), 1}).has_value());
        QFile::setPermissions(store.storageURL, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readAll(store.storageURL), QByteArray("[]"));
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
            QCOMPARE(SnapshotJson::encodeDate(*date), QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate));
        }
        QCOMPARE(SnapshotJson::encodeDate(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), QString("1969-12-31T23:59:59Z"));
    }
};

TAMBREL_TEST_MAIN(TestHistoryStores, QCoreApplication)
#include "tst_historystores.moc"
