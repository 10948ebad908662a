/*
 * Tests the Linux system readers against hand-written kernel text and throwaway directory trees
 * laid out like /proc and /sys. It covers the /proc/stat, /proc/meminfo, /proc/diskstats and
 * uevent parsers, and the rule that picks whole physical disks through /sys/block links. It also
 * covers the evaluation that turns a list of supplies into one power reading, the Source classes
 * that re-read their files on every call, KeptFile's reuse of an open kernel file, and the volume
 * capacity query. Each result is flattened to a short string by a text overload, so a whole
 * outcome, including no result, is one QCOMPARE.
 */
#include "system/readers/DiskStatsReader.h"
#include "system/readers/MemInfoReader.h"
#include "system/readers/PowerSupplyReader.h"
#include "system/readers/ProcStatReader.h"
#include "system/readers/VolumeCapacity.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

QString text(const std::optional<CpuTickCounters> &t)
{
    // Prints user, system, idle and nice in that order, and the expected strings of the procStat
    // rows follow that order.
    return t ? QStringLiteral("%1 %2 %3 %4").arg(t->user).arg(t->system).arg(t->idle).arg(t->nice)
             : QStringLiteral("none");
}

QString text(const std::optional<MemoryFigures> &m)
{
    return m ? QStringLiteral("%1/%2").arg(m->usedBytes).arg(m->totalBytes) : QStringLiteral("none");
}

QString text(const std::optional<PowerSourceReading> &r)
{
    if (!r)
        return QStringLiteral("none");
    // Absent figures print as "-" and present ones are rounded to whole numbers. The rows show -1
    // in the time slot, so an unknown time to empty is carried as -1 rather than left empty.
    const auto n = [](const std::optional<double> &v) { return v ? QString::number(*v, 'f', 0) : QStringLiteral("-"); };
    return QStringLiteral("%1/%2 %3 %4")
        .arg(n(r->currentCapacity), n(r->maxCapacity), r->state,
             r->timeToEmptyMinutes ? QString::number(*r->timeToEmptyMinutes) : QStringLiteral("-"));
}

// "name: KEY=value; KEY=value" -> one supply
PowerSupply supply(const QString &spec)
{
    // Everything before the first colon is the supply name, and each KEY=value after it gets the
    // POWER_SUPPLY_ prefix and its own line. For example, "BAT0: TYPE=Battery; CAPACITY=30"
    // becomes name BAT0 with the lines POWER_SUPPLY_TYPE=Battery and POWER_SUPPLY_CAPACITY=30.
    const qsizetype colon = spec.indexOf(u':');
    QByteArray uevent;
    for (const QString &kv : spec.mid(colon + 1).split(u';', Qt::SkipEmptyParts))
        uevent += "POWER_SUPPLY_" + kv.trimmed().toUtf8() + "\n";
    return PowerSupply{spec.left(colon), PowerSupplyReader::parseUevent(uevent)};
}

} // namespace

class TestSystemReaders : public QObject
{
    Q_OBJECT
private slots:
    void procStat_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("ticks");
        // The expected figures fold later counters in: user 10, nice 2, system 3+6+7+8 = 24
        // (system, irq, softirq, steal) and idle 40+5 = 45 (idle, iowait). The guest counters 9
        // and 1 are not added, and the cpu0 line is ignored.
        QTest::newRow("modern") << QByteArray("cpu  10 2 3 40 5 6 7 8 9 1\ncpu0 1 1 1 1\n") << "10 24 45 2";
        QTest::newRow("four counters") << QByteArray("cpu 10 2 3 40\n") << "10 3 40 2";
        // Counters far above 32 bits must survive intact, up to near the 64-bit limit.
        QTest::newRow("64-bit counters") << QByteArray("cpu  18446744073709551000 0 0 5000000000\n")
                                         << "18446744073709551000 0 5000000000 0";
        // The aggregate line is found wherever it sits, but per-cpu lines such as cpu0 never stand
        // in for it, as a row below shows.
        QTest::newRow("not the first line") << QByteArray("intr 1\ncpu  1 1 1 1\n") << "1 1 1 1";
        // Four numbers but no closing newline: the line is treated as cut off, so no counters are
        // returned even though four would be enough.
        QTest::newRow("cut short") << QByteArray("cpu  10 2 3 4") << "none";
        QTest::newRow("too few") << QByteArray("cpu  10 2 3\n") << "none";
        QTest::newRow("garbled") << QByteArray("cpu  10 x 3 40\n") << "none";
        // A counter beyond the 64-bit range gives no result instead of wrapping.
        QTest::newRow("overflow") << QByteArray("cpu  99999999999999999999 1 1 1\n") << "none";
        QTest::newRow("only per-cpu lines") << QByteArray("cpu0 1 1 1 1\n") << "none";
        QTest::newRow("empty") << QByteArray() << "none";
    }
    void procStat()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, ticks);
        QCOMPARE(text(ProcStatReader::parse(content)), ticks);
    }

    void memInfo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("figures");
        // Used is total minus available, both scaled from kB by 1024: (1000 - 250) * 1024 = 768000
        // of 1000 * 1024 = 1024000. MemFree plays no part.
        QTest::newRow("normal") << QByteArray("MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n")
                                << "768000/1024000";
        // Without MemAvailable there is no reading, and MemFree is not used in its place.
        QTest::newRow("no MemAvailable") << QByteArray("MemTotal: 1000 kB\nMemFree: 10 kB\n") << "none";
        QTest::newRow("cut inside a figure") << QByteArray("MemTotal: 1000 kB\nMemAvailable: 25") << "none";
        QTest::newRow("garbled") << QByteArray("MemTotal: 1o00 kB\nMemAvailable: 250 kB\n") << "none";
        // Available above total clamps used to 0 instead of going negative, while total is still
        // 100 * 1024.
        QTest::newRow("available above total") << QByteArray("MemTotal: 100 kB\nMemAvailable: 250 kB\n") << "0/102400";
        // The kB figure fits in 64 bits but its byte value would not, so the whole reading is
        // dropped.
        QTest::newRow("overflow") << QByteArray("MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n") << "none";
    }
    void memInfo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, figures);
        QCOMPARE(text(MemInfoReader::parse(content)), figures);
    }

    void diskStatsRows()
    {
        // Only complete rows survive: sda1 has too few fields, sdb has a non-number, and nvme0n1
        // lacks its newline, while the extra trailing fields of cciss/c0d0 are accepted. Each kept
        // row holds the name and the sectors read and written, which are the third and seventh
        // figures after the name.
        const QByteArray content = "   8 0 sda 1 2 30 4 5 6 70 8 9 10 11\n"
                                   "   8 1 sda1 1 2 3\n"
                                   "   8 2 sdb x 2 30 4 5 6 70 8 9 10 11\n"
                                   " 104 0 cciss/c0d0 1 2 300 4 5 6 700 8 9 10 11 0 0 0 0\n"
                                   " 259 0 nvme0n1 1 2 3000 4 5 6 7000 8 9 10 1"; // cut short
        const QList<DiskStatsRow> rows = DiskStatsReader::parse(content);
        QCOMPARE(rows, (QList<DiskStatsRow>{{"sda", 30, 70}, {"cciss/c0d0", 300, 700}}));

        // "/" in a name is "!" in /sys/block.
        QTemporaryDir root;
        QDir().mkpath(root.path() + "/sys/devices/pci0/cciss!c0d0");
        QDir().mkpath(root.path() + "/sys/block");
        QVERIFY(::symlink("../devices/pci0/cciss!c0d0",
                          QFile::encodeName(root.path() + "/sys/block/cciss!c0d0").constData())
                == 0);
        // sda has no /sys/block entry, so only cciss/c0d0 counts, and sectors become bytes at 512
        // each, for example 300 * 512 read.
        QCOMPARE(DiskStatsReader::sum(rows, root.path()), (std::optional<DiskByteTotals>{{300 * 512, 700 * 512}}));
        // A name of ".." is never a disk, although the path it would form leads to an existing
        // folder.
        QVERIFY(!DiskStatsReader::isWholePhysicalDisk(root.path(), ".."));

        // A device that goes and comes back as another kind is seen as that kind.
        const QByteArray entry = QFile::encodeName(root.path() + "/sys/block/cciss!c0d0");
        QDir().mkpath(root.path() + "/sys/devices/virtual/block/cciss!c0d0");
        // Relinked under devices/virtual, the same name is no longer physical, so sum finds no row
        // to count. With no link at all it is still nothing, and restoring the old target makes it
        // a disk again, so the answer is worked out afresh on each call.
        QVERIFY(::unlink(entry.constData()) == 0);
        QVERIFY(::symlink("../devices/virtual/block/cciss!c0d0", entry.constData()) == 0);
        QVERIFY(!DiskStatsReader::sum(rows, root.path()));
        QVERIFY(::unlink(entry.constData()) == 0);
        QVERIFY(!DiskStatsReader::sum(rows, root.path()));
        QVERIFY(::symlink("../devices/pci0/cciss!c0d0", entry.constData()) == 0);
        QVERIFY(DiskStatsReader::isWholePhysicalDisk(root.path(), "cciss/c0d0"));
        // A link that leads nowhere is no disk.
        QVERIFY(::symlink("../devices/gone", QFile::encodeName(root.path() + "/sys/block/sdz").constData()) == 0);
        QVERIFY(!DiskStatsReader::isWholePhysicalDisk(root.path(), "sdz"));
        // An empty row list gives no totals rather than zero totals.
        QVERIFY(!DiskStatsReader::sum({}, root.path()));
    }

    void powerSupplies_data()
    {
        QTest::addColumn<QStringList>("supplies");
        QTest::addColumn<QString>("reading");
        // No supplies at all gives no reading.
        QTest::newRow("none") << QStringList{} << "none";
        // A battery marked SCOPE=Device is passed over, leaving no battery and so no reading.
        QTest::newRow("only a mouse") << QStringList{"hid: TYPE=Battery; SCOPE=Device; CAPACITY=40"} << "none";
        // PRESENT=0 skips BAT0, so BAT1's CAPACITY gives 60 out of 100.
        QTest::newRow("absent battery passed over")
            << QStringList{"BAT0: TYPE=Battery; PRESENT=0; CAPACITY=1", "BAT1: TYPE=Battery; PRESENT=1; CAPACITY=60"}
            << "60/100 Battery Power -1";
        QTest::newRow("UPS when there is no battery")
            << QStringList{"ups: TYPE=UPS; CAPACITY=90; STATUS=Discharging"} << "90/100 Battery Power -1";
        // ENERGY_NOW over ENERGY_FULL wins over CAPACITY and is not clamped, so 50/40 stands, and
        // ENERGY_FULL_DESIGN is ignored.
        QTest::newRow("energy figures, never the design capacity")
            << QStringList{"BAT0: TYPE=Battery; ENERGY_NOW=50; ENERGY_FULL=40; ENERGY_FULL_DESIGN=100; CAPACITY=99"}
            << "50/40 Battery Power -1";
        // A full energy of 0 cannot serve as the maximum, so CAPACITY is used instead, giving
        // 30/100.
        QTest::newRow("full energy 0 falls back")
            << QStringList{"BAT0: TYPE=Battery; ENERGY_NOW=50; ENERGY_FULL=0; CAPACITY=30"}
            << "30/100 Battery Power -1";
        // With no mains or USB supply to ask, a Charging or Not charging status is what makes it
        // AC, whereas Discharging in the UPS row means battery.
        QTest::newRow("no mains supply: charging status is AC")
            << QStringList{"BAT0: TYPE=Battery; CAPACITY=30; STATUS=Charging"} << "30/100 AC Power -1";
        QTest::newRow("no mains supply: not charging is AC")
            << QStringList{"BAT0: TYPE=Battery; CAPACITY=30; STATUS=Not charging"} << "30/100 AC Power -1";
        // An offline mains supply decides on battery power even when the battery reports Charging.
        QTest::newRow("mains offline outweighs the status")
            << QStringList{"AC: TYPE=Mains; ONLINE=0", "BAT0: TYPE=Battery; CAPACITY=30; STATUS=Charging"}
            << "30/100 Battery Power -1";
        QTest::newRow("USB online is AC")
            << QStringList{"BAT0: TYPE=Battery; CAPACITY=30", "usb: TYPE=USB; ONLINE=1"} << "30/100 AC Power -1";
        // TIME_TO_EMPTY_NOW is in seconds and is preferred over the energy and power figures also
        // given: 5400 / 60 = 90 minutes.
        QTest::newRow("time to empty in seconds")
            << QStringList{"BAT0: TYPE=Battery; CAPACITY=30; TIME_TO_EMPTY_NOW=5400; ENERGY_NOW=1; POWER_NOW=1"}
            << "30/100 Battery Power 90";
        // The current is taken by its magnitude: 2000 / 1000 = 2 hours, shown as 120 minutes.
        QTest::newRow("negative discharge current")
            << QStringList{"BAT0: TYPE=Battery; CHARGE_NOW=2000; CHARGE_FULL=4000; CURRENT_NOW=-1000"}
            << "2000/4000 Battery Power 120";
        // A draw of zero cannot be divided by, so the time stays unknown at -1.
        QTest::newRow("zero power draw")
            << QStringList{"BAT0: TYPE=Battery; ENERGY_NOW=10; ENERGY_FULL=20; POWER_NOW=0"}
            << "10/20 Battery Power -1";
        // Even with a usable power draw, being on AC leaves the time at -1.
        QTest::newRow("on AC the time is -1")
            << QStringList{"AC: TYPE=Mains; ONLINE=1", "BAT0: TYPE=Battery; ENERGY_NOW=10; ENERGY_FULL=20; POWER_NOW=5"}
            << "10/20 AC Power -1";
        // Unparseable figures count as absent and CAPACITY=abc gives no fallback, so both
        // capacities stay empty.
        QTest::newRow("garbled figures") << QStringList{"BAT0: TYPE=Battery; ENERGY_NOW=1x; ENERGY_FULL=; CAPACITY=abc"}
                                         << "-/- Battery Power -1";
    }
    // A disk that comes is counted from the read that lists it; one that goes, no more.
    void diskStatsSource()
    {
        QTemporaryDir root;
        QDir().mkpath(root.path() + "/proc");
        QDir().mkpath(root.path() + "/sys/devices/pci0/sda");
        QDir().mkpath(root.path() + "/sys/devices/pci0/sdb");
        QDir().mkpath(root.path() + "/sys/block");
        QVERIFY(QFile::link("../devices/pci0/sda", root.path() + "/sys/block/sda"));
        // Truncate makes each put replace the whole file, so every read sees only the latest
        // content.
        const auto put = [&](const QByteArray &content) {
            QFile f(root.path() + "/proc/diskstats");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        };
        const QByteArray sda = "   8 0 sda 1 2 30 4 5 6 70 8 9 10 11\n";
        const QByteArray sdb = "   8 16 sdb 1 2 300 4 5 6 700 8 9 10 11\n";
        put(sda);
        // The source re-reads proc/diskstats and re-checks sys/block on every read, and each step
        // below changes those files and expects a new total. The totals go from sda alone (30 and
        // 70 sectors), to sda plus sdb (330 and 770), to sdb alone (300 and 700).
        DiskStatsReader::Source source(root.path());
        QCOMPARE(source.read(), (std::optional<DiskByteTotals>{{30 * 512, 70 * 512}}));
        QVERIFY(QFile::link("../devices/pci0/sdb", root.path() + "/sys/block/sdb"));
        put(sda + sdb);
        QCOMPARE(source.read(), (std::optional<DiskByteTotals>{{330 * 512, 770 * 512}}));
        QVERIFY(QFile::remove(root.path() + "/sys/block/sda"));
        put(sdb);
        QCOMPARE(source.read(), (std::optional<DiskByteTotals>{{300 * 512, 700 * 512}}));
        QVERIFY(QFile::remove(root.path() + "/sys/block/sdb"));
        put("");
        // With no disk left, the reading is empty rather than zero, and a root without a proc
        // folder is empty the same way.
        QVERIFY(!source.read());
        QVERIFY(!DiskStatsReader::Source(root.path() + "/nothing").read());
    }

    // A file of the kernel's is opened once and read whole again at every read; one of
    // any other file system is opened afresh, so that a replaced one is seen.
    void keptFile()
    {
        // Counts this process's open descriptors, to show that rereading the kernel file does not
        // open another.
        const auto openFiles = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
        // The zeroed 17-byte buffer holds the name of up to 16 bytes that PR_GET_NAME writes, and
        // the guard below sets it back when the test ends.
        char name[17] = {};
        QVERIFY(::prctl(PR_GET_NAME, name) == 0);
        const auto restore = qScopeGuard([&] { ::prctl(PR_SET_NAME, name); });
        // The file is kept open before the name changes, so the reads below must see names set
        // after opening.
        SystemFiles::KeptFile comm("/proc/self/comm");
        QVERIFY(::prctl(PR_SET_NAME, "kept-one") == 0);
        QCOMPARE(comm.read(), std::optional<QByteArray>("kept-one\n"));
        const qsizetype open = openFiles();
        QVERIFY(::prctl(PR_SET_NAME, "kept-two") == 0);
        QCOMPARE(comm.read(), std::optional<QByteArray>("kept-two\n"));
        // The second read reused the descriptor it already had, so the count of open files is
        // unchanged.
        QCOMPARE(openFiles(), open);

        QTemporaryDir dir;
        const QString path = dir.path() + "/stat";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("first\n");
        f.close();
        SystemFiles::KeptFile plain(path);
        QCOMPARE(plain.read(), std::optional<QByteArray>("first\n"));
        QFile g(dir.path() + "/next");
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(QByteArray(40000, 'x'));
        g.close();
        // rename puts a new file at the same path. A descriptor still open on the old file would
        // show "first", so seeing the 40000 bytes shows the file was opened afresh and read whole.
        QVERIFY(::rename(QFile::encodeName(g.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
        QCOMPARE(plain.read(), std::optional<QByteArray>(QByteArray(40000, 'x')));
        // With 1000 as the second argument, the same 40000-byte file yields no value at all rather
        // than a shortened one.
        QVERIFY(!SystemFiles::KeptFile(path, 1000).read());
        QVERIFY(QFile::remove(path));
        // Once the file is gone, a read yields no value.
        QVERIFY(!plain.read());
    }

    void powerSupplies()
    {
        QFETCH(QStringList, supplies);
        QFETCH(QString, reading);
        QList<PowerSupply> list;
        for (const QString &s : supplies)
            list.append(supply(s));
        QCOMPARE(text(PowerSupplyReader::evaluate(list)), reading);
    }

    // Each device folder of the class, links to them included, in name order; an entry
    // without a readable uevent is passed over.
    void powerSupplyFolder()
    {
        QTemporaryDir root;
        const QString folder = root.path() + "/sys/class/power_supply";
        const auto put = [](const QString &path, const QByteArray &content) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        put(folder + "/BAT1/uevent", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=40\n");
        put(root.path() + "/sys/devices/ac/uevent", "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n");
        QVERIFY(QFile::link("../../devices/ac", folder + "/AC"));
        // A hidden name is still read, while a plain file, a folder without a uevent and a
        // dangling link are not, as the expected list shows.
        put(folder + "/.hidden/uevent", "POWER_SUPPLY_TYPE=USB\n");
        put(folder + "/plainfile", "POWER_SUPPLY_TYPE=UPS\n");
        QDir().mkpath(folder + "/empty");
        QVERIFY(QFile::link("../../devices/gone", folder + "/dangling"));
        const QList<PowerSupply> supplies = PowerSupplyReader::readSupplies(root.path());
        QStringList names;
        for (const PowerSupply &s : supplies)
            names << s.name + "=" + s.properties.value("TYPE");
        // Sorting is by byte order of the name, where "." comes before capital letters.
        QCOMPARE(names, (QStringList{".hidden=USB", "AC=Mains", "BAT1=Battery"}));
        // BAT1's CAPACITY=40 gives 40/100, and the offline mains supply makes it battery power.
        QCOMPARE(text(PowerSupplyReader::read(root.path())), "40/100 Battery Power -1");
        // The same through a source that keeps its files, as supplies come and go.
        PowerSupplyReader::Source source(root.path());
        QCOMPARE(text(source.read()), "40/100 Battery Power -1");
        put(root.path() + "/sys/devices/ac/uevent", "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=1\n");
        // The same source sees the rewritten AC uevent, which turns the reading to AC.
        QCOMPARE(text(source.read()), "40/100 AC Power -1");
        QVERIFY(QDir(folder + "/BAT1").removeRecursively());
        // After BAT1 goes, the USB and mains entries remain, but with no battery left the reading
        // is empty.
        QCOMPARE(source.readSupplies().size(), 2);
        QVERIFY(!source.read());
        QVERIFY(PowerSupplyReader::readSupplies(root.path() + "/nothing").isEmpty());
    }

    void ueventParsing()
    {
        // Only lines with the POWER_SUPPLY_ prefix, a nonempty key and an "=" are kept. The value
        // runs past the first "=", so "A=B" survives whole.
        const auto props =
            PowerSupplyReader::parseUevent("POWER_SUPPLY_TYPE=Battery\nGARBAGE\n\xff\xfe\nPOWER_SUPPLY_=x\n"
                                           "POWER_SUPPLY_MODEL_NAME=A=B\n");
        QCOMPARE(props.value("TYPE"), QString("Battery"));
        QCOMPARE(props.value("MODEL_NAME"), QString("A=B"));
        QCOMPARE(props.size(), 2);
    }

    void volumeCapacity()
    {
        // The home folder has a nonzero total, while a missing path and an empty one give no
        // value.
        const auto home = VolumeCapacity::read(QDir::homePath());
        QVERIFY(home && home->totalBytes > 0);
        QVERIFY(!VolumeCapacity::read("/no/such/folder"));
        QVERIFY(!VolumeCapacity::read(QString()));
    }
};

TAMBREL_TEST_MAIN(TestSystemReaders, QCoreApplication)
#include "tst_systemreaders.moc"
