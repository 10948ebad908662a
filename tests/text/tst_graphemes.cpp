/*
 * Checks grapheme cluster splitting against Unicode's GraphemeBreakTest table, read from disk as
 * one test row per table line, and against hand-picked cases for count, left and first. Boundaries
 * are UTF-16 offsets that include 0 and the end of the text, so the count is one less than their
 * number. A last slot counts on another thread, to check that the per-thread iterator gives the
 * same answer there.
 */
#include "text/Graphemes.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <thread>
#include <vector>

// Lets addColumn and QFETCH carry the list of expected offsets.
Q_DECLARE_METATYPE(std::vector<qsizetype>)

namespace {

const QString tablePath = QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");

} // namespace

class TestGraphemes : public QObject
{
    Q_OBJECT
private slots:
    // Every line of Unicode's own table: "÷ 0020 × 0308 ÷ # comment", where
    // ÷ marks a boundary and × its absence.
    void unicodeTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<qsizetype>>("expected");
        QFile file(tablePath);
        QVERIFY2(file.open(QIODevice::ReadOnly), "GraphemeBreakTest.txt is missing (Debian unicode-data)");
        int lineNumber = 0;
        int rows = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            QString line = QString::fromUtf8(file.readLine());
            // Cutting at "#" drops the comment. When there is none, indexOf returns -1 and
            // left(-1) keeps the whole line.
            line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
            if (line.isEmpty())
                continue;
            QString text;
            std::vector<qsizetype> expected;
            for (const QString &token : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (token == QStringLiteral("÷")) {
                    // A boundary is recorded as the UTF-16 length built so far, so a code point
                    // above U+FFFF shifts later offsets by two.
                    expected.push_back(text.size());
                } else if (token != QStringLiteral("×")) {
                    bool ok = false;
                    const char32_t codePoint = token.toUInt(&ok, 16);
                    QVERIFY2(ok, qPrintable(QStringLiteral("line %1: %2").arg(lineNumber).arg(token)));
                    text += QString::fromUcs4(&codePoint, 1);
                }
            }
            QTest::addRow("line %d", lineNumber) << text << expected;
            ++rows;
        }
        // Without this check, a truncated or near-empty table would pass with only a few rows.
        QVERIFY(rows > 500);
    }

    void unicodeTable()
    {
        QFETCH(QString, text);
        QFETCH(std::vector<qsizetype>, expected);
        QCOMPARE(Graphemes::boundaries(text), expected);
        // Both ends are in the list, so n boundaries enclose n - 1 clusters.
        QCOMPARE(Graphemes::count(text), qsizetype(expected.size() - 1));
    }

    void countAndCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("firstTwo");
        QTest::addColumn<QString>("first");
        const QString boy = QStringLiteral("👦");
        const QString flag = QStringLiteral("🇨🇳");
        const QString family = QStringLiteral("👨‍👩‍👧");
        QTest::newRow("empty") << QString() << qsizetype(0) << QString() << QString();
        QTest::newRow("emoji then flag") << boy + flag << qsizetype(2) << boy + flag << boy;
        // The joined family stays one cluster, and the regional indicators pair up two per flag.
        QTest::newRow("joined family and flags") << family + flag + flag << qsizetype(3) << family + flag << family;
        QTest::newRow("combining marks") << QStringLiteral("e\u0301\u0323x") << qsizetype(2)
                                         << QStringLiteral("e\u0301\u0323x") << QStringLiteral("e\u0301\u0323");
        QTest::newRow("spacing mark U+0903") << QStringLiteral("\u0915\u0903\u0915") << qsizetype(2)
                                             << QStringLiteral("\u0915\u0903\u0915") << QStringLiteral("\u0915\u0903");
        QTest::newRow("CR LF is one") << QStringLiteral("\r\na") << qsizetype(2) << QStringLiteral("\r\na")
                                      << QStringLiteral("\r\n");
        // An unpaired high surrogate still counts as a cluster of its own, followed by one cluster
        // per letter.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("ab") << qsizetype(3)
                                        << QString(QChar(0xD800)) + QStringLiteral("a") << QString(QChar(0xD800));
    }

    void countAndCut()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QFETCH(QString, firstTwo);
        QFETCH(QString, first);
        QCOMPARE(Graphemes::count(text), count);
        QCOMPARE(Graphemes::left(text, 2), firstTwo);
        QCOMPARE(Graphemes::first(text), first);
        // For every row, cutting at 0 gives an empty string and a count past the end gives the
        // whole text.
        QCOMPARE(Graphemes::left(text, 0), QString());
        QCOMPARE(Graphemes::left(text, 1000), text);
    }

    // The iterator is per thread: texts counted on other threads at the same time.
    void otherThreads()
    {
        const QString text = QStringLiteral("👦🇨🇳");
        qsizetype counted = 0;
        // 50 copies of one emoji and one flag must count as 100 clusters on a thread of its own.
        std::thread worker([&] { counted = Graphemes::count(text.repeated(50)); });
        worker.join();
        QCOMPARE(counted, qsizetype(100));
        // The main thread's count is still right after the worker has used its own iterator.
        QCOMPARE(Graphemes::count(text), qsizetype(2));
    }
};

TAMBREL_TEST_MAIN(TestGraphemes, QCoreApplication)
#include "tst_graphemes.moc"
