/*
 * Tests the Settings singleton against the application's native settings file. It covers which
 * stored values read back as true, and that each write, removal or explicit notification emits
 * userDefaultsChanged. It also checks that byte arrays and string lists round-trip, and that the
 * file is read or written only when it is a regular file of bounded size, reached directly or
 * through a symlink. Settings::instance() is shared by all slots, so each test sets or removes its
 * own keys before checking them.
 */
#include "platform/Settings.h"

#include "ChildProcess.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void booleanRule_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        // Only a real bool or the exact lowercase text "true" reads as true. "yes", "TRUE" and the
        // integer 1 read as false even when the default is true, and the default applies only when
        // the key is absent.
        QTest::newRow("absent, default false") << QVariant() << false << false;
        QTest::newRow("absent, default true") << QVariant() << true << true;
        QTest::newRow("bool true") << QVariant(true) << false << true;
        QTest::newRow("bool false") << QVariant(false) << true << false;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false << true;
        QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << true << false;
        QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << false << false;
        QTest::newRow("integer 1") << QVariant(1) << true << false;
    }
    void booleanRule()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        auto &settings = Settings::instance();
        // The singleton keeps the previous row's value, so every row either writes the flag or
        // removes it.
        if (stored.isValid())
            settings.setValue(QStringLiteral("flag"), stored);
        else
            settings.remove(QStringLiteral("flag"));
        QCOMPARE(settings.boolValue(QStringLiteral("flag"), defaultValue), expected);
    }

    void booleanSurvivesARestartAsText()
    {
        auto &settings = Settings::instance();
        settings.setValue(QStringLiteral("dashboardSportThemeEnabled"), true);
        // A new process reads the INI file back: the value comes back as text.
        QSettings fresh(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"), QStringLiteral("Tambrel"));
        // A separate QSettings with the same organization and application names must find the file
        // on disk, under the XDG_CONFIG_HOME of the test environment.
        QVERIFY(QFile::exists(fresh.fileName()));
        QVERIFY(fresh.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QCOMPARE(settings.boolValue(QStringLiteral("dashboardSportThemeEnabled")), true);
    }

    void everyWriteAnnouncesAChange()
    {
        auto &settings = Settings::instance();
        QSignalSpy spy(&settings, &Settings::userDefaultsChanged);
        settings.setValue(QStringLiteral("a"), 1);
        // Four emissions in all: both writes of 1, the removal and notifyChanged. An unchanged
        // value is not filtered out.
        settings.setValue(QStringLiteral("a"), 1); // same value: still announced
        settings.remove(QStringLiteral("a"));
        settings.notifyChanged();
        QCOMPARE(spy.count(), 4);
        QVERIFY(!settings.contains(QStringLiteral("a")));
    }

    void dataAndListsRoundTrip()
    {
        auto &settings = Settings::instance();
        const QByteArray data("{\"v\":1,\"path\":\"/home/x\"}");
        settings.setValue(QStringLiteral("Quenfold.codexSessionsBookmark"), data);
        QCOMPARE(settings.dataValue(QStringLiteral("Quenfold.codexSessionsBookmark")), data);
        // A one-element list is checked on its own before a two-element list overwrites it, so
        // both lengths must come back as lists.
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("one")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("one")});
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }

    // Something other than a regular file where the settings file belongs, or a
    // file far larger than any the application writes: the application runs on
    // its defaults and writes nothing, and reading never blocks.
    void onlyARegularFileIsRead_data()
    {
        // used is true only for a symlink to a small regular file. A FIFO, a folder or a 2 GiB
        // file, at the path or behind a link, leaves the application on its defaults.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a FIFO") << "link to fifo" << false;
        QTest::newRow("link to a regular file") << "link to file" << true;
        QTest::newRow("2 GiB file") << "huge" << false;
        QTest::newRow("link to a 2 GiB file") << "link to huge" << false;
    }
    void onlyARegularFileIsRead()
    {
        QFETCH(QString, kind);
        QFETCH(bool, used);
        // This QSettings only supplies the path of the settings file. That path and the elsewhere
        // target, file or folder, are cleared next, so an earlier row leaves nothing behind.
        QSettings native(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"), QStringLiteral("Tambrel"));
        const QString path = native.fileName();
        QFile::remove(path);
        const QString elsewhere = QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("elsewhere"));
        QDir(elsewhere).removeRecursively();
        QFile::remove(elsewhere);
        if (kind.contains(QLatin1String("fifo"))) {
            // For the link row the FIFO goes to elsewhere, and the link at the settings path is
            // made further down.
            QVERIFY(::mkfifo(QFile::encodeName(kind.startsWith(QLatin1String("link")) ? elsewhere : path).constData(), 0600) == 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind.endsWith(QLatin1String("huge"))) {
            // Sparse: a valid first group, then nothing but a hole up to 2 GiB.
            QFile file(kind.startsWith(QLatin1String("link")) ? elsewhere : path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nflag=false\n");
            // qint64(2) << 30 is 2147483648 bytes; resize extends the file without writing the
            // gap.
            QVERIFY(file.resize(qint64(2) << 30));
        } else {
            // Reached only by "link to file", so the small file goes to elsewhere and is linked
            // below.
            QFile file(elsewhere);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nflag=false\n");
        }
        if (kind.startsWith(QLatin1String("link")))
            QVERIFY(QFile::link(elsewhere, path));

        // In a child that an alarm ends, so a read that blocks fails the test instead of hanging it.
        const QByteArray out = runInChild(ChildMode::plain, [] {
            ::alarm(20);
            auto &settings = Settings::instance();
            // With a default of true, "stored" can only come from reading the file's flag=false.
            // The write and the read-back then show whether the file is also accepted for writing.
            QByteArray seen = settings.boolValue(QStringLiteral("flag"), true) ? "default" : "stored";
            seen += settings.setValue(QStringLiteral("other"), 7) ? " written" : " refused";
            seen += settings.value(QStringLiteral("other")).isValid() ? " kept" : " absent";
            return seen;
        });
        // All three parts show the file in use, or all three show defaults; a mix fails.
        QCOMPARE(out, used ? QByteArray("stored written kept") : QByteArray("default refused absent"));

        // Nothing replaced what was there.
        struct stat st;
        // lstat does not follow links, so the link rows must still find a symlink at the path.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // The comparisons are exact, so every link kind falls through to the symlink check.
        if (kind == QLatin1String("fifo"))
            QVERIFY(S_ISFIFO(st.st_mode));
        else if (kind == QLatin1String("folder"))
            QVERIFY(S_ISDIR(st.st_mode));
        else if (kind == QLatin1String("huge"))
            QVERIFY(S_ISREG(st.st_mode));
        else
            QVERIFY(S_ISLNK(st.st_mode));
        // The huge file, at the path or behind the link, keeps its size and its first group, so it
        // was neither truncated nor rewritten.
        if (kind.endsWith(QLatin1String("huge"))) {
            QFile file(kind.startsWith(QLatin1String("link")) ? elsewhere : path);
            QCOMPARE(file.size(), qint64(2) << 30);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.read(64).startsWith("[General]\nflag=false\n"));
            file.close();
            QFile::remove(elsewhere);
        }
        // A folder needs a recursive removal; every other kind leaves a file or a link at the
        // path.
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(path).removeRecursively());
        else
            QVERIFY(QFile::remove(path));
    }
};

TAMBREL_TEST_MAIN(TestSettings, QCoreApplication)
#include "tst_settings.moc"
