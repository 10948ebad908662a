/*
 * Tests BoundedRead::readFile on files made once in a temporary folder. Each row gives a name, a
 * size limit and a size check, and expects either the exact content or no value. The rows cover
 * limits met and exceeded, an empty file, missing paths, a path below a file, a folder and an
 * unreadable file. A last test reads a sysfs file whose reported size differs from its content's
 * length.
 */
#include "system/files/BoundedRead.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using BoundedRead::SizeCheck;

// Lets SizeCheck serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(BoundedRead::SizeCheck)

class BoundedReadTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write(QStringLiteral("ten"), "0123456789");
        write(QStringLiteral("empty"), {});
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
        write(QStringLiteral("locked"), "secret");
        // Mode 0 grants no one read access.
        QVERIFY(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("locked"))).constData(), 0) == 0);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("maxSize");
        QTest::addColumn<SizeCheck>("check");
        QTest::addColumn<QByteArray>("content"); // when read
        QTest::addColumn<bool>("reads");

        const bool ok = true;
        const bool refused = false;
        QTest::newRow("whole file") << "ten" << qsizetype(100) << SizeCheck::Exact << QByteArray("0123456789") << ok;
        // The limit is inclusive: 10 bytes with a limit of 10 are read, and with 9 they are
        // refused.
        QTest::newRow("exactly the limit")
            << "ten" << qsizetype(10) << SizeCheck::Exact << QByteArray("0123456789") << ok;
        // An empty file with a limit of 0 reads as an empty array, which is a value, not a
        // refusal.
        QTest::newRow("empty file") << "empty" << qsizetype(0) << SizeCheck::Exact << QByteArray() << ok;
        QTest::newRow("one byte over") << "ten" << qsizetype(9) << SizeCheck::Exact << QByteArray() << refused;
        // Reading until the end still refuses: the 10 bytes found exceed the limit of 9.
        QTest::newRow("over, read until its end")
            << "ten" << qsizetype(9) << SizeCheck::UntilEnd << QByteArray() << refused;
        QTest::newRow("missing") << "absent" << qsizetype(100) << SizeCheck::Exact << QByteArray() << refused;
        QTest::newRow("below a missing folder")
            << "absent/ten" << qsizetype(100) << SizeCheck::Exact << QByteArray() << refused;
        // A regular file used as a folder in the path must be refused like a missing one.
        QTest::newRow("below a file") << "ten/more" << qsizetype(100) << SizeCheck::Exact << QByteArray() << refused;
        QTest::newRow("a folder") << "folder" << qsizetype(100) << SizeCheck::Exact << QByteArray() << refused;
        if (::geteuid() != 0) // root reads it anyway
            QTest::newRow("no permission") << "locked" << qsizetype(100) << SizeCheck::Exact << QByteArray() << refused;
    }

    void outcomes()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, maxSize);
        QFETCH(SizeCheck, check);
        QFETCH(QByteArray, content);
        QFETCH(bool, reads);
        const auto read = BoundedRead::readFile(m_dir.filePath(name), maxSize, check);
        QCOMPARE(read.has_value(), reads);
        // Content is compared only for reads; refused rows carry an empty, unused content column.
        if (reads)
            QCOMPARE(*read, content);
    }

    // sysfs reports a page for a file of a few bytes: trusted, that is a mismatch;
    // read until its end, the content.
    void pseudoFileSizes()
    {
        const QString path = QStringLiteral("/sys/devices/system/cpu/online");
        struct stat st;
        // Skipped where the file is absent or reports a size of 0, which gives nothing to compare.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size <= 0)
            QSKIP("no sysfs file that reports a size");
        // 1 << 20 is a limit of 1,048,576 bytes, far above the few bytes the file holds.
        const auto trusted = BoundedRead::readFile(path, 1 << 20, SizeCheck::Exact);
        const auto untilEnd = BoundedRead::readFile(path, 1 << 20, SizeCheck::UntilEnd);
        QVERIFY(untilEnd.has_value());
        QVERIFY(!untilEnd->isEmpty());
        // Exact must refuse only where the reported size differs from what was read; where they
        // match, its outcome is not checked.
        if (untilEnd->size() != st.st_size) {
            QVERIFY(!trusted.has_value());
        }
    }
};

QTEST_GUILESS_MAIN(BoundedReadTest)
#include "tst_boundedread.moc"
