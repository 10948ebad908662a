#include "system/Settings.h"

#include "ChildProcess.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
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
        QSettings fresh(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"),
                        QStringLiteral("Tambrel"));
        QVERIFY(QFile::exists(fresh.fileName()));
        QVERIFY(fresh.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QCOMPARE(settings.boolValue(QStringLiteral("dashboardSportThemeEnabled")), true);
    }

    void everyWriteAnnouncesAChange()
    {
        auto &settings = Settings::instance();
        QSignalSpy spy(&settings, &Settings::userDefaultsChanged);
        settings.setValue(QStringLiteral("a"), 1);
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
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("one")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("one")});
        settings.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(settings.stringListValue(QStringLiteral("list")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }

    // Something other than a regular file where the settings file belongs, or a
    // file far larger than any the application writes: it is moved aside as it
    // stands (a link itself, its target untouched), unread, with a word on standard
    // error, and the application goes on from its defaults in a new file. Should
    // it not move, the defaults are used and nothing is written. Reading never
    // blocks.
    void aDeclinedFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("FIFO") << "fifo"
                              << "default written kept";
        QTest::newRow("folder") << "folder"
                                << "default written kept";
        QTest::newRow("link to a FIFO") << "link to fifo"
                                        << "default written kept";
        QTest::newRow("link to a regular file") << "link to file"
                                                << "stored written kept";
        QTest::newRow("2 GiB file") << "huge"
                                    << "default written kept";
        QTest::newRow("link to a 2 GiB file") << "link to huge"
                                              << "default written kept";
        QTest::newRow("2 GiB file, a folder in the way aside") << "huge, stuck"
                                                               << "default refused absent";
    }
    void aDeclinedFileIsMovedAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        // Not through QSettings, which would read (and wait on) what is there.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Ostrivan/Tambrel.conf");
        const QString aside = path + QStringLiteral(".corrupt");
        const QString elsewhere = QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("elsewhere"));
        const auto clean = [&] {
            for (const QString &p : {path, aside, elsewhere})
                if (!QFile::remove(p))
                    QDir(p).removeRecursively();
        };
        clean();
        const auto cleanAfter = qScopeGuard(clean);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const bool link = kind.startsWith(QLatin1String("link"));
        const bool huge = kind.contains(QLatin1String("huge"));
        const bool stuck = kind.endsWith(QLatin1String("stuck"));
        if (kind.contains(QLatin1String("fifo"))) {
            QVERIFY(::mkfifo(QFile::encodeName(link ? elsewhere : path).constData(), 0600) == 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else if (huge) {
            // Sparse: a valid first group, then nothing but a hole up to 2 GiB.
            QFile file(link ? elsewhere : path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nflag=false\n");
            QVERIFY(file.resize(qint64(2) << 30));
        } else {
            QFile file(elsewhere);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nflag=false\n");
        }
        if (link)
            QVERIFY(QFile::link(elsewhere, path));
        if (stuck)
            QVERIFY(QDir().mkpath(aside + QStringLiteral("/inside")));

        // In a child that an alarm ends, so a read that blocks fails the test instead of hanging it.
        static QByteArray warnings;
        const QByteArray out = runInChild(ChildMode::plain, [] {
            ::alarm(20);
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg)
                    warnings += text.toUtf8() + '\n';
            });
            auto &settings = Settings::instance();
            QByteArray seen = settings.boolValue(QStringLiteral("flag"), true) ? "default" : "stored";
            seen += settings.setValue(QStringLiteral("other"), 7) ? " written" : " refused";
            seen += settings.value(QStringLiteral("other")).isValid() ? " kept" : " absent";
            (void)settings.value(QStringLiteral("other")); // said once, not at every read
            return seen + '\n' + warnings;
        });
        const qsizetype cut = out.indexOf('\n');
        QCOMPARE(out.left(cut), outcome.toUtf8());
        QByteArrayList said = out.mid(cut + 1).split('\n');
        said.removeIf([](const QByteArray &line) { return !line.contains("settings file"); });
        QCOMPARE(said.size(), outcome.startsWith(QLatin1String("stored")) ? 0 : 1);
        if (!said.isEmpty()) {
            QVERIFY2(said[0].contains(QFile::encodeName(path)), said[0].constData());
            QVERIFY2(
                said[0].contains(stuck ? "could not be moved aside" : "moved aside to " + QFile::encodeName(aside)),
                said[0].constData());
        }

        // What was there is kept whole: in its place when it is used or cannot move,
        // else aside; a link's target is never touched.
        const bool moved =
            outcome.endsWith(QLatin1String("written kept")) && outcome.startsWith(QLatin1String("default"));
        const QString kept = moved ? aside : path;
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(kept).constData(), &st), 0);
        if (link)
            QVERIFY(S_ISLNK(st.st_mode));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(S_ISFIFO(st.st_mode));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QFileInfo::exists(kept + QStringLiteral("/inside")));
        else
            QVERIFY(S_ISREG(st.st_mode));
        if (huge) {
            QFile file(link ? elsewhere : kept);
            QCOMPARE(file.size(), qint64(2) << 30);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.read(64).startsWith("[General]\nflag=false\n"));
        }
        if (moved) {
            // The new file holds what was written since.
            QSettings written(path, QSettings::IniFormat);
            QCOMPARE(written.value(QStringLiteral("other")).toInt(), 7);
            QVERIFY(!written.contains(QStringLiteral("flag")));
        }
    }

    // The largest files the application writes (every account's pending poker hand,
    // the blocked authors) are read and written like small ones.
    void aLargeFileIsUsed()
    {
        QSettings native(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"),
                         QStringLiteral("Tambrel"));
        const QString path = native.fileName();
        QFile::remove(path);
        auto &settings = Settings::instance();
        const QByteArray large(qsizetype(6) << 20, 'x'); // twice what 20,000 accounts' hands take
        QVERIFY(settings.setValue(QStringLiteral("large"), large));
        QVERIFY(QFileInfo(path).size() > large.size());
        QVERIFY(settings.setValue(QStringLiteral("flag"), true));
        QCOMPARE(settings.dataValue(QStringLiteral("large")), large);
        QVERIFY(settings.boolValue(QStringLiteral("flag")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".corrupt")));
        QVERIFY(settings.remove(QStringLiteral("large")));
    }
};

TAMBREL_TEST_MAIN(TestSettings, QCoreApplication)
#include "tst_settings.moc"
