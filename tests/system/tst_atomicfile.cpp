/*
 * Tests AtomicFile in a temporary folder. A write must replace the target only at commit, keep the
 * old file's mode, and replace a symbolic link rather than write through it. It must leave the old
 * file, and nothing beside it, when a write fails or no commit comes. init empties the folder
 * before each test, and the folder's listing shows anything left behind.
 */
#include "system/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file reads as "(unreadable)", so it shows as a mismatch in QCOMPARE
    // rather than as empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A short write fails too, and setup that cannot be done ends the process.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class AtomicFileTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QStringList entries() const
    {
        // Hidden and System are listed too, so dot-named files and special entries left behind
        // count as well.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void init()
    {
        // init runs before each test function and each data row, so no test sees another's files.
        for (const QString &name : entries())
            QVERIFY(QFile::remove(m_dir.filePath(name)));
    }

    // The new content, its mode the old file's, and nothing left beside it.
    void replacesTheFile()
    {
        const QString target = m_dir.filePath("history.json");
        writeAll(target, "old");
        // The mode the replacement must carry over, checked after the commit.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
        AtomicFile file(target);
        QVERIFY(file.open().has_value());
        QVERIFY(file.write("first try"));
        // Restart drops "first try"; reading "new" after the commit shows nothing of the first
        // write remained.
        QVERIFY(file.restart());
        QVERIFY(file.write("new"));
        QCOMPARE(readAll(target), QByteArray("old")); // nothing shows before the commit
        QVERIFY(file.finish().has_value());
        QVERIFY(file.commit().has_value());
        QCOMPARE(readAll(target), QByteArray("new"));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(entries(), QStringList{"history.json"});
    }

    // A link at the target is replaced by the new file; what it points to stays as it was.
    void replacesALinkNeverWritesThroughIt()
    {
        const QString target = m_dir.filePath("history.json");
        const QString elsewhere = m_dir.filePath("elsewhere");
        writeAll(elsewhere, "not ours");
        QVERIFY(QFile::link(elsewhere, target));
        AtomicFile file(target);
        QVERIFY(file.open().has_value());
        QVERIFY(file.write("new"));
        QVERIFY(file.finish().has_value());
        QVERIFY(file.commit().has_value());
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readAll(target), QByteArray("new"));
        QCOMPARE(readAll(elsewhere), QByteArray("not ours"));
    }

    // A write that fails (the file size limit stands in for a full disk), or no
    // commit: the old file stays, and nothing is left beside it.
    void aFailedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("failWrite");
        QTest::newRow("write fails") << true;
        QTest::newRow("no commit") << false;
    }
    void aFailedWriteLeavesTheOldFile()
    {
        QFETCH(bool, failWrite);
        const QString target = m_dir.filePath("history.json");
        writeAll(target, "old");
        {
            AtomicFile file(target);
            QVERIFY(file.open().has_value());
            if (failWrite) {
                struct rlimit was;
                QVERIFY(::getrlimit(RLIMIT_FSIZE, &was) == 0);
                struct rlimit small = was;
                // Four bytes, while the write below offers twenty, so it must exceed the limit.
                small.rlim_cur = 4;
                // Past the size limit the kernel sends SIGXFSZ, which would end the process;
                // ignored, the write fails with an error instead.
                const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
                const bool wrote = file.write("more than four bytes");
                // The limit and handler are restored before the check, since a failing QVERIFY
                // returns at once and would leave them set for later tests.
                QVERIFY(::setrlimit(RLIMIT_FSIZE, &was) == 0);
                std::signal(SIGXFSZ, oldHandler);
                QVERIFY(!wrote);
            } else {
                QVERIFY(file.write("new"));
                QVERIFY(file.finish().has_value());
            }
        }
        // The file object has been destroyed by here, so whatever its destruction leaves is what
        // is checked.
        QCOMPARE(readAll(target), QByteArray("old"));
        QCOMPARE(entries(), QStringList{"history.json"});
    }
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "tst_atomicfile.moc"
