#include "monitoring/CacheAnalyzer.h"
#include "monitoring/CacheSizeIndex.h"
#include "system/files/UniqueFd.h"

#include "ChildProcess.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

bool put(const QString &path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(QByteArray(size, 'x')) == size;
}

bool append(const QString &path, qsizetype size)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(QByteArray(size, 'y')) == size;
}

bool resize(const QString &path, qsizetype size)
{
    return ::truncate(QFile::encodeName(path).constData(), size) == 0;
}

bool rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool symlinkAt(const QString &target, const QString &at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

bool chmodTo(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The index's sizes against a fresh full walk of each folder: "" when equal, else
// a description of the difference.
QByteArray compare(CacheSizeIndex &index, const QStringList &folders)
{
    const std::vector<quint64> sizes = index.sizes(folders);
    QByteArray out;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const quint64 fresh = CacheAnalyzer::directorySize(folders[i]);
        if (sizes[std::size_t(i)] != fresh)
            out += QFileInfo(folders[i]).fileName().toUtf8() + ": kept " + QByteArray::number(sizes[std::size_t(i)])
                + ", walk " + QByteArray::number(fresh) + "; ";
    }
    return out;
}

} // namespace

class TestCacheIncremental : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_scratch;

    // A folder the unprivileged child can write in.
    QString sharedFolder(const QString &name)
    {
        const QString path = m_scratch.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(m_scratch.path()).constData(), 0777);
        ::chmod(QFile::encodeName(path).constData(), 0777);
        return path;
    }

private slots:
    // The environment can cap the watches of every index of the process (read once,
    // so this runs first, in a child that has built no index yet).
    void environmentCapsTheWatches()
    {
        const QByteArray out = runInChild(ChildMode::plain, [] {
            ::setenv("TAMBREL_INOTIFY_WATCH_LIMIT", "7", 1);
            return QByteArray::number(CacheSizeIndex().counters().watchLimit) + " "
                + QByteArray::number(CacheSizeIndex({}, 3).counters().watchLimit);
        });
        QCOMPARE(out,
                 QByteArray::number(std::min(7, CacheSizeIndex::fairWatchShare())) + " "
                     + QByteArray::number(std::min(3, CacheSizeIndex::fairWatchShare())));
    }

    // After each step of a sequence of changes the kept sizes equal a fresh full walk,
    // and only changes of a measured folder itself cause a walk from the top. With
    // too few watches, the folders left unwatched are parts, each walked again once
    // its time has come (the clock is moved on before each step for that).
    void followsEveryChange_data()
    {
        QTest::addColumn<int>("watchLimit");
        QTest::newRow("every folder watched") << -1;
        QTest::newRow("six watches") << 6;
        QTest::newRow("no watch") << 0;
    }
    void followsEveryChange()
    {
        QFETCH(int, watchLimit);
        const QString base = sharedFolder("sequence");
        const QByteArray report = runInChild(ChildMode::nobody, [&]() -> QByteArray {
            const QString a = base + "/cache";
            const QString b = base + "/state";
            const QString outside = base + "/outside";
            const QStringList folders{a, b, base + "/missing"};
            QByteArray out;
            for (int i = 0; i < 30; ++i)
                put(a + QStringLiteral("/d%1/e%2/f%3").arg(i % 3).arg(i % 5).arg(i), 100 + i);
            put(a + "/top", 7);
            put(b + "/s/one", 11);
            put(outside + "/big", 100000);
            CacheSizeIndex index({}, watchLimit);
            out += "initial: " + compare(index, folders) + "\n";
            if (watchLimit >= 0 && (index.counters().watches > watchLimit || index.counters().parts == 0))
                out += "watches: " + QByteArray::number(index.counters().watches) + "\n";
            const int walksAfterStart = index.counters().fullWalks;

            struct Step
            {
                const char *name;
                std::function<bool()> change;
                bool walksFromTop = false;
            };
            const std::vector<Step> steps{
                {"create", [&] { return put(a + "/d0/new", 100); }},
                {"grow", [&] { return append(a + "/d0/new", 4900); }},
                {"truncate", [&] { return resize(a + "/d0/new", 10); }},
                {"grow by truncate", [&] { return resize(a + "/d1/e1/f1", 1 << 20); }},
                {"delete", [&] { return QFile::remove(a + "/top"); }},
                {"rename a file across folders", [&] { return rename(a + "/d0/new", a + "/d2/e2/moved"); }},
                {"rename a folder across folders", [&] { return rename(a + "/d0/e0", a + "/d1/e0-moved"); }},
                {"change inside the moved folder", [&] { return append(a + "/d1/e0-moved/f0", 1000); }},
                {"rename a folder into the other tree", [&] { return rename(a + "/d1/e0-moved", b + "/s/arrived"); }},
                {"change inside it there", [&] { return append(b + "/s/arrived/f0", 3); }},
                {"create a folder tree",
                 [&] { return put(a + "/t/u/v/w1", 50) && put(a + "/t/u/w2", 60) && put(a + "/t/x/w3", 70); }},
                {"change deep in the new tree", [&] { return append(a + "/t/u/v/w1", 5); }},
                {"delete the folder tree", [&] { return QDir(a + "/t").removeRecursively(); }},
                {"a hidden file", [&] { return put(a + "/d0/.hidden", 500) && append(a + "/d0/.hidden", 5); }},
                {"a hidden folder", [&] { return put(a + "/.hid/inner", 300); }},
                {"the hidden folder shown", [&] { return rename(a + "/.hid", a + "/shown"); }},
                {"a folder hidden", [&] { return rename(a + "/d2", a + "/.d2"); }},
                {"a link to a file and to a folder",
                 [&] {
                     return symlinkAt(outside + "/big", a + "/link-file") && symlinkAt(outside, a + "/d1/link-dir");
                 }},
                {"a folder replaced by a link",
                 [&] { return QDir(a + "/shown").removeRecursively() && symlinkAt(outside, a + "/shown"); }},
                {"a file replaced by a folder",
                 [&] { return QFile::remove(a + "/d1/e1/f1") && put(a + "/d1/e1/f1/inside", 9); }},
                {"a folder replaced by another of the same name",
                 [&] { return QDir(a + "/d1/e1").removeRecursively() && put(a + "/d1/e1/again", 13); }},
                {"a subtree made unreadable", [&] { return chmodTo(a + "/d1", 0); }},
                {"readable again", [&] { return chmodTo(a + "/d1", 0755); }},
                {"listable but not searchable", [&] { return chmodTo(a + "/d1", 0444); }},
                {"searchable but not listable", [&] { return chmodTo(a + "/d1", 0111); }},
                {"open again", [&] { return chmodTo(a + "/d1", 0755); }},
                {"hard links in two folders",
                 [&] {
                     return put(a + "/d0/linked", 40)
                         && ::link(QFile::encodeName(a + "/d0/linked").constData(),
                                   QFile::encodeName(b + "/s/linked").constData())
                         == 0;
                 }},
                {"a hard-linked file grown through one of its names", [&] { return append(b + "/s/linked", 60); }},
                {"the measured folder renamed away and made again",
                 [&] { return rename(b, base + "/state-old") && put(b + "/fresh", 21); }, true},
                {"a missing measured folder appears", [&] { return put(base + "/missing/m", 8); }, true},
                {"the measured folder deleted", [&] { return QDir(base + "/missing").removeRecursively(); }},
                {"nothing changes", [] { return true; }},
            };
            for (const Step &step : steps) {
                const int walksBefore = index.counters().fullWalks;
                if (!step.change()) {
                    out += QByteArray(step.name) + ": could not make the change\n";
                    continue;
                }
                if (watchLimit >= 0)
                    index.advanceClock(std::chrono::hours(1));
                const QByteArray difference = compare(index, folders);
                const bool walked = index.counters().fullWalks != walksBefore;
                out += QByteArray(step.name) + ": " + difference
                    + (walked && !step.walksFromTop ? "walked from the top" : "") + "\n";
            }
            chmodTo(a + "/d1", 0755);
            out += "walks: " + QByteArray::number(index.counters().fullWalks - walksAfterStart > 0) + "\n";
            return out;
        });
        if (report.isNull())
            QSKIP("cannot drop privileges here");
        // Every line ends in ": " (no difference, no walk from the top).
        for (const QByteArray &line : report.split('\n')) {
            if (line.isEmpty() || line.startsWith("walks:"))
                continue;
            QVERIFY2(line.endsWith(": "), line.constData());
        }
    }

    // An event naming a file brings that one entry up to date: its folder is not
    // listed again, and the sizes stay those of a full walk.
    void fileEventsTouchTheirEntryAlone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("create") << "create";
        QTest::newRow("grow") << "grow";
        QTest::newRow("truncate") << "truncate";
        QTest::newRow("delete") << "delete";
        QTest::newRow("rename in the folder") << "rename";
        QTest::newRow("rename to another folder") << "move";
        QTest::newRow("replace by rename") << "replace";
        QTest::newRow("created and deleted between estimates") << "transient";
    }
    void fileEventsTouchTheirEntryAlone()
    {
        QFETCH(QString, change);
        const QString root = sharedFolder("entries");
        const QStringList folders{root};
        for (int i = 0; i < 20; ++i)
            put(root + QStringLiteral("/f%1").arg(i), 10 + i);
        put(root + "/sub/g", 5);
        put(root + "/sub/h", 6);
        CacheSizeIndex index;
        QCOMPARE(compare(index, folders), QByteArray());
        const int rescans = index.counters().folderRescans;
        bool changed = false;
        if (change == "create")
            changed = put(root + "/new", 100);
        else if (change == "grow")
            changed = append(root + "/f3", 1000);
        else if (change == "truncate")
            changed = resize(root + "/f4", 1);
        else if (change == "delete")
            changed = QFile::remove(root + "/f5");
        else if (change == "rename")
            changed = rename(root + "/f6", root + "/f6-renamed");
        else if (change == "move")
            changed = rename(root + "/f7", root + "/sub/f7");
        else if (change == "replace")
            changed = rename(root + "/f8", root + "/f9");
        else if (change == "transient")
            changed = put(root + "/gone", 70) && QFile::remove(root + "/gone");
        QVERIFY(changed);
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().folderRescans, rescans);
        // And it goes on following them.
        QVERIFY(append(root + "/f1", 3) && put(root + "/sub/late", 9));
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().folderRescans, rescans);
    }

    // The mount table tells of every mount made or removed anywhere: one away from the
    // measured folders lists nothing again, while one at or inside them covers what is
    // below it, as in a full walk. Each is made while a file comes and goes.
    void mountsElsewhereListNothingAgain_data()
    {
        QTest::addColumn<QString>("at"); // below the folder holding the tree (the mount table escapes spaces)
        QTest::addColumn<bool>("concernsTheTree");
        QTest::newRow("beside the tree") << "beside" << false;
        QTest::newRow("a name the tree's name begins") << "the tree-not" << false;
        QTest::newRow("inside the tree") << "the tree/sub/in it" << true;
        QTest::newRow("on the tree's folder") << "the tree" << true;
    }
    void mountsElsewhereListNothingAgain()
    {
        QFETCH(QString, at);
        QFETCH(bool, concernsTheTree);
        const QString base = sharedFolder("mounts");
        const QString root = base + "/the tree";
        const QStringList folders{root};
        put(root + "/f", 10);
        put(root + "/sub/g", 20);
        put(root + "/sub/in it/covered", 30);
        QDir().mkpath(base + "/" + at);
        const QByteArray out = runInChild(ChildMode::ownMounts, [&]() -> QByteArray {
            CacheSizeIndex index;
            QByteArray report = compare(index, folders);
            const auto before = index.counters();
            const QByteArray point = QFile::encodeName(base + "/" + at);
            if (::mount("tambrel-test", point.constData(), "tmpfs", 0, "size=1m") != 0)
                return "no mount";
            put(base + "/" + at + "/on the mount", 40);
            if (!put(root + "/gone", 70) || !QFile::remove(root + "/gone"))
                return "could not make the change";
            report += " | mounted: " + compare(index, folders);
            if (::umount(point.constData()) != 0)
                return "could not unmount";
            report += " | unmounted: " + compare(index, folders);
            const auto after = index.counters();
            if (after.folderRescans != before.folderRescans || after.fullWalks != before.fullWalks)
                report += " | listed again";
            return report;
        });
        if (out.isNull() || out == "no mount")
            QSKIP("no private mount namespace here");
        if (concernsTheTree)
            QVERIFY2(out.startsWith(" | mounted:  | unmounted: "), out.constData());
        else
            QCOMPARE(out, QByteArray(" | mounted:  | unmounted: "));
    }

    // An overflowing event queue (a real one, and the test hook) makes the trees walk
    // in full, with the same result.
    void overflowFallsBackToFullWalk()
    {
        const QString root = sharedFolder("overflow");
        const QStringList folders{root + "/a", root + "/b"};
        put(root + "/a/x/one", 10);
        put(root + "/b/two", 20);
        CacheSizeIndex index;
        QCOMPARE(compare(index, folders), QByteArray());

        // The hook: changes before and after it are all counted, by listing every
        // watched folder again (the watches stay).
        put(root + "/a/x/three", 30);
        index.simulateOverflow();
        put(root + "/b/four", 40);
        const auto walks = index.counters();
        QCOMPARE(compare(index, folders), QByteArray());
        QVERIFY(!index.oldestFigure().isValid());
        QCOMPARE(index.counters().fullWalks, walks.fullWalks);
        QCOMPARE(index.counters().folderRescans, walks.folderRescans + walks.watches);

        // Another overflow at once waits for its turn: the figures kept meanwhile carry
        // the time of the last measurement before it.
        index.simulateOverflow();
        const auto missed = QDateTime::currentDateTimeUtc();
        put(root + "/a/x/lost", 50);
        const auto rescans = index.counters().folderRescans;
        index.sizes(folders);
        QVERIFY(index.counters().folderRescans < rescans + index.counters().watches); // the new events only
        QVERIFY(index.oldestFigure().isValid() && index.oldestFigure() <= missed);
        index.advanceClock(std::chrono::hours(1));
        QCOMPARE(compare(index, folders), QByteArray());
        QVERIFY(!index.oldestFigure().isValid());

        // A real overflow: more events than the kernel queues.
        QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
        const int limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt() : 0;
        if (limit <= 0 || limit > 200000)
            QSKIP("the event queue is too long to overflow here");
        const QByteArray dir = QFile::encodeName(root + "/a/x");
        {
            const UniqueFd dfd(::open(dir.constData(), O_RDONLY | O_DIRECTORY));
            QVERIFY(dfd);
            for (int i = 0; i <= limit / 2 + 10; ++i) {
                const QByteArray name = "n" + QByteArray::number(i);
                const UniqueFd fd(::openat(dfd.get(), name.constData(), O_WRONLY | O_CREAT, 0644)); // create
                QVERIFY(fd);
                QCOMPARE(::write(fd.get(), "z", 1), ssize_t(1)); // modify
            }
        }
        index.advanceClock(std::chrono::hours(1));
        const auto before = index.counters();
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().fullWalks, before.fullWalks);
        QVERIFY(index.counters().folderRescans >= before.folderRescans + before.watches);
        // And it keeps following changes afterwards.
        QVERIFY(QFile::remove(root + "/a/x/n7"));
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().fullWalks, before.fullWalks);
    }

    // With too few watches the index watches what its limit allows and measures the
    // rest as parts: never a walk from the top per measurement, and a part is walked
    // again only once its time has come, showing its last figure (and that figure's
    // time) meanwhile.
    void watchLimitLeavesPartsToTheBudget()
    {
        const QString root = sharedFolder("limit");
        const QStringList folders{root + "/small", root + "/big"};
        put(root + "/small/s", 5);
        put(root + "/small/extra/e", 1);
        for (int i = 0; i < 10; ++i)
            put(root + QStringLiteral("/big/f%1/g").arg(i), 10 + i);
        const QDateTime built = QDateTime::currentDateTimeUtc();
        CacheSizeIndex index({}, 4);
        QCOMPARE(compare(index, folders), QByteArray());
        QVERIFY(!index.oldestFigure().isValid());
        QCOMPARE(index.counters().watches, 4); // small, small/extra, big and one of big/f*
        QCOMPARE(index.counters().parts, 9);
        const auto start = index.counters();
        for (int round = 0; round < 3; ++round) {
            put(root + QStringLiteral("/big/new%1").arg(round), 100); // watched
            put(root + QStringLiteral("/small/new%1").arg(round), 7); // watched
            QCOMPARE(compare(index, folders), QByteArray());
        }
        // In the parts, changes are not seen before their walks.
        for (int i = 0; i < 10; ++i)
            put(root + QStringLiteral("/big/f%1/unseen").arg(i), 1000);
        QCOMPARE(compare(index, folders), QByteArray("big: kept 1445, walk 10445; "));
        QVERIFY(index.oldestFigure().isValid() && index.oldestFigure() >= built.addSecs(-1));
        QVERIFY(index.oldestFigure() <= QDateTime::currentDateTimeUtc());
        QCOMPARE(index.counters().fullWalks, start.fullWalks);
        QCOMPARE(index.counters().partWalks, start.partWalks);

        // Their time comes: every part is walked again, none of them from the top.
        index.advanceClock(std::chrono::hours(1));
        QCOMPARE(compare(index, folders), QByteArray());
        QVERIFY(!index.oldestFigure().isValid());
        QCOMPARE(index.counters().fullWalks, start.fullWalks);
        QCOMPARE(index.counters().partWalks, start.partWalks + 9);

        // A watch that comes free lets a part be watched when its time comes.
        QVERIFY(QDir(root + "/small/extra").removeRecursively());
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().watches, 3);
        index.advanceClock(std::chrono::hours(1));
        QCOMPARE(compare(index, folders), QByteArray());
        QCOMPARE(index.counters().watches, 4);
        QCOMPARE(index.counters().parts, 8);
        QCOMPARE(index.counters().promotions, 1);
        QCOMPARE(index.counters().fullWalks, start.fullWalks);
    }

    // The index holds at most a quarter of the user's watches.
    void watchesStayWithinTheFairShare()
    {
        QFile limitFile("/proc/sys/fs/inotify/max_user_watches");
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int userLimit = limitFile.readAll().trimmed().toInt();
        QCOMPARE(CacheSizeIndex::fairWatchShare(), std::max(1, userLimit / 4));
        QVERIFY(CacheSizeIndex().counters().watchLimit <= CacheSizeIndex::fairWatchShare());
        QCOMPARE(CacheSizeIndex({}, 3).counters().watchLimit, std::min(3, CacheSizeIndex::fairWatchShare()));
    }

    // Folders replaced again and again while estimates run: nothing the index still
    // holds may point at a folder it has let go of (run under the address sanitizer
    // to see a fault), and once the churn stops the sizes are those of a full walk.
    void foldersReplacedDuringEstimates_data()
    {
        QTest::addColumn<int>("watchLimit");
        QTest::newRow("every folder watched") << -1;
        QTest::newRow("parts walked meanwhile") << 8;
    }
    void foldersReplacedDuringEstimates()
    {
        QFETCH(int, watchLimit);
        const QString root = sharedFolder("churn");
        const QStringList folders{root + "/tree"};
        const QString tree = folders.first();
        constexpr int branches = 6;
        auto fill = [&](const QString &branch, int round) {
            return put(branch + "/c/d/e/f" + QString::number(round % 3), 10 + round % 7) && put(branch + "/c/d/g", 5)
                && put(branch + "/c/h", 3);
        };
        for (int i = 0; i < branches; ++i)
            QVERIFY(fill(tree + "/b" + QString::number(i), 0));
        CacheSizeIndex index({}, watchLimit);
        QCOMPARE(compare(index, folders), QByteArray());

        std::atomic_bool done{false};
        std::atomic_int replaced{0};
        std::thread churn([&] {
            for (int round = 1; !done.load(); ++round) {
                const QString branch = tree + "/b" + QString::number(round % branches);
                // Changes deep inside first, so that the inner folders are marked...
                append(branch + "/c/d/e/f0", 1);
                append(branch + "/c/d/g", 1);
                put(tree + "/top" + QString::number(round % 4), round % 50);
                // ...then the branch swapped for a new one and the old one removed.
                const QString old = tree + "/.old" + QString::number(round);
                if (rename(branch, old)) {
                    fill(branch, round);
                    QDir(old).removeRecursively();
                    ++replaced;
                }
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        int estimates = 0;
        while (replaced.load() < 1500 && std::chrono::steady_clock::now() < until) {
            if (watchLimit >= 0)
                index.advanceClock(std::chrono::seconds(30)); // parts are due again
            index.sizes(folders);
            ++estimates;
        }
        done = true;
        churn.join();
        QVERIFY2(replaced.load() > 10 && estimates > 10,
                 (QByteArray::number(replaced.load()) + " replaced, " + QByteArray::number(estimates) + " estimates")
                     .constData());
        index.advanceClock(std::chrono::hours(1));
        QCOMPARE(compare(index, folders), QByteArray());
        index.advanceClock(std::chrono::hours(1));
        QCOMPARE(compare(index, folders), QByteArray());
    }

    // The analyzer's estimate is the one without kept sizes; a clean measures afresh.
    void estimateMatchesAndCleanMeasuresAgain()
    {
        const QString home = QDir::homePath();
        put(home + "/.cache/a/b", 1000);
        put(home + "/.cache/c", 10);
        put(home + "/.local/state/x", 300);
        put(home + "/.npm/_cacache/y", 300);
        CacheAnalyzer kept;
        CacheAnalyzer plain;
        plain.incremental = false;
        auto same = [&] {
            CacheEstimate k = kept.estimate();
            CacheEstimate p = plain.estimate();
            k.scannedAt = p.scannedAt;
            return k == p;
        };
        QVERIFY(same());
        QVERIFY(kept.sizeIndex());
        put(home + "/.gradle/caches/z", 5000);
        append(home + "/.cache/a/b", 1);
        QVERIFY(same());
        const int walks = kept.sizeIndex()->counters().fullWalks;
        const auto cleaned = kept.clean();
        QVERIFY(cleaned.has_value());
        QVERIFY(cleaned->failures.isEmpty());
        QVERIFY(same());
        QVERIFY(kept.sizeIndex()->counters().fullWalks >= walks + 4); // every present folder again
    }
};

TAMBREL_TEST_MAIN(TestCacheIncremental, QCoreApplication)
#include "tst_cacheincremental.moc"
