/*
 * Checks FolderGrant, which turns a folder path into JSON data holding a version and the path, and
 * resolves such data back to a canonical folder path with a flag telling whether the stored path
 * differs. The tests cover normalising on create, links, folders that vanish or turn into files,
 * malformed data, other writers' spellings of the same grant, and UserHome's choice of home
 * folder.
 */
#include "system/FolderGrant.h"
#include "system/UserHome.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestFolderGrant : public QObject
{
    Q_OBJECT
private slots:
    void createAndResolve()
    {
        QTemporaryDir dir;
        // Canonical, since resolve hands back the canonical path and the temporary folder may lie
        // under a link.
        const QString folder = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/chosen");
        QDir().mkpath(folder);
        // The trailing "/./" is dropped: the stored path equals the folder as written below.
        const auto data = FolderGrant::create(folder + QStringLiteral("/./"));
        QVERIFY(data);
        const QJsonObject object = QJsonDocument::fromJson(*data).object();
        QCOMPARE(object.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(object.value(QStringLiteral("path")).toString(), folder);
        const auto resolved = FolderGrant::resolve(*data);
        QVERIFY(resolved);
        QCOMPARE(resolved->path, folder);
        QVERIFY(!resolved->stale);

        // A path through a link is stale and resolves to the folder itself.
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("link"))));
        // Built by hand so the stored path runs through the link; resolving follows it to the
        // folder and marks the grant stale.
        const auto viaLink = FolderGrant::resolve("{\"version\":1,\"path\":\""
                                                  + QFile::encodeName(dir.filePath(QStringLiteral("link"))) + "\"}");
        QVERIFY(viaLink && viaLink->stale);
        QCOMPARE(viaLink->path, folder);

        // A folder that is gone, or is a file now, does not resolve; back in place, it does again.
        QVERIFY(!FolderGrant::resolve("{\"version\":1,\"path\":\"/no/such/folder\"}"));
        const QString away = dir.filePath(QStringLiteral("away"));
        // Gone from its place: the same data no longer resolves.
        QVERIFY(QDir().rename(folder, away));
        QVERIFY(!FolderGrant::resolve(*data));
        // A regular file under the folder's name still does not resolve.
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!FolderGrant::resolve(*data));
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(away, folder));
        const auto back = FolderGrant::resolve(*data);
        QVERIFY(back && !back->stale);
        QCOMPARE(back->path, folder);

        // For a plain folder access starts at once; each start is paired with a stop.
        QVERIFY(FolderGrant::startAccessing(folder));
        FolderGrant::stopAccessing(folder);
    }

    void badData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // Ten bytes, NULs included, that are no JSON at all.
        QTest::newRow("not JSON") << QByteArray("\x00\x01bookmark", 10);
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("other version") << QByteArray(R"({"version":2,"path":"/tmp"})");
        QTest::newRow("no version") << QByteArray(R"({"path":"/tmp"})");
        QTest::newRow("relative path") << QByteArray(R"({"version":1,"path":"tmp"})");
        QTest::newRow("path not text") << QByteArray(R"({"version":1,"path":7})");
        // The version must be the number 1: text or 1.5 is refused, while 1.0 and 1e0 below are
        // accepted.
        QTest::newRow("version as text") << QByteArray(R"({"version":"1","path":"/tmp"})");
        QTest::newRow("version 1.5") << QByteArray(R"({"version":1.5,"path":"/tmp"})");
        // Anything after the single object, even a second object, makes the whole data bad.
        QTest::newRow("text after the object") << QByteArray(R"({"version":1,"path":"/tmp"} x)");
        QTest::newRow("two objects") << QByteArray(R"({"version":1,"path":"/tmp"}{})");
    }

    // Other writers' forms of the same grant: blanks, another key order, 1.0,
    // an escaped "/", a repeated key (the last one counts).
    void otherForms_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("blanks, keys swapped") << QByteArray(" {\n \"path\" : \"/tmp\", \"version\" : 1 }\n");
        QTest::newRow("version 1.0") << QByteArray(R"({"version":1.0,"path":"/tmp"})");
        QTest::newRow("version 1e0") << QByteArray(R"({"version":1e0,"path":"/tmp"})");
        QTest::newRow("escaped slash") << QByteArray(R"({"version":1,"path":"\/tmp"})");
        QTest::newRow("repeated path") << QByteArray(R"({"version":1,"path":7,"path":"/tmp"})");
    }
    void otherForms()
    {
        QFETCH(QByteArray, data);
        const auto resolved = FolderGrant::resolve(data);
        QVERIFY(resolved);
        // Compared with /tmp made canonical, as resolve returns canonical paths.
        QCOMPARE(resolved->path, QFileInfo(QStringLiteral("/tmp")).canonicalFilePath());
    }
    void badData()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!FolderGrant::resolve(data));
    }

    void createFails()
    {
        QTemporaryDir dir;
        QVERIFY(!FolderGrant::create(dir.filePath(QStringLiteral("missing"))));
        QFile f(dir.filePath(QStringLiteral("file")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const auto notFolder = FolderGrant::create(f.fileName());
        QVERIFY(!notFolder);
        // The refusal's message names the path that was given.
        QVERIFY(notFolder.error().contains(f.fileName()));
    }

    void realHome()
    {
        // The first argument wins when it is non-empty; an empty or null one yields the fallback.
        QCOMPARE(UserHome::chooseHome("/home/dev", QStringLiteral("/fallback")), QStringLiteral("/home/dev"));
        QCOMPARE(UserHome::chooseHome("", QStringLiteral("/fallback")), QStringLiteral("/fallback"));
        QCOMPARE(UserHome::chooseHome(nullptr, QStringLiteral("/fallback")), QStringLiteral("/fallback"));
        QVERIFY(!UserHome::realHomePath().isEmpty());
    }
};

TAMBREL_TEST_MAIN(TestFolderGrant, QCoreApplication)
#include "tst_foldergrant.moc"
