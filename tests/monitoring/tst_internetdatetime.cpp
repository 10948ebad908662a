/*
 * Checks one table of texts against three readers at once: the shared grammar
 * InternetDateTime::parse, the Codex timestamp reader and the history-file date reader. Each row
 * gives the expected instant in milliseconds, or -1 when the grammar itself rejects the text. It
 * also says whether each narrower reader accepts the text, and any reader that accepts must yield
 * that same instant.
 */
#include "monitoring/HistoryStores.h"
#include "monitoring/InternetDateTime.h"
#include "monitoring/codex/CodexQuotaRules.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QTest>

// The one date-time grammar, and the form each of its two readers takes: the
// Codex logs' timestamps (a fraction required) and the history files' dates
// (whole seconds, a year from 0001 on).
class TestInternetDateTime : public QObject
{
    Q_OBJECT

private slots:
    // Rows fall in two groups. In the first the grammar accepts the text, and the flags show which
    // reader's extra rule (a fraction required, or whole seconds from year 0001) lets it through.
    // In the second the grammar rejects the text, so no reader may take it.
    void readers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("milliseconds"); // since 1970 in UTC; -1: not a date-time
        QTest::addColumn<bool>("codex"); // the Codex reader takes it
        QTest::addColumn<bool>("history"); // the history reader takes it

        QTest::newRow("whole seconds, Z")
            << QByteArray("2026-03-01T12:00:05Z") << qint64(1772366405000) << false << true;
        QTest::newRow("fraction, Z") << QByteArray("2026-03-01T12:00:05.25Z") << qint64(1772366405250) << true << false;
        // Digits past the third are dropped, not rounded: .123987 gives 123, not 124.
        QTest::newRow("long fraction is cut at ms")
            << QByteArray("2026-03-01T12:00:05.123987Z") << qint64(1772366405123) << true << false;
        // The offset is subtracted to reach UTC: 13:30:05+01:30 is 12:00:05Z, the same instant as
        // the first row.
        QTest::newRow("offset east") << QByteArray("2026-03-01T13:30:05+01:30") << qint64(1772366405000) << false
                                     << true;
        QTest::newRow("offset west, fraction")
            << QByteArray("2026-03-01T11:00:05.000-01:00") << qint64(1772366405000) << true << false;
        QTest::newRow("leap day") << QByteArray("2024-02-29T00:00:00Z") << qint64(1709164800000) << false << true;
        QTest::newRow("year 0000") << QByteArray("0000-01-01T00:00:00.0Z") << qint64(-62167219200000) << true << false;
        // The grammar takes year 0000, but the history reader wants a year from 0001 and the Codex
        // reader wants a fraction, so neither accepts this text.
        QTest::newRow("year 0000, whole")
            << QByteArray("0000-01-01T00:00:00Z") << qint64(-62167219200000) << false << false;

        QTest::newRow("no leap day") << QByteArray("2025-02-29T00:00:00Z") << qint64(-1) << false << false;
        // A date that does not exist is rejected even with a fraction, so the Codex reader cannot
        // take it either.
        QTest::newRow("day 31 of April") << QByteArray("2025-04-31T00:00:00.1Z") << qint64(-1) << false << false;
        QTest::newRow("hour 24") << QByteArray("2025-01-01T24:00:00Z") << qint64(-1) << false << false;
        QTest::newRow("second 60") << QByteArray("2025-01-01T23:59:60.5Z") << qint64(-1) << false << false;
        QTest::newRow("a dot without digits") << QByteArray("2025-01-01T00:00:00.Z") << qint64(-1) << false << false;
        QTest::newRow("no zone") << QByteArray("2025-01-01T00:00:00.5") << qint64(-1) << false << false;
        QTest::newRow("offset minutes 60") << QByteArray("2025-01-01T00:00:00+01:60") << qint64(-1) << false << false;
        QTest::newRow("offset without colon") << QByteArray("2025-01-01T00:00:00+0100") << qint64(-1) << false << false;
        QTest::newRow("lower-case t") << QByteArray("2025-01-01t00:00:00Z") << qint64(-1) << false << false;
        QTest::newRow("text after the zone") << QByteArray("2025-01-01T00:00:00.1Zx") << qint64(-1) << false << false;
        QTest::newRow("cut short") << QByteArray("2025-01-01T00:00") << qint64(-1) << false << false;
        QTest::newRow("empty") << QByteArray() << qint64(-1) << false << false;
    }

    void readers()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, milliseconds);
        QFETCH(bool, codex);
        QFETCH(bool, history);
        // The view carries its size explicitly, so the parsers read exactly the array's bytes.
        const std::string_view view(text.constData(), std::size_t(text.size()));

        const auto parsed = InternetDateTime::parse(view);
        QCOMPARE(parsed.has_value(), milliseconds != -1);
        if (parsed)
            QCOMPARE(qint64(parsed->time.time_since_epoch().count()) * 1000 + parsed->milliseconds, milliseconds);

        const auto codexDate = CodexQuotaRules::parseTimestamp(view);
        QCOMPARE(codexDate.has_value(), codex);
        if (codexDate)
            QCOMPARE(codexDate->toMSecsSinceEpoch(), milliseconds);

        // The history reader takes a QString, so it sees the same bytes widened from Latin-1.
        const auto historyDate = SnapshotJson::decodeDate(QString::fromLatin1(text));
        QCOMPARE(historyDate.has_value(), history);
        if (historyDate)
            QCOMPARE(historyDate->toMSecsSinceEpoch(), milliseconds);
    }
};

TAMBREL_TEST_MAIN(TestInternetDateTime, QCoreApplication)

#include "tst_internetdatetime.moc"
