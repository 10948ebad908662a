/*
 * Checks the text formatters for byte counts, signed byte changes and percentages with Qt Test
 * data tables. Each _data slot lists input values with the exact expected text, and the slot of
 * the same name fetches one row per run and compares the formatter's output with it. A German
 * default locale is set before any row, so a formatter that used the locale's decimal comma or
 * digit grouping would fail rows such as "1.5 KB".
 */
#include "monitoring/TextFormatters.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

class TestTextFormatters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The texts must not depend on the locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void bytes_data()
    {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << quint64(0) << "0 B";
        QTest::newRow("1023") << quint64(1023) << "1023 B";
        QTest::newRow("1024") << quint64(1024) << "1 KB";
        // Units step by 1024 and keep at most one decimal, and a trailing .0 is dropped: 1075 /
        // 1024 ≈ 1.0498 rounds to "1 KB", while 1076 / 1024 ≈ 1.0508 rounds to "1.1 KB".
        QTest::newRow("1075") << quint64(1075) << "1 KB";
        QTest::newRow("1076") << quint64(1076) << "1.1 KB";
        QTest::newRow("1536") << quint64(1536) << "1.5 KB";
        // 1048575 / 1024 ≈ 1023.999 rounds to 1024 and stays in KB; it does not move up to MB.
        QTest::newRow("1048575") << quint64(1048575) << "1024 KB";
        QTest::newRow("1e9") << quint64(1000000000) << "953.7 MB";
        // TB is the largest unit, so 2 × 1024^5 / 1024^4 gives 2048 TB, and the quint64 maximum
        // gives 16777216 TB.
        QTest::newRow("2 PiB") << quint64(2) * 1024 * 1024 * 1024 * 1024 * 1024 << "2048 TB";
        QTest::newRow("max") << std::numeric_limits<quint64>::max() << "16777216 TB";
    }
    void bytes()
    {
        QFETCH(quint64, value);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(value), text);
    }

    void signedBytes_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        // A positive change carries a "+" and zero carries no sign. The lowest qint64, −2^63,
        // divided by 2^40 gives −8388608 TB.
        QTest::newRow("1536") << qint64(1536) << "+1.5 KB";
        QTest::newRow("-2048") << qint64(-2048) << "-2 KB";
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << "-8388608 TB";
    }
    void signedBytes()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(formatSignedBytes(value), text);
    }

    void percent_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << false << 0.0 << "Not reported";
        // Whole percents, with halves rounded away from zero (42.5 → 43, −0.5 → −1). −0.4 gives
        // "0%" with no minus, values over 100 are not capped, and NaN reads like an absent value.
        QTest::newRow("42.5") << true << 42.5 << "43%";
        QTest::newRow("-0.4") << true << -0.4 << "0%";
        QTest::newRow("-0.5") << true << -0.5 << "-1%";
        QTest::newRow("99.95") << true << 99.95 << "100%";
        QTest::newRow("150.2") << true << 150.2 << "150%";
        QTest::newRow("NaN") << true << std::nan("") << "Not reported";
    }
    void percent()
    {
        QFETCH(bool, present);
        QFETCH(double, value);
        QFETCH(QString, text);
        // An absent row passes std::nullopt, so its 0.0 is never formatted.
        QCOMPARE(formatPercent(present ? std::optional<double>(value) : std::nullopt), text);
    }

    // Within the 64-bit range every value is written whole, with no clamping;
    // beyond it the text says which way it left the range.
    void percentOutsideTheIntegerRangeDoesNotFail()
    {
        QCOMPARE(formatPercent(1e15), QStringLiteral("1000000000000000%"));
        QCOMPARE(formatPercent(-1e15), QStringLiteral("-1000000000000000%"));
        // 1e15 still fits a qint64 and is written out digit by digit. 1e300 and ±infinity do not
        // fit, and they give the fixed bound with > or < in front.
        QCOMPARE(formatPercent(1e300), QStringLiteral(">9200000000000000000%"));
        QCOMPARE(formatPercent(std::numeric_limits<double>::infinity()), QStringLiteral(">9200000000000000000%"));
        QCOMPARE(formatPercent(-std::numeric_limits<double>::infinity()), QStringLiteral("<-9200000000000000000%"));
    }
};

TAMBREL_TEST_MAIN(TestTextFormatters, QCoreApplication)
#include "tst_textformatters.moc"
