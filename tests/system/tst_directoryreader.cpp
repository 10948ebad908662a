/*
 * Checks DirectoryReader, which hands out a folder's entries one dirent at a time through next()
 * and is opened by path, by duplicating another reader's descriptor, or from a raw descriptor. The
 * test fills a temporary folder, compares the set of names read with the set created, then checks
 * a duplicate, a move, a missing path, an empty folder and a regular file.
 */
#include "system/files/DirectoryReader.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Drains the reader until next() returns null; a set, so the order entries come back in does not
// matter.
QSet<QByteArray> names(DirectoryReader &dir)
{
    QSet<QByteArray> out;
    while (const dirent *e = dir.next())
        out.insert(QByteArray(e->d_name));
    return out;
}

} // namespace

class TestDirectoryReader : public QObject
{
    Q_OBJECT
private slots:
    // Every entry but "." and "..", past what one read of the folder holds; a
    // duplicate reads from the start; something that is no folder gives no reader.
    void entries()
    {
        QTemporaryDir dir;
        QSet<QByteArray> made;
        for (int i = 0; i < 1500; ++i) {
            // Each name is the counter followed by 100 'n's, such as "0" then 100 'n's, so 1500 of
            // them fill the folder's listing well past one read.
            const QByteArray name = QByteArray::number(i) + QByteArray(100, 'n');
            QFile f(dir.path() + '/' + QString::fromLatin1(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            made.insert(name);
        }
        DirectoryReader reader = DirectoryReader::openPath(QFile::encodeName(dir.path()).constData());
        QVERIFY(reader.isOpen());
        QCOMPARE(names(reader), made);
        QCOMPARE(reader.error(), 0);
        QVERIFY(!reader.next());

        DirectoryReader again = DirectoryReader::duplicate(reader.fd());
        QVERIFY(again.isOpen());
        DirectoryReader moved = std::move(again);
        QCOMPARE(names(moved), made);
        // A moved-from reader reports itself closed.
        QVERIFY(!again.isOpen());

        DirectoryReader missing = DirectoryReader::openPath(QFile::encodeName(dir.path() + "/missing").constData());
        QVERIFY(!missing.isOpen());
        QCOMPARE(missing.error(), ENOENT);
        QTemporaryDir none;
        DirectoryReader nothing = DirectoryReader::openPath(QFile::encodeName(none.path()).constData());
        QVERIFY(nothing.isOpen());
        QVERIFY(!nothing.next());

        const QByteArray file = QFile::encodeName(dir.path()) + "/0" + QByteArray(100, 'n');
        // Takes ownership of a descriptor on the regular file made at i = 0, so the reader must
        // notice it is no folder.
        DirectoryReader notFolder(::open(file.constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(!notFolder.isOpen());
        QCOMPARE(notFolder.error(), ENOTDIR);
        QVERIFY(!notFolder.next());
        QCOMPARE(notFolder.fd(), -1);
    }
};

TAMBREL_TEST_MAIN(TestDirectoryReader, QCoreApplication)
#include "tst_directoryreader.moc"
