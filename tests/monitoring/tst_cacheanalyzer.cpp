/*
 * Tests CacheAnalyzer on real files in the test home and in a temporary folder outside it. put and
 * link plant files and symbolic links, and describe flattens a clean result into one comparable
 * line. init clears the five default folders and the outside folder before each test. Tests that
 * need an unprivileged user, private mounts or a lower open-file limit run their body through
 * runInChild, read back a byte string and skip when it comes back null. The checks cover what an
 * estimate counts (visible regular files only, never through links, unreadable folders or mount
 * points), which folders clean will touch, what it reports, and the shared stop flag.
 */
#include "monitoring/CacheAnalyzer.h"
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
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Makes the parent folders, then writes exactly size bytes, truncating any earlier content.
void put(const QString &path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(size, 'x'));
}

// Makes a symbolic link at `at` pointing to target; the target need not exist, which the
// dangling-link case relies on.
void link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0);
}

// Gives "bytes, items; " followed by each failure as "path (message)", joined with "; ", so a
// whole clean result compares as one string.
QString describe(const CacheCleanResult &r)
{
    QStringList failures;
    for (const auto &f : r.failures)
        failures << f.path + " (" + f.message + ")";
    return QStringLiteral("%1 bytes, %2 items; %3")
        .arg(r.removedBytes)
        .arg(r.removedItemCount)
        .arg(failures.join("; "));
}

} // namespace

class TestCacheAnalyzer : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    // Made once for the whole class; init only empties it.
    QTemporaryDir m_outside; // a folder outside the home

private slots:
    // Runs before every test.
    void init()
    {
        m_home = QDir::homePath();
        for (const QString &name : QStringList{".cache", ".local/state", ".gradle", ".m2", ".npm"}) {
            const QString path = m_home + "/" + name;
            // Tests plant links named .gradle and .cache that point outside the home; removing the
            // link leaves the target's contents in place.
            if (QFileInfo(path).isSymLink())
                QFile::remove(path); // never through the link
            else
                QDir(path).removeRecursively();
        }
        // Removing and remaking the folder empties it while the QTemporaryDir path stays valid.
        QDir(m_outside.path()).removeRecursively();
        QDir().mkpath(m_outside.path());
    }

    void defaultFolders()
    {
        // Five folders are measured, but only three are cleanable; .local/state and .m2/repository
        // are measured only.
        QCOMPARE(CacheAnalyzer::defaultDirectories(),
                 (QStringList{m_home + "/.cache", m_home + "/.local/state", m_home + "/.gradle/caches",
                              m_home + "/.m2/repository", m_home + "/.npm/_cacache"}));
        QCOMPARE(CacheAnalyzer::defaultCleanableDirectories(),
                 (QStringList{m_home + "/.cache", m_home + "/.gradle/caches", m_home + "/.npm/_cacache"}));
    }

    void nothingPresent()
    {
        const CacheEstimate e = CacheAnalyzer().estimate();
        QVERIFY(e.entries.isEmpty());
        QCOMPARE(e.totalBytes, quint64(0));
        QCOMPARE(e.statusText, QString("User-cache estimate"));
        QVERIFY(e.scannedAt.isValid());
        const auto cleaned = CacheAnalyzer().clean();
        QVERIFY(cleaned.has_value());
        // With no folders present, clean still succeeds and returns an all-default result.
        QCOMPARE(*cleaned, CacheCleanResult{});
    }

    // The estimate is the sum of the non-hidden regular files below each folder.
    void estimateCountsVisibleRegularFiles()
    {
        const QString cache = m_home + "/.cache";
        put(cache + "/a.bin", 100);
        put(cache + "/sub/b.bin", 20);
        put(cache + "/sub/deeper/c.bin", 3);
        put(cache + "/.hidden", 1000);
        put(cache + "/.hiddenfolder/d.bin", 1000);
        put(cache + "/sub/.e", 1000);
        put(cache + "/empty.bin", 0);
        put(m_outside.path() + "/outside.bin", 5000);
        link(m_outside.path(), cache + "/link-to-folder");
        link(m_outside.path() + "/outside.bin", cache + "/link-to-file");
        link("/nowhere", cache + "/dangling");
        QVERIFY(::mkfifo(QFile::encodeName(cache + "/pipe").constData(), 0600) == 0);
        // Only a.bin, sub/b.bin and sub/deeper/c.bin count: 100 + 20 + 3. Hidden files, hidden
        // folders, links to files or folders, the dangling link and the pipe add nothing, and the
        // empty file adds 0.
        QCOMPARE(CacheAnalyzer::directorySize(cache), quint64(123));

        // Folders holding only hidden files or only links give no entry; equal sizes keep their order.
        put(m_home + "/.local/state/.only-hidden", 50);
        link(m_outside.path(), m_home + "/.gradle/caches/only-link");
        put(m_home + "/.m2/repository/x/y.jar", 123);
        put(m_home + "/.npm/_cacache/big", 4000);
        const CacheEstimate e = CacheAnalyzer().estimate();
        QCOMPARE(e.totalBytes, quint64(4000 + 123 + 123));
        // Sorted by size, largest first. .cache and .m2/repository both hold 123 and keep the
        // order of the folder list.
        QCOMPARE(e.entries,
                 (QList<CacheEstimate::Entry>{
                     {m_home + "/.npm/_cacache", 4000}, {cache, 123}, {m_home + "/.m2/repository", 123}}));
    }

    void estimateKeepsEightButCountsAll()
    {
        QStringList folders;
        for (int i = 0; i < 10; ++i) {
            folders << m_outside.path() + "/f" + QString::number(i);
            put(folders.last() + "/file", 10 + i);
        }
        // Ten folders holding 10 to 19 bytes. Only the eight largest (19 down to 12) become
        // entries, but all 145 bytes are counted.
        const CacheEstimate e = CacheAnalyzer(folders, {}).estimate();
        QCOMPARE(e.entries.size(), 8);
        QCOMPARE(e.entries.first().bytes, quint64(19));
        QCOMPARE(e.entries.last().bytes, quint64(12));
        QCOMPARE(e.totalBytes, quint64(10 * 10 + 45));
    }

    void unreadableSubfolderIsSkipped()
    {
        const QString root = m_outside.path() + "/tree";
        put(root + "/a", 7);
        put(root + "/locked/b", 1000);
        put(root + "/z/c", 5);
        // Lets other users reach the outside folder, the tree and z. locked gets no permissions at
        // all, so the unprivileged child cannot read it.
        QFile::setPermissions(m_outside.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ExeOther | QFileDevice::ReadOther);
        for (const QString &p : {root, root + "/z"})
            QFile::setPermissions(p,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile::setPermissions(root + "/locked", {});
        const QByteArray size =
            runInChild(ChildMode::nobody, [&] { return QByteArray::number(CacheAnalyzer::directorySize(root)); });
        // Gives the owner its rights back so that init can remove the tree.
        QFile::setPermissions(root + "/locked",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (size.isNull())
            QSKIP("cannot drop privileges here");
        QCOMPARE(size, QByteArray("12"));
    }

    void cleanRemovesContentsSafely()
    {
        const QString cache = m_home + "/.cache";
        put(cache + "/.hidden-top", 11); // removed and counted
        put(cache + "/file", 100); // removed and counted
        put(cache + "/sub/inner", 20); // counted
        put(cache + "/sub/.hidden-inner", 1000); // removed, not counted
        put(m_outside.path() + "/precious/keep.txt", 9); // reached only through a link
        link(m_outside.path() + "/precious", cache + "/link-to-outside");
        link(m_outside.path() + "/precious", cache + "/sub/nested-link");
        put(m_home + "/.local/state/log", 33); // measured, never cleaned
        put(m_home + "/.m2/repository/a.jar", 44); // measured, never cleaned
        put(m_home + "/.gradle/caches/modules/x.bin", 5);
        // .npm/_cacache does not exist: no failure

        const auto result = CacheAnalyzer().clean();
        QVERIFY(result.has_value());
        QVERIFY2(result->failures.isEmpty(), qPrintable(describe(*result)));
        // Items are the top-level entries removed: .hidden-top, file, sub and link-to-outside in
        // .cache, plus modules in .gradle/caches. Bytes count .hidden-top but not sub's hidden
        // file: 11 + 100 + 20 + 5.
        QCOMPARE(result->removedItemCount, qint64(5));
        QCOMPARE(result->removedBytes, quint64(11 + 100 + 20 + 5));
        QVERIFY(QDir(cache).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        QVERIFY(QFileInfo(cache).isDir());
        QVERIFY(QFileInfo(m_home + "/.gradle/caches").isDir());
        // The links were removed, never followed, so their target is untouched.
        QCOMPARE(QFileInfo(m_outside.path() + "/precious/keep.txt").size(), 9);
        QVERIFY(QFileInfo::exists(m_home + "/.local/state/log"));
        QVERIFY(QFileInfo::exists(m_home + "/.m2/repository/a.jar"));
    }

    void cleanRefusesUnsafeFolders()
    {
        put(m_outside.path() + "/elsewhere/keep", 1);
        put(m_outside.path() + "/target/keep", 2);
        put(m_home + "/.cache/keep", 3);
        link(m_outside.path() + "/target", m_home + "/.gradle"); // a link on the way down
        // All four are refused in order: a folder outside the home, the home itself, a path whose
        // ".." steps climb out of the home, and a folder reached through the .gradle link.
        const QStringList cleanable{m_outside.path() + "/elsewhere", m_home, m_home + "/.cache/../.cache/../../x",
                                    m_home + "/.gradle/caches"};
        // The third argument is the home that every cleanable folder must lie under.
        const auto r = CacheAnalyzer({}, cleanable, m_home).clean();
        QVERIFY(r.has_value());
        QCOMPARE(r->removedItemCount, qint64(0));
        QCOMPARE(r->failures.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(r->failures[i].path, cleanable[i]);
        QVERIFY(QFileInfo::exists(m_outside.path() + "/elsewhere/keep"));
        QVERIFY(QFileInfo::exists(m_outside.path() + "/target/keep"));
        QVERIFY(QFileInfo::exists(m_home + "/.cache/keep"));

        // A home of "/" never allows a clean.
        const auto root = CacheAnalyzer({}, {m_home + "/.cache"}, "/").clean();
        QCOMPARE(root->failures.size(), 1);
        QVERIFY(QFileInfo::exists(m_home + "/.cache/keep"));

        // The cleanable folder itself a link to a folder outside: refused, the target stays.
        QDir(m_home + "/.cache").removeRecursively();
        link(m_outside.path() + "/target", m_home + "/.cache");
        const auto linked = CacheAnalyzer().clean();
        // .cache is now a link itself, and the .gradle link from above is still in place.
        // .npm/_cacache is absent and gives no failure.
        QCOMPARE(linked->failures.size(), 2); // .cache and, still, .gradle
        QCOMPARE(linked->failures[0].path, m_home + "/.cache");
        QVERIFY(QFileInfo::exists(m_outside.path() + "/target/keep"));
    }

    void itemThatCannotBeRemoved()
    {
        // Run as an unprivileged user: the folder "stuck" holds a file in a folder that user cannot change.
        const QString home = m_outside.path() + "/home";
        const QString cache = home + "/.cache";
        put(cache + "/a", 1);
        put(cache + "/stuck/inner/file", 2);
        put(cache + "/z", 4);
        const QByteArray nativeHome = QFile::encodeName(home);
        for (const QString &p : {m_outside.path(), home})
            QFile::setPermissions(p,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // As root, the entries the child must remove change owner, while stuck/inner stays root's
        // and only its owner can write it.
        if (::geteuid() == 0) {
            for (const QString &p : {cache, cache + "/a", cache + "/z", cache + "/stuck"})
                QVERIFY(::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0);
            QFile::setPermissions(cache + "/stuck/inner",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
        } else {
            // Without root, stuck/inner loses its own write permission, so its file cannot be
            // removed.
            QFile::setPermissions(cache + "/stuck/inner", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const QByteArray out = runInChild(ChildMode::nobody, [&] {
            const auto r = CacheAnalyzer({}, {cache}, home).clean();
            return describe(*r).toUtf8();
        });
        // Gives the owner write permission again so that init can remove the tree.
        QFile::setPermissions(cache + "/stuck/inner",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (out.isNull())
            QSKIP("cannot drop privileges here");
        // a and z are removed (1 + 4 bytes, two items). stuck is one failure with the system's
        // error text, and its file stays.
        QCOMPARE(QString::fromUtf8(out), QString("5 bytes, 2 items; %1/stuck (Permission denied)").arg(cache));
        QVERIFY(QFileInfo::exists(cache + "/stuck/inner/file"));
    }

    void cleanStaysOnOneFileSystem()
    {
        const QString cache = m_home + "/.cache";
        put(cache + "/plain", 8);
        QDir().mkpath(cache + "/mounted");
        // The child gets its own mount namespace, so the tmpfs stays out of the parent's view; "no
        // mount" tells the parent to skip.
        const QByteArray out = runInChild(ChildMode::ownMounts, [&]() -> QByteArray {
            if (::mount("tambrel-test", QFile::encodeName(cache + "/mounted").constData(), "tmpfs", 0, "size=1m") != 0)
                return "no mount";
            put(cache + "/mounted/on-other-fs", 16);
            const auto r = CacheAnalyzer().clean();
            const bool survived = QFileInfo::exists(cache + "/mounted/on-other-fs");
            return (describe(*r) + (survived ? " | survived" : " | lost")).toUtf8();
        });
        if (out.isNull() || out == "no mount")
            QSKIP("no private mount namespace here");
        // Only plain is removed. The mount point is a failure with the cross-device error, and the
        // file on the tmpfs survives.
        QCOMPARE(QString::fromUtf8(out),
                 QString("8 bytes, 1 items; %1/mounted (Invalid cross-device link) | survived").arg(cache));
    }

    // A mount point below a measured or cleanable folder is never entered, whatever
    // its device: a bind mount of a folder on the same disk shares the device number.
    void mountPointsAreNeverEntered_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("bind mount, same disk") << "bind";
        QTest::newRow("another file system") << "tmpfs";
    }
    void mountPointsAreNeverEntered()
    {
        QFETCH(QString, kind);
        const QString cache = m_home + "/.cache";
        const QString source = m_home + "/elsewhere"; // on the disk of the cache
        put(cache + "/plain", 8);
        put(cache + "/sub/inner", 4);
        QDir().mkpath(cache + "/top-mount");
        QDir().mkpath(cache + "/sub/deep-mount");
        QDir().mkpath(source + "/a");
        QDir().mkpath(source + "/b");
        put(cache + "/top-mount/hidden-by-the-mount", 7);
        // Before the mounts, the estimate sees plain 8, sub/inner 4 and the file in top-mount 7,
        // which makes 19.
        const QByteArray out = runInChild(ChildMode::ownMounts, [&]() -> QByteArray {
            // Measured before the mounts are made, then kept by the index.
            CacheAnalyzer incremental({cache}, {cache}, m_home);
            QByteArray report = "before " + QByteArray::number(incremental.estimate().totalBytes) + " | ";
            const QList<QPair<QString, QString>> mounts{{source + "/a", cache + "/top-mount"},
                                                        {source + "/b", cache + "/sub/deep-mount"}};
            for (const auto &[from, at] : mounts) {
                const int r = kind == "bind"
                    ? ::mount(QFile::encodeName(from).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND,
                              nullptr)
                    : ::mount("tambrel-test", QFile::encodeName(at).constData(), "tmpfs", 0, "size=1m");
                if (r != 0)
                    return "no mount";
            }
            put(cache + "/top-mount/kept", 1000);
            put(cache + "/sub/deep-mount/kept-too", 2000);
            CacheAnalyzer plain({cache}, {cache}, m_home);
            // Turns off the index, so this analyzer walks the tree afresh.
            plain.incremental = false;
            // The indexed, fresh and static measures all give 12 after mounting: the mount points
            // are skipped, and with them the hidden file and the files placed on the mounts.
            report += "estimates " + QByteArray::number(incremental.estimate().totalBytes) + " "
                + QByteArray::number(plain.estimate().totalBytes) + " "
                + QByteArray::number(CacheAnalyzer::directorySize(cache));
            put(cache + "/top-mount/more", 500); // a change inside a mount
            put(cache + "/sub/more", 1); // and one beside it
            // A file added inside a mount is not seen; the one beside it adds 1, which makes 13.
            report += " then " + QByteArray::number(incremental.estimate().totalBytes);
            const auto r = incremental.clean();
            QStringList failures;
            for (const auto &f : r->failures)
                failures << QString(f.path).remove(cache) + " (" + f.message + ")";
            failures.sort();
            report += QStringLiteral(" | removed %1 bytes, %2 items; %3")
                          .arg(r->removedBytes)
                          .arg(r->removedItemCount)
                          .arg(failures.join("; "))
                          .toUtf8();
            for (const char *kept : {"/top-mount/kept", "/top-mount/more", "/sub/deep-mount/kept-too"})
                report += QFileInfo::exists(cache + kept) ? " | kept" : " | LOST";
            report += " | after " + QByteArray::number(incremental.estimate().totalBytes);
            return report;
        });
        if (out.isNull() || out == "no mount")
            QSKIP("no private mount namespace here");
        // Clean removes only plain. sub and top-mount each fail with the cross-device error, the
        // mounted files stay, and the estimate afterwards reads 0.
        QCOMPARE(QString::fromUtf8(out),
                 QString("before 19 | estimates 12 12 12 then 13 | removed 8 bytes, 1 items; "
                         "/sub (Invalid cross-device link); /top-mount (Invalid cross-device link)"
                         " | kept | kept | kept | after 0"));
    }

    // A walk keeps a bounded number of folders open, so a tree far deeper than the
    // open-file limit (and whose paths are longer than one call takes) is measured,
    // followed and cleaned in full: watched, walked as a part, or walked afresh.
    void deepTreeUnderTheOpenFileLimit()
    {
        // Builds a chain of 2000 nested "dd" folders, each holding a one-byte file "f", so the
        // tree holds 2000 bytes.
        constexpr int depth = 2000;
        const QString cache = m_home + "/.cache";
        QVERIFY(QDir().mkpath(cache));
        // Goes down the chain and makes or grows the file "f" at `level` by `bytes`.
        const auto grow = [&](int level, qsizetype bytes) {
            // Opens each level relative to the folder above, so every call takes one short name
            // whatever the depth.
            UniqueFd fd(::open(QFile::encodeName(cache).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int at = 0; at < level && fd; ++at)
                fd = UniqueFd(::openat(fd.get(), "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const UniqueFd file(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            return file && ::write(file.get(), QByteArray(bytes, 'x').constData(), bytes) == bytes;
        };
        {
            UniqueFd fd(::open(QFile::encodeName(cache).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int level = 0; level < depth && fd; ++level) {
                const UniqueFd file(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                QVERIFY(file && ::write(file.get(), "x", 1) == 1);
                QVERIFY(::mkdirat(fd.get(), "dd", 0700) == 0);
                fd = UniqueFd(::openat(fd.get(), "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
            QVERIFY(fd);
        }
        const QByteArray out = runInChild(ChildMode::plain, [&]() -> QByteArray {
            // 1024 open files, well below the depth of 2000 folders.
            const rlimit limit{1024, 1024};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return "no limit";
            CacheAnalyzer incremental({cache}, {cache}, m_home);
            CacheAnalyzer parts({cache}, {cache}, m_home);
            // With a watch limit of 0, this analyzer measures without watched folders; plain below
            // walks afresh.
            parts.watchLimit = 0;
            CacheAnalyzer plain({cache}, {cache}, m_home);
            plain.incremental = false;
            QByteArray report = "estimates " + QByteArray::number(incremental.estimate().totalBytes) + " "
                + QByteArray::number(parts.estimate().totalBytes) + " "
                + QByteArray::number(plain.estimate().totalBytes) + " "
                + QByteArray::number(CacheAnalyzer::directorySize(cache));
            // Adds 10 bytes at the deepest level and 5 at level 1000, so the indexed estimate must
            // read 2015.
            if (!grow(depth - 1, 10) || !grow(depth - 1000, 5))
                return "could not change the tree";
            report += " | then " + QByteArray::number(incremental.estimate().totalBytes);
            const auto r = incremental.clean();
            report += " | removed " + QByteArray::number(r->removedBytes) + " bytes, "
                + QByteArray::number(r->removedItemCount) + " items, " + QByteArray::number(r->failures.size())
                + " failures";
            for (const auto &f : r->failures)
                report += "; " + f.message.toUtf8();
            report +=
                QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ? " | empty" : " | left";
            return report;
        });
        QVERIFY(!out.isNull());
        // The two items are the top-level f and dd; the whole chain goes with dd, and nothing
        // fails.
        QCOMPARE(QString::fromUtf8(out),
                 QString("estimates 2000 2000 2000 2000 | then 2015 | removed 2015 bytes, "
                         "2 items, 0 failures | empty"));
    }

    void stopFlagEndsTheWalk()
    {
        put(m_home + "/.cache/a", 5);
        // Shared, so the caller can flip the flag while the analyzer holds it; set before any
        // call, it stops every walk at once.
        auto stop = std::make_shared<std::atomic_bool>(true);
        CacheAnalyzer analyzer(CacheAnalyzer::defaultDirectories(), CacheAnalyzer::defaultCleanableDirectories(),
                               m_home, stop);
        // Both calls end before doing any work: the estimate reads 0, clean removes nothing and
        // the file stays. Once the flag is cleared, the same analyzer sees the 5 bytes.
        QCOMPARE(analyzer.estimate().totalBytes, quint64(0));
        QCOMPARE(analyzer.clean()->removedItemCount, qint64(0));
        QVERIFY(QFileInfo::exists(m_home + "/.cache/a"));
        stop->store(false);
        QCOMPARE(analyzer.estimate().totalBytes, quint64(5));
    }
};

TAMBREL_TEST_MAIN(TestCacheAnalyzer, QCoreApplication)
#include "tst_cacheanalyzer.moc"
