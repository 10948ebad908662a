/*
 * Checks how a folder picked by the user becomes a grant stored in Settings, and how that grant is
 * later resolved to a sessions folder that holds JSONL logs. grantCodexLogFolder checks the pick
 * and writes the grant under CodexLogAccess::bookmarkKey(). resolveBookmarkedAccess turns the
 * stored bytes back into a scope path and a sessions path. A CodexQuotaReader built without its
 * own root reads through that grant, and otherwise falls back to the default root it was given.
 * The Settings singleton is the shared state, so init clears the key before every slot, and each
 * test builds its folders under a QTemporaryDir.
 */
#include "monitoring/codex/CodexLogAccess.h"
#include "monitoring/codex/CodexQuotaReader.h"
#include "system/FolderGrant.h"
#include "system/Settings.h"
#include "system/UserHome.h"
#include "system/WallClock.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// One complete JSONL record, line feed included, whose primary used_percent is 25. Any read that
// goes through a grant of a folder holding it is expected to report 25.0.
const QByteArray logLine =
    "{\"timestamp\":\"2025-06-01T10:00:00.000Z\",\"payload\":{\"rate_limits\":{\"primary\":{\"used_percent\":25}}}}\n";

// Parent folders are made first, so callers can name a file deep inside a tree that does not exist
// yet. QVERIFY returns only from this helper, so a failed open ends the helper and not the calling
// test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The raw bytes under the grant key. Tests compare them before and after a step to prove that the
// step rewrote, kept or removed the stored grant.
QByteArray storedGrant()
{
    return Settings::instance().dataValue(CodexLogAccess::bookmarkKey());
}

} // namespace

class TestCodexLogAccess : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init before every test slot. Removing the key means each slot starts with no
    // grant, whatever an earlier slot stored.
    void init() { Settings::instance().remove(CodexLogAccess::bookmarkKey()); }

    void defaultRootIsTheRealHome()
    {
        // The expected root is built from UserHome::realHomePath, not from QDir::homePath, so it
        // follows the account's home rather than the HOME variable.
        QCOMPARE(CodexLogAccess::defaultCodexRoot(),
                 QDir::cleanPath(UserHome::realHomePath() + QStringLiteral("/.codex")));
        // The comparison with HOME is made only when getpwuid finds an entry for the running uid;
        // otherwise getpwuid returns null.
        if (getpwuid(getuid()))
            QVERIFY(!CodexLogAccess::defaultCodexRoot().startsWith(QDir::homePath())); // HOME points into the test home
    }

    // Each row lists the entries to make, the folder the user picks, and the sessions folder
    // resolveSessionsURL must return. A .codex/sessions below the pick is taken before a plain
    // sessions below it. A picked .codex gets /sessions added even when that folder is absent. A
    // pick already named sessions is kept, even with more below it. A sessions entry below the
    // pick counts even when it is a file. With nothing below, the pick itself comes back.
    void sessionsFolder_data()
    {
        QTest::addColumn<QStringList>("make"); // folders (trailing "/") and files below the temporary folder
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home with .codex/sessions") << QStringList{"home/.codex/sessions/", "home/sessions/"} << "home"
                                                   << "home/.codex/sessions";
        QTest::newRow(".codex without sessions") << QStringList{"x/.codex/"} << "x/.codex"
                                                 << "x/.codex/sessions";
        QTest::newRow("sessions by name") << QStringList{"y/sessions/.codex/sessions/"} << "y/sessions"
                                          << "y/sessions";
        QTest::newRow("a sessions subfolder") << QStringList{"z/sessions/"} << "z"
                                              << "z/sessions";
        QTest::newRow("a file named sessions counts") << QStringList{"f/sessions"} << "f"
                                                      << "f/sessions";
        QTest::newRow("Sessions in capitals") << QStringList{"Sessions/"} << "Sessions"
                                              << "Sessions";
        QTest::newRow("nothing below") << QStringList{"plain/"} << "plain"
                                       << "plain";
    }
    void sessionsFolder()
    {
        QFETCH(QStringList, make);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // A trailing slash marks a folder made with mkpath. Anything else becomes a one-byte file,
        // which is how the row with a file named sessions is built.
        for (const QString &m : make) {
            if (m.endsWith(QLatin1Char('/')))
                QDir().mkpath(dir.filePath(m));
            else
                writeFile(dir.filePath(m), "x");
        }
        // Both sides are built with dir.filePath, so the compare does not depend on where the
        // temporary folder lives.
        QCOMPARE(CodexLogAccess::resolveSessionsURL(dir.filePath(chosen)), dir.filePath(expected));
    }

    void containsLogs()
    {
        QTemporaryDir dir;
        const QString s = dir.filePath(QStringLiteral("sessions"));
        // A missing folder gives false, not an error.
        QVERIFY(!CodexLogAccess::containsJSONLFiles(s)); // missing
        writeFile(s + QStringLiteral("/.hidden.jsonl"), logLine);
        writeFile(s + QStringLiteral("/UPPER.JSONL"), logLine);
        writeFile(s + QStringLiteral("/.old/a.jsonl"), logLine);
        // A hidden file, an extension in capitals and a log under a hidden folder are all passed
        // over, so the folder still counts as holding no logs.
        QVERIFY(!CodexLogAccess::containsJSONLFiles(s));
        // An empty file is enough, because only the name is judged, not the content.
        writeFile(s + QStringLiteral("/2025/06/01/a.jsonl"), "");
        QVERIFY(CodexLogAccess::containsJSONLFiles(s));

        // The log found last time is looked at first; what changed since is seen.
        QVERIFY(QFile::remove(s + QStringLiteral("/2025/06/01/a.jsonl")));
        // The log found on the previous call is gone, and the answer follows at once instead of
        // repeating the earlier true.
        QVERIFY(!CodexLogAccess::containsJSONLFiles(s));
        writeFile(s + QStringLiteral("/2025/06/02/b.jsonl"), "");
        QVERIFY(CodexLogAccess::containsJSONLFiles(s));
        // A folder on the way that became a link is not followed.
        QVERIFY(QDir(s + QStringLiteral("/2025")).rename(QStringLiteral("06"), QStringLiteral("../../elsewhere")));
        // The rename to ../../elsewhere moves the day folder out of the sessions tree into the
        // temporary folder. This line then puts a symbolic link back at its old path.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), s + QStringLiteral("/2025/06")));
        // The log is still reachable through the link. So the false that follows comes from not
        // walking through the link, not from a missing file.
        QVERIFY(QFileInfo::exists(s + QStringLiteral("/2025/06/02/b.jsonl")));
        QVERIFY(!CodexLogAccess::containsJSONLFiles(s));
        // A name that is now a folder still counts, as the walk counts it.
        QDir().mkpath(s + QStringLiteral("/2025/07/c.jsonl"));
        // mkpath made a folder named c.jsonl, and that folder counts as a log by its name alone.
        QVERIFY(CodexLogAccess::containsJSONLFiles(s));
        // A trailing slash on the path gives the same answer.
        QVERIFY(CodexLogAccess::containsJSONLFiles(s + QStringLiteral("/")));
    }

    void grantWithoutLogsFails()
    {
        QTemporaryDir dir;
        const QString codex = dir.filePath(QStringLiteral(".codex"));
        QDir().mkpath(codex);
        // A fixed instant with ManualWallClock lets the test compare the failure snapshot's
        // freshness exactly; the snapshot is expected to carry this clock's time.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
        const ManualWallClock clock(now);
        // The .codex folder is empty, so the derived sessions folder does not exist and no log can
        // be found.
        const auto result = grantCodexLogFolder(codex);
        QVERIFY(!result);
        const CodexQuotaSnapshot &s = result.error();
        QCOMPARE(s.sourceDescription, QStringLiteral("Codex log authorization failed"));
        QCOMPARE(s.freshness, std::optional(now));
        // The message names the sessions folder derived from the pick, not the pick itself.
        QCOMPARE(s.individualLimitDescription,
                 QStringLiteral("No Codex JSONL logs found in ") + codex
                     + QStringLiteral("/sessions. Select ~/.codex or ~/.codex/sessions."));
        QCOMPARE(s.creditsDescription, QStringLiteral("Not reported"));
        QCOMPARE(s.extraQuotaDescription, QStringLiteral("Not reported"));
        QVERIFY(!s.usedPercent && !s.planType && !s.limitID && !s.resetsAt);
        // A failed grant stores nothing under the key.
        QVERIFY(!Settings::instance().contains(CodexLogAccess::bookmarkKey()));
        // The same message shape holds for any path, checked here without any folder.
        QCOMPARE(CodexLogAccessError::noCodexJSONLLogs(QStringLiteral("/a")).localizedDescription(),
                 QStringLiteral("No Codex JSONL logs found in /a. Select ~/.codex or ~/.codex/sessions."));
    }

    // Every state change of the stored grant, on real folders.
    void grantLifeCycle()
    {
        QTemporaryDir dir;
        // The canonical path is used so that the grant's resolved path, which has links resolved,
        // compares equal to home even when the temporary folder is reached through a link.
        const QString home = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/home");
        const QString log = home + QStringLiteral("/.codex/sessions/2025/06/01/rollout-a.jsonl");
        writeFile(log, logLine);
        // This default root is never created. A read that falls back to it shows up as its
        // sessions path in the snapshot.
        const QString defaultRoot = dir.filePath(QStringLiteral("elsewhere/.codex"));
        // The reader has no root of its own, so it reads through the stored grant and falls back
        // to defaultRoot.
        CodexQuotaReader reader(std::nullopt, defaultRoot);

        // absent → stored: the grant holds the chosen folder, not the sessions folder.
        const auto granted = grantCodexLogFolder(home);
        QVERIFY(granted);
        QCOMPARE(storedGrant(), *granted);
        // The grant records the folder that was picked (home); the sessions folder below it is
        // found at resolve time.
        QCOMPARE(FolderGrant::resolve(*granted)->path, home);
        const auto access = CodexLogAccess::resolveBookmarkedAccess();
        QVERIFY(access);
        QCOMPARE(*access, (CodexLogAccess{home, home + QStringLiteral("/.codex/sessions"), true}));
        // The reader was made before the grant was stored, yet it picks the grant up on its first
        // read.
        QCOMPARE(reader.readQuota().usedPercent, std::optional(25.0));

        // stored, resolved, not stale, logs present → unchanged.
        const QByteArray before = storedGrant();
        QVERIFY(CodexLogAccess::resolveBookmarkedAccess());
        QCOMPARE(storedGrant(), before);

        // stored but unresolvable → kept, and the default folder is read.
        Settings::instance().setValue(CodexLogAccess::bookmarkKey(), QByteArray("not a grant"));
        // These bytes are not a grant at all. Resolving fails, but the key is kept, so one failed
        // read does not throw an unreadable grant away.
        QVERIFY(!CodexLogAccess::resolveBookmarkedAccess());
        QCOMPARE(storedGrant(), QByteArray("not a grant"));
        // On fallback, individualLimitDescription carries the default sessions folder that was
        // read.
        QCOMPARE(reader.readQuota().individualLimitDescription,
                 QDir::cleanPath(defaultRoot + QStringLiteral("/sessions")));

        // stale (the stored path now runs through a link) → rewritten with the folder's own path.
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(home, link));
        // This grant is written by hand, and its path runs through the link. Resolving it gives
        // the link's target as scope and stores a new grant with that path, so stale is false
        // afterwards.
        Settings::instance().setValue(CodexLogAccess::bookmarkKey(),
                                      QByteArray("{\"version\":1,\"path\":\"") + QFile::encodeName(link) + "\"}");
        const auto renewed = CodexLogAccess::resolveBookmarkedAccess();
        QVERIFY(renewed);
        QCOMPARE(renewed->scopeURL, std::optional(home));
        QCOMPARE(FolderGrant::resolve(storedGrant())->path, home);
        QVERIFY(!FolderGrant::resolve(storedGrant())->stale);

        // the user grants another folder with logs → replaced.
        const QString other = dir.filePath(QStringLiteral("other/sessions"));
        writeFile(other + QStringLiteral("/b.jsonl"), logLine);
        // Granting another folder with logs replaces the earlier grant. The pick is itself a
        // sessions folder here, so it resolves to itself.
        QVERIFY(grantCodexLogFolder(other));
        QCOMPARE(CodexLogAccess::resolveBookmarkedAccess()->sessionsURL, other);

        // a grant that cannot be stored → failure snapshot, the earlier grant unchanged.
        const QByteArray kept = storedGrant();
        // This part is skipped when running as root, because root's writes pass the permission
        // bits and the store would not fail.
        if (geteuid() != 0) {
            const QString settingsFolder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Ostrivan");
            // The settings folder is made read-only so that storing the new grant fails.
            // Permissions are restored before any check, so a failed QVERIFY cannot leave the
            // folder unwritable for later slots.
            QFile::setPermissions(settingsFolder, QFile::ReadOwner | QFile::ExeOwner);
            const auto failed = grantCodexLogFolder(home);
            QFile::setPermissions(settingsFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(!failed);
            QCOMPARE(failed.error().sourceDescription, QStringLiteral("Codex log authorization failed"));
            QCOMPARE(storedGrant(), kept);
        }

        // stored, its sessions folder has no logs any more → removed, the default folder is read.
        QVERIFY(QFile::remove(other + QStringLiteral("/b.jsonl")));
        // Removing the only log empties the granted sessions folder. This read removes the grant
        // and reads the default root instead.
        const CodexQuotaSnapshot after = reader.readQuota();
        QVERIFY(!Settings::instance().contains(CodexLogAccess::bookmarkKey()));
        QCOMPARE(after.sourceDescription, QStringLiteral("No Codex JSONL files found"));
        QCOMPARE(after.individualLimitDescription, QDir::cleanPath(defaultRoot + QStringLiteral("/sessions")));

        // A reader with a root reads it and leaves the grant alone.
        QVERIFY(grantCodexLogFolder(home));
        // A reader given its own root reads that folder and leaves the stored grant alone, even
        // though the granted folder has just lost its log.
        const QByteArray stored = storedGrant();
        QVERIFY(QFile::remove(log));
        QCOMPARE(CodexQuotaReader(other).readQuota().sourceDescription, QStringLiteral("No Codex JSONL files found"));
        QCOMPARE(storedGrant(), stored);
    }

    // A reader keeps its grant's answer between refreshes; it reads afresh when the
    // settings file is written by someone else, when another folder takes the granted
    // path, and when the granted folder lists no log any more.
    void keptGrantFollowsChanges()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString first = root + QStringLiteral("/first/sessions");
        const QString second = root + QStringLiteral("/second/sessions");
        writeFile(first + QStringLiteral("/2025/06/01/a.jsonl"), logLine);
        // replace changes every "25" in the line, the one in the timestamp's year included. Only
        // used_percent is checked, and it becomes 50.
        QByteArray fifty = logLine;
        fifty.replace("25", "50");
        writeFile(second + QStringLiteral("/2025/06/01/b.jsonl"), fifty);
        CodexQuotaReader reader(std::nullopt, root + QStringLiteral("/elsewhere/.codex"));
        QVERIFY(grantCodexLogFolder(first));
        QCOMPARE(reader.readQuota().usedPercent, std::optional(25.0));
        // A second read with nothing changed gives the same answer from the kept grant.
        QCOMPARE(reader.readQuota().usedPercent, std::optional(25.0));

        // Another process grants the second folder.
        {
            // A separate QSettings on the same file stands for another process. Leaving the scope
            // destroys it, which writes the file.
            QSettings file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Ostrivan/Tambrel.conf"),
                           QSettings::IniFormat);
            file.setValue(CodexLogAccess::bookmarkKey(), *FolderGrant::create(second));
        }
        // The reader sees that the settings file was written by someone else and reads the new
        // grant, hence 50.
        QCOMPARE(reader.readQuota().usedPercent, std::optional(50.0));

        // Another folder at the granted path.
        const QString away = root + QStringLiteral("/away");
        // The granted folder moves away, and a new folder with a record of 25 is made at the same
        // path. The reader follows the path, not the moved folder that would still report 50.
        QVERIFY(QDir().rename(second, away));
        writeFile(second + QStringLiteral("/2025/06/02/c.jsonl"), logLine);
        QCOMPARE(reader.readQuota().usedPercent, std::optional(25.0));

        // No log left: the grant goes, the default folder is read.
        QVERIFY(QFile::remove(second + QStringLiteral("/2025/06/02/c.jsonl")));
        // The new folder's only log is gone, so the grant is removed and the reader falls back to
        // the missing default folder.
        QCOMPARE(reader.readQuota().sourceDescription, QStringLiteral("No Codex JSONL files found"));
        QVERIFY(!Settings::instance().contains(CodexLogAccess::bookmarkKey()));
    }

    // A granted folder that is away for a while (an unmounted disk, a rename)
    // keeps its grant; the default folder is read meanwhile, and the logs are
    // read again once the folder is back.
    void grantOfAMissingFolderIsKept_data()
    {
        // Each row is a suffix added to home. An empty suffix grants home itself; the others grant
        // .codex or its sessions folder.
        QTest::addColumn<QString>("granted"); // below the home folder
        QTest::newRow("the home folder") << "";
        QTest::newRow(".codex") << "/.codex";
        QTest::newRow("sessions") << "/.codex/sessions";
    }
    void grantOfAMissingFolderIsKept()
    {
        QFETCH(QString, granted);
        QTemporaryDir dir;
        const QString home = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/home");
        writeFile(home + QStringLiteral("/.codex/sessions/2025/06/01/rollout-a.jsonl"), logLine);
        const QString defaultRoot = dir.filePath(QStringLiteral("elsewhere/.codex"));
        const QString chosen = home + granted;
        CodexQuotaReader reader(std::nullopt, defaultRoot);
        QVERIFY(grantCodexLogFolder(chosen));
        const QByteArray stored = storedGrant();
        QCOMPARE(reader.readQuota().usedPercent, std::optional(25.0));

        const QString away = dir.filePath(QStringLiteral("away"));
        // Moving the picked folder away stands for an unmounted disk or a rename.
        QVERIFY(QDir().rename(chosen, away));
        // Resolving fails while the folder is away, yet the stored bytes stay exactly as they
        // were.
        QVERIFY(!CodexLogAccess::resolveBookmarkedAccess());
        QCOMPARE(storedGrant(), stored);
        // Two refreshes are made, so the grant is shown to be kept on repeated failed reads and
        // not only on the first.
        for (int refresh = 0; refresh < 2; ++refresh) {
            const CodexQuotaSnapshot meanwhile = reader.readQuota();
            QCOMPARE(meanwhile.sourceDescription, QStringLiteral("No Codex JSONL files found"));
            QCOMPARE(meanwhile.individualLimitDescription, QDir::cleanPath(defaultRoot + QStringLiteral("/sessions")));
            QCOMPARE(storedGrant(), stored);
        }

        // Once the folder is back at its path, the same grant resolves again and no new grant is
        // written.
        QVERIFY(QDir().rename(away, chosen));
        const CodexQuotaSnapshot back = reader.readQuota();
        QCOMPARE(back.sourceDescription, QStringLiteral("local Codex log signal"));
        QCOMPARE(back.usedPercent, std::optional(25.0));
        QCOMPARE(storedGrant(), stored);
        QCOMPARE(CodexLogAccess::resolveBookmarkedAccess()->scopeURL, std::optional(chosen));
    }
};

TAMBREL_TEST_MAIN(TestCodexLogAccess, QCoreApplication)
#include "tst_codexlogaccess.moc"
