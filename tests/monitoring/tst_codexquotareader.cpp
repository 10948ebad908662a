/*
 * Checks how the newest quota record is read from a tree of JSONL logs. CodexQuotaRules,
 * CodexLogFiles and CodexLogLister list the log files. CodexLineScan and CodexLineReader scan each
 * line in one streaming pass to locate its rate_limits object and timestamp, and parseQuotaLine
 * turns that object into a CodexQuotaSnapshot. CodexQuotaReader ties these together and keeps
 * state between readQuota calls, so most tests change files step by step and compare a long-lived
 * reader against a freshly built one. The global allocation operators are replaced, so a test can
 * measure the most memory a read holds.
 */
#include "monitoring/codex/CodexLineReader.h"
#include "monitoring/codex/CodexLineScan.h"
#include "monitoring/codex/CodexLogFiles.h"
#include "monitoring/codex/CodexLogLister.h"
#include "monitoring/codex/CodexQuotaReader.h"
#include "monitoring/codex/CodexQuotaRules.h"
#include "system/StrictJson.h"
#include "system/files/UniqueFd.h"

#include "JsonTestSuite.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every allocation of the test goes through here, so that a test can tell the
// most the reader held at once.
namespace {
// Bytes currently held through the operators below. They are counted by malloc_usable_size so that
// delete, which gets no size, takes off exactly what new added.
std::atomic<std::size_t> liveBytes{0};
// The highest liveBytes seen. A test sets it to the current live count just before a read, so peak
// minus that baseline is the most the read added.
std::atomic<std::size_t> peakBytes{0};
} // namespace

void *operator new(std::size_t size)
{
    // A zero-byte request is raised to one, because malloc(0) may return null, which would be
    // taken for failure and throw.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    const std::size_t live = liveBytes += malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    // peakBytes is raised only while live is above it. A failed compare_exchange_weak reloads
    // peak, so the loop ends once any thread has stored a value at least as large.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {}
    return p;
}
void operator delete(void *p) noexcept
{
    // Deleting null does nothing.
    if (p) {
        liveBytes -= malloc_usable_size(p);
        std::free(p);
    }
}
void operator delete(void *p, std::size_t) noexcept
{
    // The given size is ignored and the usable size is taken off instead, so the count stays
    // matched with operator new.
    operator delete(p);
}
// The library's other forms (the nothrow new of std::stable_sort's buffer, the
// array forms) must pair with the ones above, or a sanitizer sees a mismatch.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // The nothrow form turns bad_alloc into a null return.
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
// The array forms forward to the single-object ones, so array allocations are counted in the same
// totals.
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    operator delete(p);
}
void operator delete[](void *p) noexcept
{
    operator delete(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    operator delete(p);
}

namespace {

// The fixture logs are in the source tree, whose path comes from an environment variable that the
// test run must set.
QString fixtureRoot()
{
    return qEnvironmentVariable("TAMBREL_SOURCE_DIR") + QStringLiteral("/tests/monitoring/fixtures/codex");
}

QDateTime utc(const char *iso)
{
    // Parses ISO text with milliseconds and converts it to UTC. It is used both for expected
    // freshness values and for file times.
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    return d.toTimeZone(QTimeZone::utc());
}

void writeFile(const QString &path, const QByteArray &content,
               QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(mode), qPrintable(path));
    // Checks that every byte was written, so a short write fails the step instead of leaving a
    // partial record.
    QCOMPARE(f.write(content), content.size());
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    // The file is opened because QFileDevice::setFileTime works only on an open file. The
    // modification time set here is the date that untimestamped records fall back to.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Copies the fixture sessions folder and dates every file 2025-01-01.
QString copyFixture(const QTemporaryDir &dir)
{
    const QString source = fixtureRoot() + QStringLiteral("/sessions");
    const QString target = dir.path() + QStringLiteral("/sessions");
    // Files only, hidden ones included, are walked through every subfolder. The part of each path
    // after the source path is kept.
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = target + from.mid(source.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(from, to);
        // Owner read and write are set so that later appends and setModified work, whatever
        // permissions the source files have.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        // Every copy gets the same time, so file dates never decide which fixture record is
        // newest.
        setModified(to, utc("2025-01-01T00:00:00.000Z"));
    }
    return target;
}

// Builds one token_count record line. A null timestamp leaves the field out, so the record takes
// its file's date. extra is inserted inside rate_limits right after primary, so text such as
// ,"secondary":3 adds a sibling object.
QByteArray record(const char *timestamp, double used, const QByteArray &extra = {})
{
    QByteArray line = "{";
    if (timestamp)
        line += "\"timestamp\":\"" + QByteArray(timestamp) + "\",";
    line +=
        "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"rate_limits\":{\"primary\":{\"used_percent\":"
        + QByteArray::number(used) + ",\"window_minutes\":300,\"resets_at\":1760000000}" + extra + "}}}\n";
    return line;
}

} // namespace

class TestCodexQuotaReader : public QObject
{
    Q_OBJECT
private slots:
    void fixtureGivesTheNewestRecord()
    {
        QTemporaryDir dir;
        const QString sessions = copyFixture(dir);
        const QStringList files = CodexQuotaRules::jsonlFiles(sessions);
        QCOMPARE(files.size(), 6); // hidden entries, the hidden folder and "JSONL" in capitals are no logs
        // Each listed path must end in .jsonl and must not pass through any hidden entry.
        for (const QString &f : files)
            QVERIFY(f.endsWith(QStringLiteral(".jsonl")) && !f.contains(QStringLiteral("/.")));

        CodexQuotaReader reader(sessions);
        const CodexQuotaSnapshot s = reader.readQuota();
        QCOMPARE(s.sourceDescription, QStringLiteral("local Codex log signal"));
        // Equal timestamps in two files: the file listed later (…0197d4) wins over …0197c3.
        QCOMPARE(s.usedPercent, std::optional(64.0));
        // remainingPercent is 100 less used: 100 - 64 = 36.
        QCOMPARE(s.remainingPercent, std::optional(36.0));
        QCOMPARE(s.freshness, std::optional(utc("2025-06-03T08:00:00.000Z")));
        QCOMPARE(s.planType, std::optional(QStringLiteral("pro")));
        QCOMPARE(s.limitID, std::optional(QStringLiteral("codex")));
        QCOMPARE(s.rateLimitReachedType, std::optional(QStringLiteral("primary")));
        QCOMPARE(s.windowMinutes, std::optional(qint64(300)));
        // resets_at in the record is in seconds since the epoch and becomes a UTC date.
        QCOMPARE(s.resetsAt, std::optional(QDateTime::fromSecsSinceEpoch(1748800000, QTimeZone::utc())));
        QCOMPARE(s.creditsDescription, QStringLiteral("Balance: 12.5"));
        QCOMPARE(s.individualLimitDescription, QStringLiteral("Not reported"));
        // The secondary object comes out compact, with its keys in sorted order.
        QCOMPARE(s.extraQuotaDescription,
                 QStringLiteral("secondary: {\"resets_at\":1749300000,\"used_percent\":5,\"window_minutes\":10080}"));

        // The record without fractional seconds takes its file's date: once that is newest, it wins.
        const QString plain = sessions + QStringLiteral("/2025/06/04/rollout-2025-06-04T12-00-00-0197e5.jsonl");
        // Moving this file's modification time forward makes the date its record falls back to the
        // newest freshness in the tree, so 90 wins.
        setModified(plain, utc("2025-07-01T00:00:00.000Z"));
        const CodexQuotaSnapshot later = CodexQuotaReader(sessions).readQuota();
        QCOMPARE(later.usedPercent, std::optional(90.0));
        QCOMPARE(later.freshness, std::optional(utc("2025-07-01T00:00:00.000Z")));
        // The first reader, which has already read the tree, sees the changed file time and agrees
        // with a new reader.
        QCOMPARE(reader.readQuota(), later); // the cached reader agrees
    }

    void snapshotsWithoutRecord()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        // A missing folder gives the same snapshot as the rule for no files.
        QCOMPARE(CodexQuotaReader(sessions).readQuota(), CodexQuotaRules::noFilesSnapshot(sessions)); // missing folder
        QDir().mkpath(sessions);
        writeFile(sessions + QStringLiteral("/.hidden.jsonl"), record("2025-06-01T00:00:00.000Z", 1));
        writeFile(sessions + QStringLiteral("/A.JSONL"), record("2025-06-01T00:00:00.000Z", 1));
        writeFile(sessions + QStringLiteral("/notes.txt"), record("2025-06-01T00:00:00.000Z", 1));
        // The path is given with a trailing slash, and the description below shows it without one.
        CodexQuotaReader reader(sessions + QStringLiteral("/"));
        const CodexQuotaSnapshot none = reader.readQuota();
        QCOMPARE(none.sourceDescription, QStringLiteral("No Codex JSONL files found"));
        QCOMPARE(none.individualLimitDescription, sessions);
        QCOMPARE(none.creditsDescription, QStringLiteral("Not reported"));
        QCOMPARE(none.extraQuotaDescription, QStringLiteral("Not reported"));
        QVERIFY(!none.freshness && !none.usedPercent && !none.planType);

        writeFile(sessions + QStringLiteral("/a.jsonl"), "{\"type\":\"session_meta\"}\nnot json\n");
        writeFile(sessions + QStringLiteral("/b/c.jsonl"), "[1,2]\n");
        writeFile(sessions + QStringLiteral("/d.jsonl"), "");
        const CodexQuotaSnapshot noEvent = reader.readQuota();
        QCOMPARE(noEvent.sourceDescription, QStringLiteral("No Codex quota event found in local logs"));
        // All three files count as scanned, although none yields a record: one has a line without
        // rate_limits and a non-JSON line, one an array line, and one is empty.
        QCOMPARE(noEvent.individualLimitDescription, QStringLiteral("3 JSONL files scanned"));
        QCOMPARE(noEvent, CodexQuotaRules::noEventSnapshot(3));

        // The placeholder has a text of its own, distinct from both the no-files and the no-event
        // snapshots.
        QCOMPARE(CodexQuotaSnapshot::placeholder().sourceDescription, QStringLiteral("No local quota event found"));
    }

    void oddEntries()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        writeFile(sessions + QStringLiteral("/a.jsonl"), record("2025-06-01T00:00:00.000Z", 10));
        // A link back up (a loop) is not followed; a pipe named *.jsonl is counted but never
        // opened (opening it would block); so is a folder named *.jsonl, whose contents are still searched.
        QVERIFY(QFile::link(sessions, sessions + QStringLiteral("/loop")));
        QVERIFY(mkfifo(QFile::encodeName(sessions + QStringLiteral("/pipe.jsonl")).constData(), 0600) == 0);
        writeFile(sessions + QStringLiteral("/folder.jsonl/inner.jsonl"), "{}\n");
        const QStringList files = CodexQuotaRules::jsonlFiles(sessions);
        // The four are a.jsonl, pipe.jsonl, the folder folder.jsonl and folder.jsonl/inner.jsonl;
        // the loop link adds nothing.
        QCOMPARE(files.size(), 4);
        const CodexQuotaSnapshot s = CodexQuotaReader(sessions).readQuota();
        QCOMPARE(s.usedPercent, std::optional(10.0));
        QVERIFY(QFile::remove(sessions + QStringLiteral("/a.jsonl")));
        // With a.jsonl gone, the three other entries are still counted as scanned, though none
        // gives a record.
        QCOMPARE(CodexQuotaReader(sessions).readQuota().individualLimitDescription,
                 QStringLiteral("3 JSONL files scanned"));
    }

    // A log the reader keeps open for its next append is let go once it is deleted, so
    // that its space comes back.
    void deletedLogIsClosed()
    {
        QTemporaryDir dir;
        // The canonical path is used because /proc/self/fd links show each open file by its
        // resolved path.
        const QString sessions = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/sessions");
        const QString a = sessions + QStringLiteral("/a.jsonl");
        writeFile(sessions + QStringLiteral("/b.jsonl"), record("2025-06-01T00:00:00.000Z", 10));
        writeFile(a, record("2025-06-02T00:00:00.000Z", 20));
        // Looks for an open descriptor whose link target starts with a's path. startsWith also
        // matches the " (deleted)" suffix that Linux adds once the file is removed.
        const auto holding = [&a] {
            for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
                if (fd.symLinkTarget().startsWith(a))
                    return true;
            return false;
        };
        CodexQuotaReader reader(sessions);
        QCOMPARE(reader.readQuota().usedPercent, std::optional(20.0));
        writeFile(a, record("2025-06-03T00:00:00.000Z", 30), QIODevice::Append);
        // The appended record is picked up on the next read, giving 30.
        QCOMPARE(reader.readQuota().usedPercent, std::optional(30.0));
        QVERIFY(holding()); // kept for the next append
        QVERIFY(QFile::remove(a));
        // After the removal the reader falls back to b's record, and it must have closed its
        // descriptor for a.
        QCOMPARE(reader.readQuota().usedPercent, std::optional(10.0));
        QVERIFY(!holding());
    }

    void lineRules_data()
    {
        QTest::addColumn<QByteArray>("rateLimits");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, const char *rl, const char *field, const QString &expected) {
            QTest::newRow(name) << QByteArray(rl) << QString::fromLatin1(field) << expected;
        };
        // Each row gives a rate_limits object, the field group to print and the expected text,
        // with parts joined by '|'. An empty object leaves every value absent and every
        // description Not reported.
        row("empty object", "{}", "all", QStringLiteral("absent|absent|Not reported|Not reported|Not reported"));
        // used_percent is kept as given even outside 0 to 100, while remainingPercent is clamped:
        // 120 gives 0, and -5 gives 100.
        row("used 120", R"({"primary":{"used_percent":120}})", "percent", QStringLiteral("120|0"));
        row("used -5", R"({"primary":{"used_percent":-5}})", "percent", QStringLiteral("-5|100"));
        // A number given as text is read when the whole text is a number. A leading blank, NaN,
        // inf, a value beyond double range, a boolean or a non-object primary all leave the
        // percent absent.
        row("used text", R"({"primary":{"used_percent":"37.5"}})", "percent", QStringLiteral("37.5|62.5"));
        row("used text with blank", R"({"primary":{"used_percent":" 37.5"}})", "percent",
            QStringLiteral("absent|absent"));
        row("used NaN text", R"({"primary":{"used_percent":"NaN"}})", "percent", QStringLiteral("absent|absent"));
        row("used inf text", R"({"primary":{"used_percent":"inf"}})", "percent", QStringLiteral("absent|absent"));
        row("used beyond reals", R"({"primary":{"used_percent":1e400}})", "percent", QStringLiteral("absent|absent"));
        row("used true", R"({"primary":{"used_percent":true}})", "percent", QStringLiteral("absent|absent"));
        row("primary not object", R"({"primary":[50]})", "percent", QStringLiteral("absent|absent"));
        // window_minutes is cut toward zero: 299.9 gives 299, and -2.7 gives -2.
        row("window 299.9", R"({"primary":{"window_minutes":299.9}})", "window", QStringLiteral("299"));
        row("window -2.7", R"({"primary":{"window_minutes":-2.7}})", "window", QStringLiteral("-2"));
        // Text with a plus sign is read as an integer. Text with a decimal point is not, unlike a
        // JSON number with one.
        row("window +300", R"({"primary":{"window_minutes":"+300"}})", "window", QStringLiteral("300"));
        row("window 300.0 text", R"({"primary":{"window_minutes":"300.0"}})", "window", QStringLiteral("absent"));
        row("window huge", R"({"primary":{"window_minutes":123456789012345678901234567890}})", "window",
            QStringLiteral("absent"));
        // One above the qint64 maximum is refused, while the qint64 minimum given as text is kept
        // exactly.
        row("window huge text", R"({"primary":{"window_minutes":"9223372036854775808"}})", "window",
            QStringLiteral("absent"));
        row("window min text", R"({"primary":{"window_minutes":"-9223372036854775808"}})", "window",
            QStringLiteral("-9223372036854775808"));
        // resets_at counts seconds from the epoch. The text 1.25 gives 1.250 s, and 1e300 is
        // beyond any date.
        row("resets 0", R"({"primary":{"resets_at":0}})", "resets", QStringLiteral("1970-01-01T00:00:00.000Z"));
        row("resets fraction", R"({"primary":{"resets_at":"1.25"}})", "resets",
            QStringLiteral("1970-01-01T00:00:01.250Z"));
        row("resets far", R"({"primary":{"resets_at":1e300}})", "resets", QStringLiteral("absent"));
        // rate_limit_reached_type given as a number is not taken as text, so it stays absent.
        row("texts", R"({"limit_id":"codex","plan_type":"plus","rate_limit_reached_type":7})", "texts",
            QStringLiteral("codex|plus|absent"));
        // A balance is printed with its text, and has_credits alone gives available. has_credits
        // false outweighs a balance and gives no credits unless unlimited is true. An empty
        // object, a null balance or a non-object gives Not reported.
        row("credits balance", R"({"credits":{"has_credits":true,"balance":"12.5"}})", "credits",
            QStringLiteral("Balance: 12.5"));
        row("credits available", R"({"credits":{"has_credits":true}})", "credits", QStringLiteral("Credits available"));
        row("credits unlimited", R"({"credits":{"has_credits":false,"unlimited":true}})", "credits",
            QStringLiteral("Unlimited credits"));
        row("credits none", R"({"credits":{"has_credits":false,"balance":3}})", "credits",
            QStringLiteral("No credits"));
        row("credits empty", R"({"credits":{}})", "credits", QStringLiteral("Not reported"));
        row("credits null balance", R"({"credits":{"balance":null}})", "credits", QStringLiteral("Not reported"));
        row("credits text", R"({"credits":"lots"})", "credits", QStringLiteral("Not reported"));
        row("individual null", R"({"individual_limit":null})", "individual", QStringLiteral("Not reported"));
        // An object is printed compact, with keys sorted and '/' escaped. A boolean prints as a
        // number, and a whole real drops its fraction.
        row("individual object", R"({"individual_limit":{"z":[1,2.5,true,null],"a":"x/y"}})", "individual",
            QStringLiteral(R"({"a":"x\/y","z":[1,2.5,true,null]})"));
        row("individual bool", R"({"individual_limit":false})", "individual", QStringLiteral("0"));
        row("individual whole real", R"({"individual_limit":10.0})", "individual", QStringLiteral("10"));
        row("secondary", R"({"secondary":{"used_percent":10}})", "extra",
            QStringLiteral(R"(secondary: {"used_percent":10})"));
        // A null secondary is left out. The reset-card count is found under reset_cards.remaining,
        // under reset_card_count, or in a nested reset object's cards_available (here given as
        // text), and is printed as one two-language label.
        row("reset cards", R"({"secondary":null,"reset_cards":{"remaining":2}})", "extra",
            QStringLiteral("重置卡: 2 / Reset cards: 2"));
        row("reset card count", R"({"reset_card_count":5})", "extra", QStringLiteral("重置卡: 5 / Reset cards: 5"));
        // Other keys such as Reset_Hint and Card_Art are listed sorted by name. resets_at is not
        // among them, and a null value is dropped.
        row("reset entries", R"({"resets_at":5,"Reset_Hint":"soon","cardholder":null,"Card_Art":[1]})", "extra",
            QStringLiteral("Card_Art: [1] / Reset_Hint: soon"));
        row("secondary and cards", R"({"secondary":3,"bonus":{"reset":{"cards_available":"4"}}})", "extra",
            QStringLiteral("secondary: 3 / 重置卡: 4 / Reset cards: 4"));
        // Escapes in text values are decoded, surrogate pairs included.
        row("escaped keys", R"({"prim\u0061ry":{"used_percent":1},"plan_type":"a\/b \u00e9\ud83d\ude00"})", "texts",
            QStringLiteral("absent|a/b é😀|absent"));
    }
    void lineRules()
    {
        QFETCH(QByteArray, rateLimits);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        // rate_limits sits under payload, so the search must find it below the top level.
        const QByteArray line =
            "{\"timestamp\":\"2025-06-01T10:00:00.250Z\",\"payload\":{\"rate_limits\":" + rateLimits + "}}";
        // No file date is given, so the freshness must come from the line's own timestamp.
        const auto s = CodexQuotaRules::parseQuotaLine(line.toStdString(), std::nullopt);
        QVERIFY(s);
        QCOMPARE(s->sourceDescription, QStringLiteral("local Codex log signal"));
        QCOMPARE(s->freshness, std::optional(utc("2025-06-01T10:00:00.250Z")));
        // An absent optional prints as "absent", dates as UTC with milliseconds, and doubles with
        // 17 significant digits, so that no rounding hides a difference.
        auto text = [](const auto &v) -> QString {
            if (!v)
                return QStringLiteral("absent");
            if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
                return *v;
            else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QDateTime>)
                return v->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
            else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, qint64>)
                return QString::number(*v);
            else
                return QString::number(*v, 'g', 17);
        };
        QString actual;
        if (field == QLatin1String("all"))
            actual = QStringList{text(s->usedPercent), text(s->resetsAt), s->creditsDescription,
                                 s->individualLimitDescription, s->extraQuotaDescription}
                         .join(QLatin1Char('|'));
        else if (field == QLatin1String("percent"))
            actual = text(s->usedPercent) + QLatin1Char('|') + text(s->remainingPercent);
        else if (field == QLatin1String("window"))
            actual = text(s->windowMinutes);
        else if (field == QLatin1String("resets"))
            actual = text(s->resetsAt);
        else if (field == QLatin1String("texts"))
            actual = text(s->limitID) + QLatin1Char('|') + text(s->planType) + QLatin1Char('|')
                + text(s->rateLimitReachedType);
        else if (field == QLatin1String("credits"))
            actual = s->creditsDescription;
        else if (field == QLatin1String("individual"))
            actual = s->individualLimitDescription;
        else if (field == QLatin1String("extra"))
            actual = s->extraQuotaDescription;
        QCOMPARE(actual, expected);
    }

    // Each row gives a timestamp as raw JSON and the freshness expected; a refused timestamp falls
    // back to the file date. A date, a 'T', a time with a fraction, and then Z or a ±hh:mm offset
    // are accepted.
    void timestamps_data()
    {
        QTest::addColumn<QByteArray>("timestamp");
        QTest::addColumn<QString>("expected"); // empty: the file date
        QTest::newRow("Z") << QByteArray("\"2025-06-01T10:00:00.5Z\"") << QStringLiteral("2025-06-01T10:00:00.500Z");
        // The offset is applied and the fraction is cut to milliseconds: 12:00 at +02:00 is
        // 10:00Z, and .123456 gives .123.
        QTest::newRow("offset") << QByteArray("\"2025-06-01T12:00:00.123456+02:00\"")
                                << QStringLiteral("2025-06-01T10:00:00.123Z");
        QTest::newRow("no fraction") << QByteArray("\"2025-06-01T10:00:00Z\"") << QString();
        QTest::newRow("no zone") << QByteArray("\"2025-06-01T10:00:00.000\"") << QString();
        QTest::newRow("offset without colon") << QByteArray("\"2025-06-01T10:00:00.000+0200\"") << QString();
        QTest::newRow("space") << QByteArray("\"2025-06-01 10:00:00.000Z\"") << QString();
        // A day that does not exist in its month is refused, while a real leap day passes.
        QTest::newRow("31 June") << QByteArray("\"2025-06-31T10:00:00.000Z\"") << QString();
        QTest::newRow("29 February 2024")
            << QByteArray("\"2024-02-29T00:00:00.000Z\"") << QStringLiteral("2024-02-29T00:00:00.000Z");
        QTest::newRow("number") << QByteArray("1748772000") << QString();
        QTest::newRow("escaped") << QByteArray("\"2025-06-01T10:00:00.000\\u005a\"")
                                 << QStringLiteral("2025-06-01T10:00:00.000Z");
        // A fraction of thousands of digits is cut, not rounded: .987666… gives .987.
        QTest::newRow("a long fraction") << "\"2025-06-01T10:00:00.987" + QByteArray(5000, '6') + "Z\""
                                         << QStringLiteral("2025-06-01T10:00:00.987Z");
        // Escaped digits are decoded before the cut. The fraction reads .9887654 and gives .988,
        // not the rounded .989.
        QTest::newRow("a long fraction, escaped digits")
            << QByteArray("\"2025-06-01T10:00:00.9\\u00388765\\u0034+00:00\"")
            << QStringLiteral("2025-06-01T10:00:00.988Z");
        // Anything after the zone is refused, even after a long fraction, and so are blanks inside
        // the quotes after it.
        QTest::newRow("a long fraction, then junk")
            << "\"2025-06-01T10:00:00.987" + QByteArray(5000, '6') + "Zx\"" << QString();
        QTest::newRow("long junk") << "\"2025-06-01T10:00:00.987Z" + QByteArray(5000, ' ') + "\"" << QString();
    }
    void timestamps()
    {
        QFETCH(QByteArray, timestamp);
        QFETCH(QString, expected);
        const QDateTime fileDate = utc("2020-01-01T00:00:00.000Z");
        const QByteArray line = "{\"timestamp\":" + timestamp + ",\"rate_limits\":{}}";
        const auto s = CodexQuotaRules::parseQuotaLine(line.toStdString(), fileDate);
        QVERIFY(s);
        // The line is always accepted. Only its freshness changes, between the timestamp and the
        // file date.
        QCOMPARE(s->freshness, std::optional(expected.isEmpty() ? fileDate : utc(expected.toLatin1().constData())));
        const auto noDate = CodexQuotaRules::parseQuotaLine(line.toStdString(), std::nullopt);
        // Without a file date, a refused timestamp leaves the freshness absent.
        QCOMPARE(noDate->freshness.has_value(), !expected.isEmpty());
    }

    // The one-pass line scan finds the same rate-limit object as findRateLimits on the whole tree.
    void findRateLimits_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected"); // compact text of the object found, or empty
        // A rate_limits key at the top level beats any nested one.
        QTest::newRow("top level wins") << QByteArray(R"({"a":{"rate_limits":{"n":1}},"rate_limits":{"n":0}})")
                                        << QByteArray(R"({"n":0})");
        // Otherwise keys are taken in the order of their names, not in text order, so a is
        // searched before b here even though b comes first.
        QTest::newRow("first key wins") << QByteArray(
            R"({"b":{"rate_limits":{"n":2}},"a":[{"x":1},{"rate_limits":{"n":1}}]})")
                                        << QByteArray(R"({"n":1})");
        QTest::newRow("code-point order")
            << QByteArray(R"({"é":{"rate_limits":{"n":2}},"z":{"rate_limits":{"n":1}}})") << QByteArray(R"({"n":1})");
        QTest::newRow("astral after private use") << QByteArray(
            "{\"\xF0\x9F\x98\x80\":{\"rate_limits\":{\"n\":2}},\"\xEF\xBC\xA1\":{\"rate_limits\":{\"n\":1}}}")
                                                  << QByteArray(R"({"n":1})");
        // A rate_limits value that is not an object is itself searched for one.
        QTest::newRow("not an object is searched")
            << QByteArray(R"({"rate_limits":[{"rate_limits":{"n":3}}]})") << QByteArray(R"({"n":3})");
        // Arrays are searched in element order, depth first.
        QTest::newRow("array order") << QByteArray(R"({"x":[[{"rate_limits":{"n":1}}],{"rate_limits":{"n":2}}]})")
                                     << QByteArray(R"({"n":1})");
        // With a duplicate key the last value counts, so a's nested object is gone and b's is
        // found.
        QTest::newRow("duplicate key, last wins")
            << QByteArray(R"({"a":{"rate_limits":{"n":1}},"a":1,"b":{"rate_limits":{"n":2}}})")
            << QByteArray(R"({"n":2})");
        // The same holds for rate_limits itself: the later text value replaces the first object,
        // and the search goes on to c.
        QTest::newRow("duplicate rate_limits")
            << QByteArray(R"({"rate_limits":{"n":1},"rate_limits":"off","c":{"rate_limits":{"n":3}}})")
            << QByteArray(R"({"n":3})");
        QTest::newRow("escaped key") << QByteArray(R"({"rate\u005flimits":{"n":5}})") << QByteArray(R"({"n":5})");
        // A null value, and a string that only spells the key, are not found.
        QTest::newRow("none") << QByteArray(R"({"rate_limits":null,"x":"rate_limits"})") << QByteArray();
        // This row and the five after it are not JSON, so neither the tree nor the scan accepts
        // them.
        QTest::newRow("array line") << QByteArray(R"([{"rate_limits":{}}])") << QByteArray();
        QTest::newRow("trailing text") << QByteArray(R"({"rate_limits":{}} x)") << QByteArray();
        QTest::newRow("unpaired surrogate") << QByteArray(R"({"rate_limits":{},"t":"\ud800"})") << QByteArray();
        QTest::newRow("raw tab in text") << QByteArray("{\"rate_limits\":{},\"t\":\"a\tb\"}") << QByteArray();
        QTest::newRow("NaN literal") << QByteArray(R"({"rate_limits":{"v":NaN}})") << QByteArray();
        QTest::newRow("leading zero") << QByteArray(R"({"rate_limits":{"v":01}})") << QByteArray();
        // Blanks before the object and a carriage return after it are allowed.
        QTest::newRow("blanks around") << QByteArray(" \t{\"rate_limits\":{}}\r") << QByteArray("{}");
    }
    void findRateLimits()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        const std::string text = line.toStdString();
        const auto doc = StrictJson::Document::parse(text);
        const auto scan = CodexLineScan::scanLine(text);
        // The scan and the strict parser must accept and refuse exactly the same lines.
        QCOMPARE(doc.has_value(), scan.has_value());
        std::string fromTree, fromScan;
        if (doc && doc->root().isObject())
            if (const auto found = CodexQuotaRules::findRateLimits(doc->root()))
                fromTree = StrictJson::compactText(*found);
        if (scan && scan->rateLimits) {
            // The scan gives the byte range, begin and end, of the object within the line. Parsing
            // that slice alone must give the same compact text as the tree search.
            const auto sub = StrictJson::Document::parse(
                text.substr(scan->rateLimits->first, scan->rateLimits->second - scan->rateLimits->first));
            QVERIFY(sub);
            fromScan = StrictJson::compactText(sub->root());
        }
        QCOMPARE(QByteArray::fromStdString(fromTree), expected);
        QCOMPARE(QByteArray::fromStdString(fromScan), expected);
    }

    void badInput()
    {
        // Deep nesting: no stack is used for it, in the scan, the tree, the text or the searches.
        const int depth = 10000;
        // secondary is depth empty nested arrays, reset holds 1 inside depth arrays, and x holds
        // depth nested objects.
        QByteArray deep = QByteArray("{\"timestamp\":\"2025-06-01T10:00:00.000Z\",\"rate_limits\":{\"secondary\":")
            + QByteArray(depth, '[') + QByteArray(depth, ']') + "," + "\"reset\":" + QByteArray(depth, '[') + "1"
            + QByteArray(depth, ']') + "},\"x\":";
        for (int i = 0; i < depth; ++i)
            deep += "{\"a\":";
        deep += "1" + QByteArray(depth, '}') + "}";
        const auto s = CodexQuotaRules::parseQuotaLine(deep.toStdString(), std::nullopt);
        QVERIFY(s);
        QVERIFY(s->extraQuotaDescription.startsWith(QStringLiteral("secondary: [[[[")));
        // "secondary: " is 11 characters, its value 2 × depth brackets, the joiner " / " 3,
        // "reset: " 7, and its value 2 × depth brackets plus one digit. With depth 10000 that
        // makes 40022.
        QCOMPARE(s->extraQuotaDescription.size(), qsizetype(11 + 2 * depth + 3 + 7 + 2 * depth + 1));

        // A record 10,000 levels down is still found; one deeper than the tracked depth is not,
        // though the line is still checked to its end.
        QByteArray buried;
        // A record under 10,000 levels of objects and arrays is still found.
        for (int i = 0; i < depth; ++i)
            buried += "{\"k\":[";
        buried += "{\"rate_limits\":{\"primary\":{\"used_percent\":7}}}";
        for (int i = 0; i < depth; ++i)
            buried += "]}";
        QCOMPARE(CodexQuotaRules::parseQuotaLine(buried.toStdString(), std::nullopt)->usedPercent, std::optional(7.0));
        // The line is nested ten levels beyond trackedDepth. It is valid JSON, so scanLine accepts
        // it, but its rate_limits is too deep to be located, so no record comes out.
        const qsizetype tooDeep = qsizetype(CodexLineScan::trackedDepth) + 10;
        const QByteArray beyond = QByteArray(tooDeep, '[') + "{\"rate_limits\":{}}" + QByteArray(tooDeep, ']');
        QVERIFY(CodexLineScan::scanLine(beyond.toStdString()));
        QVERIFY(!CodexQuotaRules::parseQuotaLine(beyond.toStdString(), std::nullopt));
        // A million nested arrays in x do not stop the record at the top level. Chopping the
        // closing brace makes the line invalid, and it is refused.
        const QByteArray million = "{\"timestamp\":\"2020-01-01T00:00:00.000Z\",\"rate_limits\":{},\"x\":"
            + QByteArray(1000000, '[') + QByteArray(1000000, ']') + "}";
        QVERIFY(CodexQuotaRules::parseQuotaLine(million.toStdString(), std::nullopt));
        QVERIFY(!CodexQuotaRules::parseQuotaLine((million.chopped(1)).toStdString(), std::nullopt));

        // Huge numbers and binary garbage.
        const auto big = CodexQuotaRules::parseQuotaLine(
            R"({"rate_limits":{"primary":{"used_percent":1e999999999999,"window_minutes":-1e999,"resets_at":18446744073709551616},"individual_limit":[1e400,-0.0,18446744073709551616]}})",
            std::nullopt);
        // Numbers beyond double range leave used_percent, the window and resets absent.
        // individual_limit keeps such numbers as written, and -0.0 prints as 0.
        QVERIFY(big);
        QVERIFY(!big->usedPercent && !big->windowMinutes);
        QCOMPARE(big->resetsAt.has_value(), false);
        QCOMPARE(big->individualLimitDescription, QStringLiteral("[1e400,0,18446744073709551616]"));
        // Fixed pseudo-random bytes end in an unfinished escape, and the whole line is refused.
        QByteArray garbage;
        for (int i = 0; i < 100000; ++i)
            garbage += char((i * 7919 + 13) % 256);
        garbage += "rate_limits\\u";
        QVERIFY(!CodexQuotaRules::parseQuotaLine(garbage.toStdString(), std::nullopt));

        // The same through files: a 50 MB line (with and without a marker), garbage, and a good record.
        QTemporaryDir dir;
        // In the files below, the 55 in the 50 MB line must beat the deep file's record of 3,
        // which has an earlier timestamp. The 50 MB file without a line feed, the garbage file and
        // the over-deep line give nothing.
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QByteArray huge = "{\"timestamp\":\"2025-06-02T00:00:00.000Z\",\"payload\":{\"output\":\"";
        huge += QByteArray(50 * 1024 * 1024, 'x');
        huge += "\",\"rate_limits\":{\"primary\":{\"used_percent\":55}}}}\n";
        writeFile(sessions + QStringLiteral("/huge.jsonl"), huge);
        writeFile(sessions + QStringLiteral("/plain.jsonl"), QByteArray(50 * 1024 * 1024, 'y'));
        writeFile(sessions + QStringLiteral("/garbage.jsonl"), garbage + "\n" + garbage);
        writeFile(sessions + QStringLiteral("/deep.jsonl"),
                  beyond + "\n" + million + "\n" + record("2025-06-01T00:00:00.000Z", 3));
        CodexQuotaReader reader(sessions);
        const CodexQuotaSnapshot fromFiles = reader.readQuota();
        QCOMPARE(fromFiles.usedPercent, std::optional(55.0));
        // A second read from the same reader agrees.
        QCOMPARE(reader.readQuota(), fromFiles);
    }

    // A line longer than the read buffer, with the marker cut by the buffer boundary.
    void lineAcrossPieces()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/s");
        const qsizetype chunk = qsizetype(CodexLineReader::chunkSize);
        // cut takes the values 1, 4, 7 and 10.
        for (int cut = 1; cut < 11; cut += 3) {
            QByteArray head = "{\"timestamp\":\"2025-06-01T00:00:00.000Z\",\"pad\":\"";
            const QByteArray key = "\"rate_limits\":{\"primary\":{\"used_percent\":" + QByteArray::number(cut) + "}}}";
            // The pad is sized so that "{}\n" (3 bytes) plus head ends exactly cut bytes before
            // the first chunkSize boundary, as the next line checks. With cut 1, only the key's
            // opening quote lies in the first piece.
            head += QByteArray(chunk - cut - 3 - head.size() - 2, 'p')
                + "\","; // the key starts `cut` bytes before the boundary
            QCOMPARE(3 + head.size(), chunk - cut);
            // Three chunks of z with no line feed follow, so the file ends in an unfinished line
            // that is not JSON.
            writeFile(sessions + QStringLiteral("/a.jsonl"), "{}\n" + head + key + "\n" + QByteArray(3 * chunk, 'z'));
            QCOMPARE(CodexQuotaReader(sessions).readQuota().usedPercent, std::optional(double(cut)));
        }
        // A key spelled with escapes passes the pre-filter; terminal colour escapes alone do not need to.
        writeFile(sessions + QStringLiteral("/a.jsonl"),
                  "{\"out\":\"\\u001b[31m\"}\n{\"rate\\u005Flimits\":{\"primary\":{\"used_percent\":77}}}\n");
        QCOMPARE(CodexQuotaReader(sessions).readQuota().usedPercent, std::optional(77.0));
    }

    // The scan gives the same, whatever the pieces the text comes in.
    void scanInPieces_data()
    {
        // The suite's rows come first; every line added here is valid JSON and must be accepted.
        JsonTestSuite::addRows();
        const char *lines[] = {
            R"({"timestamp":"2025-06-01T10:00:00.123456Z","payload":{"rate_limits":{"primary":{"used_percent":1}}},"rate_limits":{"a":[1,2.5e-3,true,null]}})",
            R"({"b":{"rate_limits":{"x":1}},"a":[{"z":{"rate_limits":{}}}],"a":{"rate_limits":{"y":"\u00e9\ud83d\ude00"}}})",
            R"({"rate\u005flimits":{"k":-0.5E+7},"time\u0073tamp":"2025-06-01T10:00:00.5\u005a","timestamp":"2025-06-01T10:00:00.7Z"})",
            R"({"timestamp":"2025-06-01T10:00:00.7Z","timestamp":7,"rate_limits":{}} )",
        };
        for (const char *line : lines)
            QTest::newRow(line) << QByteArray(line) << true;
    }
    void scanInPieces()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        const std::string_view text(content.constData(), std::size_t(content.size()));
        // The reference result, scanned from the whole text at once.
        const auto whole = CodexLineScan::scanLine(text);
        QCOMPARE(whole.has_value(), accept);
        // The description prints isObject, both byte ranges and the timestamp text, so every part
        // of the scan is compared.
        auto describe = [](const std::optional<CodexLineScan::LineScan> &scan) {
            if (!scan)
                return QStringLiteral("not JSON");
            auto range = [](const auto &r) {
                return r ? QStringLiteral("%1-%2").arg(r->first).arg(r->second) : QStringLiteral("none");
            };
            return QStringLiteral("%1 %2 %3 %4")
                .arg(scan->isObject)
                .arg(range(scan->rateLimits), range(scan->timestamp),
                     scan->timestampText ? QString::fromStdString(*scan->timestampText) : QStringLiteral("none"));
        };
        // With one-byte pieces, every token, escape and multi-byte character is split across
        // pieces.
        for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(64)}) {
            CodexLineScan::LineScanner scanner;
            // Each piece size gets a new scanner, so no state carries over between sizes.
            for (std::size_t at = 0; at < text.size(); at += piece)
                scanner.feed(text.substr(at, piece));
            QCOMPARE(describe(scanner.finish()), describe(whole));
        }
    }

    // What a line may make the scan hold is limited; a line beyond a limit gives nothing.
    void scanLimits()
    {
        CodexLineScan::LineScanner::Limits limits;
        limits.maxDepth = 100;
        limits.heldBudget = 4096;
        limits.keyCap = 32;
        CodexLineScan::LineScanner scanner(limits);
        auto scan = [&scanner](const QByteArray &text) {
            // reset lets one scanner be reused across lines, and gaveUp reports that the last line
            // went beyond a limit.
            scanner.reset();
            scanner.feed(std::string_view(text.constData(), std::size_t(text.size())));
            return scanner.finish();
        };
        // With maxDepth 100, 99 levels pass and 101 do not.
        QVERIFY(scan(QByteArray(99, '[') + QByteArray(99, ']')));
        QVERIFY(!scan(QByteArray(101, '[') + QByteArray(101, ']')));
        QVERIFY(scanner.gaveUp());
        const QByteArray longKey(40, 'k');
        // A key longer than keyCap is fine when nothing below it is a rate_limits. A rate_limits
        // below a 40-byte key makes the scan give up.
        const auto plain = scan("{\"" + longKey + "\":1,\"rate_limits\":{}}");
        QVERIFY(plain && plain->rateLimits);
        QVERIFY(!scan("{\"" + longKey + "\":{\"rate_limits\":{}}}"));
        QByteArray many = "{";
        for (int i = 0; i < 30; ++i)
            many += "\"k" + QByteArray::number(i) + "\":{\"rate_limits\":{}},";
        // Thirty keys that each hold a rate_limits object fit the 4096-byte heldBudget, but sixty
        // do not.
        QVERIFY(scan(many + "\"z\":1}"));
        for (int i = 30; i < 60; ++i)
            many += "\"k" + QByteArray::number(i) + "\":{\"rate_limits\":{}},";
        QVERIFY(!scan(many + "\"z\":1}"));
        QVERIFY(scanner.gaveUp());

        // The reader's own: a rate-limit object beyond what it holds gives no record.
        const std::size_t cap = CodexLineReader::heldObjectLimit;
        const QByteArray within = "{\"rate_limits\":{\"plan_type\":\"" + QByteArray(qsizetype(cap) - 32, 'p') + "\"}}";
        const QByteArray beyond = "{\"rate_limits\":{\"plan_type\":\"" + QByteArray(qsizetype(cap), 'p') + "\"}}";
        QVERIFY(CodexQuotaRules::parseQuotaLine(within.toStdString(), std::nullopt));
        QVERIFY(!CodexQuotaRules::parseQuotaLine(beyond.toStdString(), std::nullopt));
    }

    // A line of tens of megabytes that holds a record is read as it streams: the
    // reader never holds more than a few pieces of it, wherever its record lies.
    void hugeLineIsNotHeld_data()
    {
        // The rows vary whether rate_limits comes before or after the 40 MB pad, and whether the
        // line ends with a line feed.
        QTest::addColumn<bool>("recordFirst");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("record first") << true << true;
        QTest::newRow("record last") << false << true;
        QTest::newRow("record first, no line feed") << true << false;
        QTest::newRow("record last, no line feed") << false << false;
    }
    void hugeLineIsNotHeld()
    {
        QFETCH(bool, recordFirst);
        QFETCH(bool, terminated);
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        const QByteArray head = "{\"timestamp\":\"2025-06-01T10:00:00.250Z\",";
        const QByteArray rateLimits = "\"rate_limits\":{\"primary\":{\"used_percent\":42}}";
        const QByteArray pad = "\"pad\":\"" + QByteArray(40 * 1024 * 1024, 'x') + "\"";
        QByteArray line = head + (recordFirst ? rateLimits + "," + pad : pad + "," + rateLimits) + "}";
        if (terminated)
            line += "\n";
        // An older record leads the file, so a reported 42 can only come from the huge line.
        writeFile(sessions + QStringLiteral("/a.jsonl"), record("2025-05-01T00:00:00.000Z", 7) + line);
        // The test's own copy of the line is freed before the baseline is taken.
        line.clear();
        line.squeeze();
        CodexQuotaReader reader(sessions);
        const std::size_t before = liveBytes.load();
        // peakBytes starts from the current live count, so held is the most the read added.
        peakBytes = before;
        const CodexQuotaSnapshot s = reader.readQuota();
        const std::size_t held = peakBytes.load() - before;
        QCOMPARE(s.usedPercent, std::optional(42.0));
        QCOMPARE(s.freshness, std::optional(utc("2025-06-01T10:00:00.250Z")));
        // The bound is four read pieces plus 256 KiB for everything else, far below the 40 MB
        // line.
        QVERIFY2(held < 4 * CodexLineReader::chunkSize + 256 * 1024, qPrintable(QString::number(held)));
        // Reading again and a new reader both agree.
        QCOMPARE(reader.readQuota(), s);
        QCOMPARE(CodexQuotaReader(sessions).readQuota(), s);
    }

    // A raised stop flag ends a read at its next check; what it read is not kept.
    void stopFlagEndsARead()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        writeFile(sessions + QStringLiteral("/a.jsonl"),
                  record("2025-06-01T00:00:00.000Z", 7) + record("2025-06-02T00:00:00.000Z", 8));
        // The flag is raised before the read starts.
        auto stop = std::make_shared<std::atomic_bool>(true);
        CodexLineReader lines(stop);
        const UniqueFd fd(
            ::open(QFile::encodeName(sessions + QStringLiteral("/a.jsonl")).constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(fd);
        int handed = 0;
        // The read reports stopped and hands on no line at all.
        const auto result = lines.read(fd.get(), 0, 1 << 20, [&handed](const CodexLineReader::Line &) { ++handed; });
        QVERIFY(result.stopped);
        QCOMPARE(handed, 0);

        CodexQuotaReader reader(sessions);
        reader.setStopFlag(stop);
        // A later read with the flag lowered gives 8, so the stopped read left nothing kept in the
        // reader.
        QVERIFY(reader.readQuota().usedPercent != std::optional(8.0));
        stop->store(false);
        QCOMPARE(reader.readQuota().usedPercent, std::optional(8.0));
    }

    void cachedReaderMatchesAFreshOne()
    {
        QTemporaryDir dir;
        const QString sessions = copyFixture(dir);
        CodexQuotaReader cached(sessions);
        const QString a = sessions + QStringLiteral("/2025/06/01/rollout-2025-06-01T09-00-00-0197a1.jsonl");
        const QString b = sessions + QStringLiteral("/2025/06/02/rollout-2025-06-02T10-00-00-0197b2.jsonl");
        const QString n = sessions + QStringLiteral("/2025/07/01/new.jsonl");
        const QDateTime base = utc("2025-01-01T00:00:00.000Z");
        int step = 0;
        QStringList mismatches;
        // Each step reads with a new reader and with the kept one. Mismatches are gathered so
        // every step runs and the report lists them all.
        auto compare = [&](const char *what) {
            ++step;
            const CodexQuotaSnapshot fresh = CodexQuotaReader(sessions).readQuota();
            const CodexQuotaSnapshot fromCache = cached.readQuota();
            if (!(fresh == fromCache))
                mismatches << (QStringLiteral("step %1 (%2): cached %3 %4, fresh %5 %6")
                                   .arg(step)
                                   .arg(QLatin1String(what))
                                   .arg(fromCache.sourceDescription)
                                   .arg(fromCache.usedPercent.value_or(-1))
                                   .arg(fresh.sourceDescription)
                                   .arg(fresh.usedPercent.value_or(-1)));
            return fresh;
        };
        compare("start");
        writeFile(a, record("2025-06-10T00:00:00.000Z", 11), QIODevice::Append);
        // The file date is put back after each append, so only timestamps decide.
        setModified(a, base);
        QCOMPARE(compare("append a newer record").usedPercent, std::optional(11.0));
        // A record with no line feed yet counts as a line, so 12 wins.
        writeFile(a, "{\"timestamp\":\"2025-06-11T00:00:00.000Z\",\"rate_limits\":{\"primary\":{\"used_percent\":12}}}",
                  QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("append a line without line feed").usedPercent, std::optional(12.0));
        // Finishing that line with more text makes it invalid JSON. It no longer counts, and the
        // earlier record of 11 is the newest.
        writeFile(a, ",\"x\":1}\n", QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("the line is no longer JSON").usedPercent, std::optional(11.0));
        // The untimestamped record takes the file date, which is set earlier than 11's timestamp,
        // so it loses.
        writeFile(a, record(nullptr, 13), QIODevice::Append);
        setModified(a, utc("2025-06-09T00:00:00.000Z"));
        QCOMPARE(compare("an untimestamped record, older file date").usedPercent, std::optional(11.0));
        // With the date equal to 11's timestamp the freshness is equal, and the later line wins
        // with 13.
        setModified(a, utc("2025-06-10T00:00:00.000Z"));
        QCOMPARE(compare("touch: equal date, later line wins").usedPercent, std::optional(13.0));
        // Half a multi-byte character at the end makes the whole file drop out, so the newest
        // fixture record, 64, wins.
        writeFile(a, "\xE6\x97", QIODevice::Append);
        QCOMPARE(compare("append half a character").usedPercent, std::optional(64.0));
        // Once the character is completed, the file counts again.
        writeFile(a, "\xA5\n", QIODevice::Append);
        setModified(a, utc("2025-06-10T00:00:00.000Z"));
        QCOMPARE(compare("complete the character").usedPercent, std::optional(13.0));
        // A line with an invalid byte drops the whole file, and a valid record after it does not
        // bring the file back.
        writeFile(a, "\xFF\n", QIODevice::Append);
        QCOMPARE(compare("append an invalid byte").usedPercent, std::optional(64.0));
        writeFile(a, record("2025-08-01T00:00:00.000Z", 14), QIODevice::Append);
        QCOMPARE(compare("append to an invalid file").usedPercent, std::optional(64.0));
        // A new file at the same path is read from its start.
        QVERIFY(QFile::remove(b));
        writeFile(b, record("2025-06-20T00:00:00.000Z", 21));
        setModified(b, base);
        QCOMPARE(compare("replace a file").usedPercent, std::optional(21.0));
        writeFile(b + QStringLiteral(".tmp"), record("2025-06-21T00:00:00.000Z", 22) + record(nullptr, 5));
        QVERIFY(QFile::remove(b));
        QVERIFY(QFile::rename(b + QStringLiteral(".tmp"), b));
        setModified(b, base);
        QCOMPARE(compare("replace by rename").usedPercent, std::optional(22.0));
        writeFile(b, record("2025-06-22T00:00:00.000Z", 23) + record(nullptr, 5)); // same size, rewritten in place
        setModified(b, base);
        QCOMPARE(compare("rewrite in place").usedPercent, std::optional(23.0));
        writeFile(b, record("2025-06-23T00:00:00.000Z", 24));
        setModified(b, base);
        QCOMPARE(compare("shrink").usedPercent, std::optional(24.0));
        // A new file whose only record is older changes nothing.
        writeFile(n, record("2025-05-01T00:00:00.000Z", 31));
        QCOMPARE(compare("add a file with an older record").usedPercent, std::optional(24.0));
        // Its untimestamped record, with a file date later than any timestamp, wins.
        writeFile(n, record(nullptr, 32), QIODevice::Append);
        setModified(n, utc("2025-09-01T00:00:00.000Z"));
        QCOMPARE(compare("its untimestamped record with a new date").usedPercent, std::optional(32.0));
        QVERIFY(QFile::remove(n));
        // Each deletion falls back to the newest record left: 24, then 64 once b is gone.
        QCOMPARE(compare("delete a file").usedPercent, std::optional(24.0));
        QVERIFY(QFile::remove(b));
        QCOMPARE(compare("delete another").usedPercent, std::optional(64.0));
        // The whole folder is removed and then made again with one log.
        QVERIFY(QDir(sessions).removeRecursively());
        QCOMPARE(compare("no folder").sourceDescription, QStringLiteral("No Codex JSONL files found"));
        writeFile(a, record("2025-06-01T00:00:00.000Z", 41));
        QCOMPARE(compare("folder back").usedPercent, std::optional(41.0));
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
    }

    // Records of equal freshness in several files: the reader that takes in only
    // what changed picks the one of the file listed last, as a fresh reading does,
    // however the names order ("/" against ".", bytes beyond ASCII, a folder named
    // like a log with logs below it).
    void equalFreshnessFollowsTheWalkOrder()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        const QStringList names = {QStringLiteral("a/x.jsonl"),
                                   QStringLiteral("a.b/y.jsonl"),
                                   QStringLiteral("a-c.jsonl"),
                                   QStringLiteral("z.jsonl/in.jsonl"),
                                   QStringLiteral("z.jsonl/a/deep.jsonl"),
                                   QString::fromUtf8("\xC3\xA9t\xC3\xA9.jsonl"),
                                   QStringLiteral("Z.jsonl")};
        // Every file first gets a record with the same timestamp.
        for (const QString &name : names)
            writeFile(sessions + QLatin1Char('/') + name, record("2025-06-01T00:00:00.000Z", 1));
        CodexQuotaReader cached(sessions);
        QCOMPARE(cached.readQuota(), CodexQuotaReader(sessions).readQuota());
        QStringList mismatches;
        // Two files at a time get records of a new, equal time: the one listed later wins.
        // The walk lists Z.jsonl, a/x.jsonl, a-c.jsonl, a.b/y.jsonl, z.jsonl/a/deep.jsonl,
        // z.jsonl/in.jsonl, été.jsonl; each pair is (listed earlier, listed later).
        const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {2, 1}, {4, 3}, {6, 0}, {3, 5}, {6, 5}};
        int second = 10;
        double used = 10;
        for (const auto &[first, later] : pairs) {
            // Each pair gets a new second, later than every stamp before it.
            const QByteArray stamp = QStringLiteral("2025-07-01T00:00:%1.000Z").arg(++second).toLatin1();
            // The earlier-listed file is written, then the later one, then the earlier again, with
            // used rising by one each time: 11, 12, 13 for the first pair. The expected used - 1
            // (12 there) is the later-listed file's value, though the earlier one was written
            // last.
            for (const int i : {first, later, first})
                writeFile(sessions + QLatin1Char('/') + names[i], record(stamp.constData(), ++used), QIODevice::Append);
            const CodexQuotaSnapshot fresh = CodexQuotaReader(sessions).readQuota();
            const CodexQuotaSnapshot fromCache = cached.readQuota();
            if (!(fresh == fromCache) || fresh.usedPercent != std::optional(used - 1))
                mismatches << QStringLiteral("%1 and %2: cached %3, fresh %4, want %5")
                                  .arg(names[first], names[later])
                                  .arg(fromCache.usedPercent.value_or(-1))
                                  .arg(fresh.usedPercent.value_or(-1))
                                  .arg(used - 1);
        }
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
        // Removing one log, and then the whole folder named like a log, keeps both readers
        // agreeing.
        QVERIFY(QFile::remove(sessions + QStringLiteral("/z.jsonl/in.jsonl")));
        QCOMPARE(cached.readQuota(), CodexQuotaReader(sessions).readQuota());
        QVERIFY(QDir(sessions + QStringLiteral("/z.jsonl")).removeRecursively());
        QCOMPARE(cached.readQuota(), CodexQuotaReader(sessions).readQuota());
    }

    // Folder listings that are kept between walks follow every change of a folder.
    void keptListingsFollowFolderChanges()
    {
        QTemporaryDir dir;
        const QString sessions = copyFixture(dir);
        const QString day1 = sessions + QStringLiteral("/2025/06/01");
        const QString day2 = sessions + QStringLiteral("/2025/06/02");
        const QString month = sessions + QStringLiteral("/2025/06");
        QDir().mkpath(sessions + QStringLiteral("/2025/05/31"));
        writeFile(sessions + QStringLiteral("/2025/05/31/old.jsonl"), record("2025-05-31T00:00:00.000Z", 51));
        ::sleep(4); // the folders' status-change times settle, so their listings are kept
        CodexQuotaReader cached(sessions);
        // A lister with default settings, whose listing is compared against a fresh
        // CodexLogFiles::list.
        CodexLogLister lister;
        QStringList mismatches;
        auto compare = [&](const char *what) {
            QStringList listed, fresh;
            // Each entry prints its path, whether stat succeeded, and its size.
            for (const CodexLogFiles::Entry &e : lister.list(sessions))
                listed << QString::fromStdString(e.path) + QLatin1Char(' ') + QString::number(e.statOk)
                        + QLatin1Char(' ') + QString::number(e.info.st_size);
            for (const CodexLogFiles::Entry &e : CodexLogFiles::list(sessions))
                fresh << QString::fromStdString(e.path) + QLatin1Char(' ') + QString::number(e.statOk)
                        + QLatin1Char(' ') + QString::number(e.info.st_size);
            if (listed != fresh)
                mismatches << QStringLiteral("%1: listed %2, fresh %3")
                                  .arg(QLatin1String(what), listed.join(QLatin1Char(',')),
                                       fresh.join(QLatin1Char(',')));
            const CodexQuotaSnapshot a = cached.readQuota();
            const CodexQuotaSnapshot b = CodexQuotaReader(sessions).readQuota();
            if (!(a == b))
                mismatches << QStringLiteral("%1: cached %2, fresh %3")
                                  .arg(QLatin1String(what))
                                  .arg(a.usedPercent.value_or(-1))
                                  .arg(b.usedPercent.value_or(-1));
            return b;
        };
        compare("start");
        compare("again");
        writeFile(day1 + QStringLiteral("/added.jsonl"), record("2025-06-30T00:00:00.000Z", 61));
        QCOMPARE(compare("add a file").usedPercent, std::optional(61.0));
        const QStringList names = QDir(day2).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        QVERIFY(!names.isEmpty());
        struct stat before
        {
        };
        // A file in day2 is renamed, and the folder's access and modification times are then put
        // back. utimensat cannot set the status-change time, so only that time still shows the
        // change.
        QVERIFY(::stat(QFile::encodeName(day2).constData(), &before) == 0);
        QVERIFY(QFile::rename(day2 + QLatin1Char('/') + names.first(), day2 + QStringLiteral("/renamed.jsonl.bak")));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(day2).constData(), times, 0) == 0); // the old date put back
        compare("rename away, folder date restored");
        // A whole day folder moves into another month.
        QVERIFY(QDir().rename(sessions + QStringLiteral("/2025/05/31"), month + QStringLiteral("/15")));
        compare("move a folder");
        QVERIFY(QFile::remove(day1 + QStringLiteral("/added.jsonl")));
        compare("remove the added file");
        // A folder named like a log, with a log inside, is made in the moved folder.
        QVERIFY(QDir().mkpath(month + QStringLiteral("/15/deeper.jsonl")));
        writeFile(month + QStringLiteral("/15/deeper.jsonl/inner.jsonl"), record("2025-07-02T00:00:00.000Z", 71));
        QCOMPARE(compare("a folder named like a log").usedPercent, std::optional(71.0));
        compare("unchanged");
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
    }
    // The reader that follows the tree through inotify gives, after every change,
    // what a fresh reader gives, and an unchanged refresh looks nothing up.
    void watchedWalkMatchesAFreshOne()
    {
        QTemporaryDir dir;
        const QString sessions = copyFixture(dir);
        const QString outside = dir.path() + QStringLiteral("/outside");
        const QString a = sessions + QStringLiteral("/2025/06/01/rollout-2025-06-01T09-00-00-0197a1.jsonl");
        const QString b = sessions + QStringLiteral("/2025/06/02/rollout-2025-06-02T10-00-00-0197b2.jsonl");
        const QDateTime base = utc("2025-01-01T00:00:00.000Z");
        CodexQuotaReader cached(sessions);
        // This lister follows the tree through inotify.
        CodexLogLister lister(CodexLogLister::Watch::On);
        QStringList mismatches;
        // Inode, mode, times and link count are printed as well, so a watched entry must match a
        // fresh stat in every detail.
        auto describe = [](const std::vector<CodexLogFiles::Entry> &entries) {
            QStringList out;
            for (const CodexLogFiles::Entry &e : entries) {
                const struct stat &st = e.info;
                out << QStringLiteral("%1 %2 %3 %4 %5 %6.%7 %8.%9 %10")
                           .arg(QString::fromStdString(e.path))
                           .arg(e.statOk)
                           .arg(qint64(st.st_size))
                           .arg(qint64(st.st_ino))
                           .arg(st.st_mode)
                           .arg(qint64(st.st_mtim.tv_sec))
                           .arg(qint64(st.st_mtim.tv_nsec))
                           .arg(qint64(st.st_ctim.tv_sec))
                           .arg(qint64(st.st_ctim.tv_nsec))
                           .arg(qint64(st.st_nlink));
            }
            return out;
        };
        auto compare = [&](const char *what) {
            const QStringList listed = describe(lister.list(sessions));
            const QStringList fresh = describe(CodexLogFiles::list(sessions));
            if (listed != fresh)
                mismatches << QStringLiteral("%1: listed\n  %2\nfresh\n  %3")
                                  .arg(QLatin1String(what), listed.join(QStringLiteral("\n  ")),
                                       fresh.join(QStringLiteral("\n  ")));
            const CodexQuotaSnapshot fromCache = cached.readQuota();
            const CodexQuotaSnapshot expected = CodexQuotaReader(sessions).readQuota();
            if (!(fromCache == expected))
                mismatches << QStringLiteral("%1: cached %2 %3, fresh %4 %5")
                                  .arg(QLatin1String(what))
                                  .arg(fromCache.sourceDescription)
                                  .arg(fromCache.usedPercent.value_or(-1))
                                  .arg(expected.sourceDescription)
                                  .arg(expected.usedPercent.value_or(-1));
            return expected;
        };
        // After no change, a refresh must not walk, list or look anything up, and it must still
        // hold watches.
        auto unchanged = [&](const char *what) {
            const CodexLogLister::Counters before = cached.walkCounters();
            compare(what);
            const CodexLogLister::Counters after = cached.walkCounters();
            if (after.fullWalks != before.fullWalks || after.folderListings != before.folderListings
                || after.entryLookups != before.entryLookups)
                mismatches << QStringLiteral("%1: %2 full walks, %3 listings, %4 lookups")
                                  .arg(QLatin1String(what))
                                  .arg(after.fullWalks - before.fullWalks)
                                  .arg(after.folderListings - before.folderListings)
                                  .arg(after.entryLookups - before.entryLookups);
            if (after.watches == 0)
                mismatches << QStringLiteral("%1: nothing watched").arg(QLatin1String(what));
        };

        compare("start");
        unchanged("unchanged");
        writeFile(a, record("2025-06-10T00:00:00.000Z", 11), QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("append").usedPercent, std::optional(11.0));
        writeFile(a, record(nullptr, 12), QIODevice::Append);
        setModified(a, utc("2025-06-09T00:00:00.000Z"));
        QCOMPARE(compare("an untimestamped record, older file date").usedPercent, std::optional(11.0));
        setModified(a, utc("2025-06-10T00:00:00.000Z"));
        QCOMPARE(compare("touch").usedPercent, std::optional(12.0));
        unchanged("unchanged after touch");
        writeFile(b + QStringLiteral(".tmp"), record("2025-06-21T00:00:00.000Z", 22));
        // ::rename replaces b under its name without the name ever being missing.
        QVERIFY(::rename(QFile::encodeName(b + QStringLiteral(".tmp")).constData(), QFile::encodeName(b).constData())
                == 0);
        QCOMPARE(compare("replace by rename").usedPercent, std::optional(22.0));
        QVERIFY(QFile::remove(b));
        QCOMPARE(compare("delete").usedPercent, std::optional(12.0));
        writeFile(sessions + QStringLiteral("/2025/06/01/added.jsonl"), record("2025-06-23T00:00:00.000Z", 23));
        QCOMPARE(compare("add a file").usedPercent, std::optional(23.0));
        writeFile(sessions + QStringLiteral("/2025/07/01/deep/x.jsonl"), record("2025-07-01T00:00:00.000Z", 24));
        QCOMPARE(compare("add folders").usedPercent, std::optional(24.0));
        unchanged("unchanged after new folders");
        writeFile(sessions + QStringLiteral("/2025/07/01/deep/x.jsonl"), record("2025-07-02T00:00:00.000Z", 25),
                  QIODevice::Append);
        QCOMPARE(compare("append in a new folder").usedPercent, std::optional(25.0));
        // A folder whose log was written before the move is moved into the tree, and that log must
        // be found.
        writeFile(outside + QStringLiteral("/moved/inner/y.jsonl"), record("2025-07-03T00:00:00.000Z", 26));
        QVERIFY(QDir().rename(outside + QStringLiteral("/moved"), sessions + QStringLiteral("/2025/07/moved")));
        QCOMPARE(compare("a folder moved in from outside").usedPercent, std::optional(26.0));
        writeFile(sessions + QStringLiteral("/2025/07/moved/inner/y.jsonl"), record("2025-07-04T00:00:00.000Z", 27),
                  QIODevice::Append);
        QCOMPARE(compare("append in the moved folder").usedPercent, std::optional(27.0));
        QVERIFY(
            QDir().rename(sessions + QStringLiteral("/2025/07/moved"), sessions + QStringLiteral("/2025/06/moved")));
        // A move inside the tree, after which appends at the new path must still be seen.
        compare("a folder moved inside the tree");
        writeFile(sessions + QStringLiteral("/2025/06/moved/inner/y.jsonl"), record("2025-07-05T00:00:00.000Z", 28),
                  QIODevice::Append);
        QCOMPARE(compare("append after the move").usedPercent, std::optional(28.0));
        // Once the folder is moved out its record no longer counts, and writes in it afterwards
        // are ignored.
        QVERIFY(QDir().rename(sessions + QStringLiteral("/2025/06/moved"), outside + QStringLiteral("/back")));
        QCOMPARE(compare("a folder moved out").usedPercent, std::optional(25.0));
        writeFile(outside + QStringLiteral("/back/inner/y.jsonl"), record("2025-07-06T00:00:00.000Z", 29),
                  QIODevice::Append);
        QCOMPARE(compare("a change in the folder moved out").usedPercent, std::optional(25.0));
        QVERIFY(QDir(sessions + QStringLiteral("/2025/07/01")).removeRecursively());
        QCOMPARE(compare("delete a folder tree").usedPercent, std::optional(23.0));
        // A folder is deleted and made again at the same path, and appends in it must be seen.
        QVERIFY(QDir(sessions + QStringLiteral("/2025/07")).removeRecursively());
        writeFile(sessions + QStringLiteral("/2025/07/again.jsonl"), record("2025-06-24T00:00:00.000Z", 24));
        QCOMPARE(compare("a folder deleted and made again").usedPercent, std::optional(24.0));
        writeFile(sessions + QStringLiteral("/2025/07/again.jsonl"), record("2025-06-25T00:00:00.000Z", 25),
                  QIODevice::Append);
        QCOMPARE(compare("append in the folder made again").usedPercent, std::optional(25.0));
        QVERIFY(QDir(sessions + QStringLiteral("/2025/07")).removeRecursively());
        QCOMPARE(compare("and deleted again").usedPercent, std::optional(23.0));

        // Entries whose changes show no event in their folder.
        writeFile(outside + QStringLiteral("/target.jsonl"), record("2025-07-07T00:00:00.000Z", 30));
        // The link's target lies outside the tree, so its growth shows no event in the sessions
        // folder yet must still be seen.
        QVERIFY(QFile::link(outside + QStringLiteral("/target.jsonl"),
                            sessions + QStringLiteral("/2025/06/01/link.jsonl")));
        QCOMPARE(compare("a link").usedPercent, std::optional(30.0));
        writeFile(outside + QStringLiteral("/target.jsonl"), record("2025-07-08T00:00:00.000Z", 31), QIODevice::Append);
        QCOMPARE(compare("the link's target grows").usedPercent, std::optional(31.0));
        QVERIFY(QFile::remove(outside + QStringLiteral("/target.jsonl")));
        QCOMPARE(compare("the link's target is gone").usedPercent, std::optional(23.0));
        const QString twin = outside + QStringLiteral("/twin.jsonl");
        writeFile(twin, record("2025-07-09T00:00:00.000Z", 32));
        // A hard link gives the file a second name outside, and writes through that name must be
        // seen.
        QVERIFY(::link(QFile::encodeName(twin).constData(),
                       QFile::encodeName(sessions + QStringLiteral("/2025/06/01/twin.jsonl")).constData())
                == 0);
        QCOMPARE(compare("a file with a second name outside").usedPercent, std::optional(32.0));
        writeFile(twin, record("2025-07-09T12:00:00.000Z", 33), QIODevice::Append);
        QCOMPARE(compare("written through the other name").usedPercent, std::optional(33.0));
        QVERIFY(QFile::remove(sessions + QStringLiteral("/2025/06/01/link.jsonl")));
        QVERIFY(QFile::remove(sessions + QStringLiteral("/2025/06/01/twin.jsonl")));
        QCOMPARE(compare("the links removed").usedPercent, std::optional(23.0));
        unchanged("unchanged without links");

        // Falling back to a full walk.
        const int walks = cached.walkCounters().fullWalks;
        cached.simulateOverflow();
        lister.simulateOverflow();
        writeFile(a, record("2025-07-10T00:00:00.000Z", 34), QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("overflow").usedPercent, std::optional(34.0));
        QCOMPARE(cached.walkCounters().fullWalks, walks + 1);
        unchanged("unchanged after the overflow");
        // A watch limit of 2 is too few for the tree, so nothing is watched, yet changes are still
        // followed.
        cached.setWatchLimit(2);
        lister.setWatchLimit(2);
        cached.simulateOverflow();
        lister.simulateOverflow();
        compare("too few watches");
        QCOMPARE(cached.walkCounters().watches, 0);
        writeFile(a, record("2025-07-11T00:00:00.000Z", 35), QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("a change while unwatched").usedPercent, std::optional(35.0));
        // -1 lifts the limit, since the unchanged check that follows expects watches again.
        cached.setWatchLimit(-1);
        lister.setWatchLimit(-1);
        writeFile(a, record("2025-07-12T00:00:00.000Z", 36), QIODevice::Append);
        setModified(a, base);
        QCOMPARE(compare("watches again").usedPercent, std::optional(36.0));
        unchanged("unchanged after watching again");

        // The sessions folder itself replaced.
        QVERIFY(QDir().rename(sessions, outside + QStringLiteral("/old-sessions")));
        writeFile(sessions + QStringLiteral("/2025/01/01/other.jsonl"), record("2025-01-01T00:00:00.000Z", 37));
        QCOMPARE(compare("another sessions folder").usedPercent, std::optional(37.0));
        unchanged("unchanged in the other folder");
        QVERIFY(QDir(sessions).removeRecursively());
        QCOMPARE(compare("no folder").sourceDescription, QStringLiteral("No Codex JSONL files found"));
        writeFile(a, record("2025-06-01T00:00:00.000Z", 41));
        QCOMPARE(compare("folder back").usedPercent, std::optional(41.0));
        unchanged("unchanged at the end");
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
    }
};

TAMBREL_TEST_MAIN(TestCodexQuotaReader, QCoreApplication)
#include "tst_codexquotareader.moc"
