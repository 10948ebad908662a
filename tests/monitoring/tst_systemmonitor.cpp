/*
 * Tests SystemMonitor in three ways: with injected provider lambdas that return fixed readings,
 * with fixture directory trees passed to defaultProviders as the root to read from, and on the
 * running machine against /proc, /proc/diskstats and df. Each sample call queries the providers
 * and builds a SystemSnapshot. The monitor keeps a base CPU tick reading between calls, so a CPU
 * figure can appear only from the second sample on. A ManualWallClock alive in the test fixes the
 * timestamps that the samples and disk totals carry.
 */
#include "monitoring/SystemMonitor.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include "system/WallClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <deque>

using CPUTicks = SystemMonitor::CPUTicks;

// Expected battery: percent (-1 absent), charging (-2 absent, 0, 1), minutes (-2 absent), text.
struct BatterySnapshotRow
{
    double percent;
    int charging;
    qint64 minutes;
    QString status;
};
// Registers the row type with Qt's metatype system, which QTest::addColumn needs in order to hold
// it in the data table.
Q_DECLARE_METATYPE(BatterySnapshotRow)

namespace {

QString fixture(const QString &name)
{
    // Fixture trees live under the source directory named by the TAMBREL_SOURCE_DIR environment
    // variable.
    return qEnvironmentVariable("TAMBREL_SOURCE_DIR") + QStringLiteral("/tests/monitoring/fixtures/") + name;
}

// "u,s,i,n" is one reading; "-" is a failed reading.
std::optional<CPUTicks> ticks(const QString &text)
{
    // Any other text must hold four comma-separated numbers, because fewer would index past the
    // end of the split list.
    if (text == u"-")
        return std::nullopt;
    const QStringList parts = text.split(u',');
    return CPUTicks{parts[0].toULongLong(), parts[1].toULongLong(), parts[2].toULongLong(), parts[3].toULongLong()};
}

SystemMonitor::Providers fixedProviders()
{
    // These are baseline readings that each test can override one at a time: no CPU ticks, 3 of 4
    // bytes of memory used (75 percent), no battery, 100 bytes of capacity with 40 free, and disk
    // totals of 7 read and 9 written stamped at second 5.
    SystemMonitor::Providers p;
    p.cpuTicksProvider = [] { return std::optional<CPUTicks>{}; };
    p.memoryProvider = [] { return std::optional<SystemMonitor::MemorySample>{SystemMonitor::MemorySample{3, 4}}; };
    p.batteryProvider = [] { return BatterySnapshot::noBattery(); };
    p.diskCapacityProvider = [] { return DiskCapacity{100, 40}; };
    p.diskIOProvider = [] {
        return std::optional<DiskIOTotalSnapshot>{DiskIOTotalSnapshot{QDateTime::fromSecsSinceEpoch(5, Qt::UTC), 7, 9}};
    };
    p.gpuProvider = [] { return SystemMonitor::readGPUAvailability(); };
    return p;
}

// The disk counters of /proc/diskstats for whole disks, read the simple way.
std::pair<quint64, quint64> liveDiskCounters()
{
    // Yields {0, 0} when the file cannot be opened.
    QFile f(QStringLiteral("/proc/diskstats"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    quint64 read = 0, written = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // After splitting, field 2 is the device name, field 5 is sectors read and field 9 is
        // sectors written; shorter lines are skipped.
        const QList<QByteArray> t = line.simplified().split(' ');
        if (t.size() < 14)
            continue;
        // A '/' in a device name appears as '!' under /sys/block. A name missing there is a
        // partition, and one resolving under /sys/devices/virtual is a virtual device such as loop
        // or zram, so both are skipped.
        const QString name = QString::fromUtf8(t[2]).replace(u'/', u'!');
        const QFileInfo info(QStringLiteral("/sys/block/") + name);
        if (!info.exists() || info.canonicalFilePath().startsWith(QStringLiteral("/sys/devices/virtual/")))
            continue;
        QFile hidden(info.filePath() + QStringLiteral("/hidden"));
        // Disks flagged hidden are left out too.
        if (hidden.open(QIODevice::ReadOnly) && hidden.readAll().trimmed() == "1")
            continue;
        // The sector counts in /proc/diskstats are in 512-byte units, whatever the disk's own
        // sector size.
        read += t[5].toULongLong() * 512;
        written += t[9].toULongLong() * 512;
    }
    return {read, written};
}

} // namespace

class TestSystemMonitor : public QObject
{
    Q_OBJECT
private slots:
    void cpuUsageSequence_data()
    {
        QTest::addColumn<QStringList>("readings");
        QTest::addColumn<QStringList>("figures");
        // Readings are u,s,i,n ticks, and the figure is the non-idle share of the tick delta. From
        // 10,10,70,10 to 40,20,120,20 the deltas are 30, 10, 50 and 10, so 50 of 100 ticks are
        // busy, which gives 50.
        QTest::newRow("first reading has no figure")
            << QStringList{"10,10,70,10", "40,20,120,20"} << QStringList{"-", "50"};
        QTest::newRow("failed readings keep the previous one")
            << QStringList{"-", "10,10,70,10", "-", "40,20,120,20"} << QStringList{"-", "-", "-", "50"};
        QTest::newRow("counters that did not move give none and replace the old")
            << QStringList{"10,10,70,10", "10,10,70,10", "40,20,120,20"} << QStringList{"-", "-", "50"};
        // The drop in the first counter gives no figure but still becomes the new base. From
        // 90,100,800,100 to 120,100,870,100 the deltas are 30, 0, 70 and 0, which gives 30;
        // measured from the first reading it would be 20 busy ticks of 190.
        QTest::newRow("a counter that went down gives none")
            << QStringList{"100,100,700,100", "90,100,800,100", "120,100,870,100"} << QStringList{"-", "-", "30"};
        // Only idle moved, by 10 ticks, so the figure is 0 rather than absent.
        QTest::newRow("idle only") << QStringList{"1,1,1,1", "1,1,11,1"} << QStringList{"-", "0"};
        // Deltas of 50 busy and 50 idle ticks on values above 2^32 still give exactly 50.
        QTest::newRow("counters beyond 32 bits stay exact")
            << QStringList{"8589934592,4294967296,17179869184,0", "8589934642,4294967296,17179869234,0"}
            << QStringList{"-", "50"};
    }
    void cpuUsageSequence()
    {
        QFETCH(QStringList, readings);
        QFETCH(QStringList, figures);
        // The queue is shared, so every copy of the provider lambda pops from one list. Each
        // sample takes exactly one reading and each row holds as many readings as figures, so
        // front() never runs on an empty deque.
        auto queue = std::make_shared<std::deque<std::optional<CPUTicks>>>();
        for (const QString &r : readings)
            queue->push_back(ticks(r));
        auto providers = fixedProviders();
        providers.cpuTicksProvider = [queue] {
            auto next = queue->front();
            queue->pop_front();
            return next;
        };
        SystemMonitor monitor(providers);
        for (const QString &expected : figures) {
            // The previous disk snapshot plays no part in the CPU figure.
            const auto snapshot = monitor.sample(DiskIOSnapshot{});
            if (expected == u"-")
                QVERIFY2(!snapshot.cpuUsage, qPrintable(QString::number(snapshot.cpuUsage.value_or(-1))));
            else
                QCOMPARE(snapshot.cpuUsage, std::optional<double>(expected.toDouble()));
        }
    }

    void sampleBuildsTheSnapshot()
    {
        QStringList calls;
        auto providers = fixedProviders();
        // Each provider logs its name, so the comparison below pins the order in which sample
        // calls them and that each is called once.
        providers.diskCapacityProvider = [&calls] {
            calls << "capacity";
            return DiskCapacity{100, 40};
        };
        providers.memoryProvider = [&calls] {
            calls << "memory";
            return std::optional<SystemMonitor::MemorySample>{{3, 4}};
        };
        providers.diskIOProvider = [&calls] {
            calls << "diskIO";
            return std::optional<DiskIOTotalSnapshot>{
                DiskIOTotalSnapshot{QDateTime::fromSecsSinceEpoch(5, Qt::UTC), 7, 9}};
        };
        providers.cpuTicksProvider = [&calls] {
            calls << "cpu";
            return std::optional<CPUTicks>{};
        };
        providers.batteryProvider = [&calls] {
            calls << "battery";
            return BatterySnapshot::noBattery();
        };
        providers.gpuProvider = [&calls] {
            calls << "gpu";
            return SystemMonitor::readGPUAvailability();
        };
        // While this clock lives, the snapshot's timestamp comes from it rather than from the real
        // time.
        const ManualWallClock clock(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        SystemMonitor monitor(providers);
        // A previous snapshot with a rate and a total set checks that none of it is carried into
        // the new disk figures.
        DiskIOSnapshot previous;
        previous.readBytesPerSecond = 99;
        previous.totalReadBytes = 1;
        const SystemSnapshot s = monitor.sample(previous);
        QCOMPARE(calls, (QStringList{"capacity", "memory", "diskIO", "cpu", "battery", "gpu"}));
        QCOMPARE(s.timestamp, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
        QCOMPARE(s.memoryUsedBytes, std::optional<quint64>(3));
        QCOMPARE(s.memoryTotalBytes, std::optional<quint64>(4));
        // 3 of 4 bytes used gives 75 percent.
        QCOMPARE(s.memoryUsedPercent, std::optional<double>(75));
        QCOMPARE(s.diskCapacity, (DiskCapacity{100, 40}));
        DiskIOSnapshot io;
        io.sourceDescription = "IORegistry disk counters";
        io.totalReadBytes = 7;
        io.totalWriteBytes = 9;
        QCOMPARE(s.diskIO, io); // rates and since-launch totals absent; the argument plays no part
        QVERIFY(!s.gpu.isAvailable());
        QCOMPARE(s.gpu.reason, QString("GPU utilization unavailable through stable public API"));
        QCOMPARE(s.battery.statusText, QString("No battery"));
    }

    void missingReadings()
    {
        auto providers = fixedProviders();
        // A total of zero still yields both byte figures but no percent, so there is no division
        // by zero.
        providers.memoryProvider = [] { return std::optional<SystemMonitor::MemorySample>{{0, 0}}; };
        providers.diskIOProvider = [] { return std::optional<DiskIOTotalSnapshot>{}; };
        SystemMonitor monitor(providers);
        SystemSnapshot s = monitor.sample({});
        QCOMPARE(s.memoryUsedBytes, std::optional<quint64>(0));
        QCOMPARE(s.memoryTotalBytes, std::optional<quint64>(0));
        QVERIFY(!s.memoryUsedPercent);
        QVERIFY(!s.diskIO.totalReadBytes && !s.diskIO.totalWriteBytes);
        QCOMPARE(s.diskIO.sourceDescription, QString("Disk I/O counters unavailable"));

        // With no memory reading at all, all three memory fields are absent.
        providers.memoryProvider = [] { return std::optional<SystemMonitor::MemorySample>{}; };
        SystemMonitor without(providers);
        s = without.sample({});
        QVERIFY(!s.memoryUsedBytes && !s.memoryTotalBytes && !s.memoryUsedPercent);
    }

    void fixtureTrees_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("hasCpu");
        QTest::addColumn<bool>("hasMemory");
        QTest::addColumn<qint64>("readBytes"); // -1: absent
        QTest::addColumn<qint64>("writeBytes");
        QTest::addColumn<BatterySnapshotRow>("battery");

        // These follow the row struct's sentinels: -1 for percent and -2 for charging or minutes
        // mean absent.
        const BatterySnapshotRow none{-1, -2, -2, "No battery"};
        // Whole disks nvme0n1 and sda; the hidden path, partitions, loop, dm, zram and md are left out.
        QTest::newRow("desktop with a wireless mouse")
            << fixture("desktop") << true << true << qint64((1'000'000 + 60'000) * 512LL)
            << qint64((2'000'000 + 30'000) * 512LL) << none;
        QTest::newRow("laptop discharging") << fixture("laptop-discharging") << true << true << qint64(100 * 512)
                                            << qint64(200 * 512) << BatterySnapshotRow{50, 0, 120, "On battery"};
        // Charging rows expect the minutes to be present with the value -1, not absent; the -2
        // sentinel keeps these two cases apart.
        QTest::newRow("laptop charging") << fixture("laptop-charging") << true << true << qint64(100 * 512)
                                         << qint64(200 * 512) << BatterySnapshotRow{75, 1, -1, "Charging"};
        QTest::newRow("laptop full on AC, mouse listed first")
            << fixture("laptop-full-on-ac") << true << true << qint64(100 * 512) << qint64(200 * 512)
            << BatterySnapshotRow{100, 1, -1, "Charging"};
        // Garbled battery files still give a battery that is not charging, with the percent absent
        // and the minutes -1, while the CPU, memory and disk readings are absent.
        QTest::newRow("truncated and garbled files") << fixture("broken") << false << false << qint64(-1) << qint64(-1)
                                                     << BatterySnapshotRow{-1, 0, -1, "On battery"};
        QTest::newRow("nothing there") << fixture("no-such-tree") << false << false << qint64(-1) << qint64(-1) << none;
    }
    void fixtureTrees()
    {
        QFETCH(QString, root);
        QFETCH(bool, hasCpu);
        QFETCH(bool, hasMemory);
        QFETCH(qint64, readBytes);
        QFETCH(qint64, writeBytes);
        QFETCH(BatterySnapshotRow, battery);

        // One clock stamps the sample and its disk counters.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        const ManualWallClock clock(start);
        // The providers read their files under root and take disk capacity from the home path.
        const SystemMonitor::Providers providers = SystemMonitor::defaultProviders(root, QDir::homePath());
        // The disk totals carry the manual clock's time too.
        if (const auto totals = providers.diskIOProvider())
            QCOMPARE(totals->timestamp, start);
        SystemMonitor monitor(providers);
        const SystemSnapshot first = monitor.sample({});
        QCOMPARE(first.timestamp, start);
        // A single tick reading cannot give a CPU figure.
        QVERIFY(!first.cpuUsage);
        QCOMPARE(SystemMonitor::readCPUTicks(root).has_value(), hasCpu);
        if (hasCpu) // user 1000, nice 200, system 300 + 60 + 70 + 80, idle 4000 + 500
            QCOMPARE(*SystemMonitor::readCPUTicks(root), (CPUTicks{1000, 510, 4500, 200}));
        QCOMPARE(first.memoryTotalBytes.has_value(), hasMemory);
        if (hasMemory) {
            // MemTotal is 16,384,000 kB and used is that total less 4,096,000 kB, so 12,288,000 of
            // 16,384,000 is 75 percent.
            QCOMPARE(*first.memoryTotalBytes, quint64(16'384'000) * 1024);
            QCOMPARE(*first.memoryUsedBytes, quint64(16'384'000 - 4'096'000) * 1024);
            QCOMPARE(*first.memoryUsedPercent, 75.0);
        }
        if (readBytes < 0) {
            QVERIFY(!first.diskIO.totalReadBytes && !first.diskIO.totalWriteBytes);
            QCOMPARE(first.diskIO.sourceDescription, QString("Disk I/O counters unavailable"));
        } else {
            QCOMPARE(first.diskIO.totalReadBytes, std::optional<quint64>(readBytes));
            QCOMPARE(first.diskIO.totalWriteBytes, std::optional<quint64>(writeBytes));
            QCOMPARE(first.diskIO.sourceDescription, QString("IORegistry disk counters"));
        }
        // The sentinel columns become optionals: -1 percent and -2 charging or minutes mean
        // absent, and charging 1 means true while 0 means false.
        QCOMPARE(first.battery.percent, battery.percent < 0 ? std::nullopt : std::optional<double>(battery.percent));
        QCOMPARE(first.battery.isCharging,
                 battery.charging == -2 ? std::nullopt : std::optional<bool>(battery.charging == 1));
        QCOMPARE(first.battery.timeRemainingMinutes,
                 battery.minutes == -2 ? std::nullopt : std::optional<qint64>(battery.minutes));
        QCOMPARE(first.battery.statusText, battery.status);
        QVERIFY(first.diskCapacity.totalBytes > 0); // the test home's volume
    }

    // A sample of this machine agrees with /proc/meminfo, /proc/diskstats and df.
    void liveMachine()
    {
        if (!QFileInfo::exists("/proc/meminfo") || !QFileInfo::exists("/proc/diskstats"))
            QSKIP("no /proc here");
        // The default monitor reads the machine's real files.
        auto monitor = SystemMonitor::makeDefault();
        // Disk counters only grow, so direct reads just before and just after the sample bracket
        // the monitor's totals.
        const auto before = liveDiskCounters();
        const SystemSnapshot s = monitor->sample({});
        const auto after = liveDiskCounters();
        // The first sample of a new monitor has no CPU figure yet.
        QVERIFY(!s.cpuUsage);

        QFile meminfo("/proc/meminfo");
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        const auto total = QRegularExpression(R"(MemTotal:\s+(\d+) kB)").match(QString::fromLatin1(meminfo.readAll()));
        QVERIFY(total.hasMatch());
        // Total memory must equal MemTotal exactly, converted from kB to bytes.
        QCOMPARE(s.memoryTotalBytes, std::optional<quint64>(total.captured(1).toULongLong() * 1024));
        QVERIFY(s.memoryUsedBytes && *s.memoryUsedBytes <= *s.memoryTotalBytes);

        if (s.diskIO.totalReadBytes) {
            QVERIFY(before.first <= *s.diskIO.totalReadBytes && *s.diskIO.totalReadBytes <= after.first);
            QVERIFY(before.second <= *s.diskIO.totalWriteBytes && *s.diskIO.totalWriteBytes <= after.second);
        }

        QProcess df;
        // -B1 makes df print sizes in bytes, and row 1, after the header, holds the size and then
        // the available space.
        df.start("df", {"-B1", "--output=size,avail", QDir::homePath()});
        if (df.waitForFinished(20000) && df.exitCode() == 0) {
            const QStringList rows = QString::fromLatin1(df.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            const QStringList figures = rows.value(1).simplified().split(u' ');
            QCOMPARE(s.diskCapacity.totalBytes, figures.value(0).toULongLong());
            // Free space can change between the two reads, so available bytes may drift by less
            // than 1 GiB, while the total must match exactly.
            const qint64 drift = qint64(s.diskCapacity.availableBytes) - figures.value(1).toLongLong();
            QVERIFY2(std::abs(drift) < (qint64(1) << 30), qPrintable(QString::number(drift)));
        }

        // From the second sample on there is a CPU figure (once the ticks have moved).
        std::optional<double> cpu;
        QElapsedTimer waited;
        waited.start();
        // Samples every 50 ms until the ticks have moved and a figure appears, or until the hang
        // limit passes.
        while (!cpu && waited.elapsed() < WaitLimits::hangMilliseconds) {
            QThread::msleep(50);
            cpu = monitor->sample({}).cpuUsage;
        }
        QVERIFY(cpu);
        QVERIFY(*cpu >= 0 && *cpu <= 100);
    }
};

TAMBREL_TEST_MAIN(TestSystemMonitor, QCoreApplication)
#include "tst_systemmonitor.moc"
