#include "system/files/BoundedRead.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using BoundedRead::ReadError;
using BoundedRead::SizeCheck;

Q_DECLARE_METATYPE(BoundedRead::SizeCheck)
Q_DECLARE_METATYPE(BoundedRead::ReadError)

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
        QVERIFY(::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("locked"))).constData(), 0) == 0);
    }

    void errorKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("maxSize");
        QTest::addColumn<SizeCheck>("check");
        QTest::addColumn<QByteArray>("content"); // when read
        QTest::addColumn<int>("error"); // -1: read

        const auto ok = -1;
        QTest::newRow("whole file") << "ten" << qsizetype(100) << SizeCheck::Exact << QByteArray("0123456789") << ok;
        QTest::newRow("exactly the limit")
            << "ten" << qsizetype(10) << SizeCheck::Exact << QByteArray("0123456789") << ok;
        QTest::newRow("empty file") << "empty" << qsizetype(0) << SizeCheck::Exact << QByteArray() << ok;
        QTest::newRow("one byte over") << "ten" << qsizetype(9) << SizeCheck::Exact << QByteArray()
                                       << int(ReadError::ExceedSize);
        QTest::newRow("over, read until its end")
            << "ten" << qsizetype(9) << SizeCheck::UntilEnd << QByteArray() << int(ReadError::ExceedSize);
        QTest::newRow("missing") << "absent" << qsizetype(100) << SizeCheck::Exact << QByteArray()
                                 << int(ReadError::NotExist);
        QTest::newRow("below a missing folder")
            << "absent/ten" << qsizetype(100) << SizeCheck::Exact << QByteArray() << int(ReadError::NotExist);
        QTest::newRow("below a file") << "ten/more" << qsizetype(100) << SizeCheck::Exact << QByteArray()
                                      << int(ReadError::NotExist);
        QTest::newRow("a folder") << "folder" << qsizetype(100) << SizeCheck::Exact << QByteArray()
                                  << int(ReadError::Failed);
        if (::geteuid() != 0) // root reads it anyway
            QTest::newRow("no permission")
                << "locked" << qsizetype(100) << SizeCheck::Exact << QByteArray() << int(ReadError::Failed);
    }

    void errorKinds()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, maxSize);
        QFETCH(SizeCheck, check);
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        const auto read = BoundedRead::readFile(m_dir.filePath(name), maxSize, check);
        if (error < 0) {
            QVERIFY(read.has_value());
            QCOMPARE(*read, content);
        } else {
            QVERIFY(!read.has_value());
            QCOMPARE(int(read.error()), error);
        }
    }

    // sysfs reports a page for a file of a few bytes: trusted, that is a mismatch;
    // read until its end, the content.
    void pseudoFileSizes()
    {
        const QString path = QStringLiteral("/sys/devices/system/cpu/online");
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size <= 0)
            QSKIP("no sysfs file that reports a size");
        const auto trusted = BoundedRead::readFile(path, 1 << 20, SizeCheck::Exact);
        const auto untilEnd = BoundedRead::readFile(path, 1 << 20, SizeCheck::UntilEnd);
        QVERIFY(untilEnd.has_value());
        QVERIFY(!untilEnd->isEmpty());
        if (untilEnd->size() != st.st_size) {
            QVERIFY(!trusted.has_value());
            QCOMPARE(trusted.error(), ReadError::SizeMismatch);
        }
    }
};

QTEST_GUILESS_MAIN(BoundedReadTest)
#include "tst_boundedread.moc"
