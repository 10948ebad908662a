#include "monitoring/HistoryStores.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <random>

namespace {

QDateTime at(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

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
            case 17: t -= 7'000; break;             // the clock went back
            case 23: break;                         // the same time again
            case 41: t += 45'000; break;            // longer than the window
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
        QCOMPARE(readAll(kept.storageURL), SnapshotJson::encodeSnapshots(QList<CacheSnapshot>{
                                               {at(t - 5'000), 7}, {at(t), 1}, {at(t + 1'000), 2}, {at(t + 2'000), 3}}));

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

    // Files in the writer's own form and in other forms read back the same records.
    void streamedReadingAgreesWithTheJsonReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray own = SnapshotJson::encodeSnapshots(
            QList<DiskSnapshot>{{at(1'000'000'000'000), 5, 6}, {at(999'000'000'000), 0, 9'223'372'036'854'775'807ULL}});
        QTest::newRow("own form") << own;
        QTest::newRow("compact") << QByteArray(R"([{"availableBytes":1,"timestamp":"2026-01-31T08:05:00Z","totalBytes":2}])");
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
