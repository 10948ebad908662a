/*
 * Checks the strict JSON reader in three ways. First, isValid and Document::parse must both match
 * the expected verdict of every JsonTestSuite row. Second, the incremental Grammar must log the
 * same events whether a text is fed whole, in one-byte pieces or in three-byte pieces. Third, a
 * few hand-made fragments pin down rules for numbers, string escapes and top-level values.
 * EventLog is the handler the Grammar calls back, and events drives one Grammar over one text and
 * turns the log into the value the slots compare.
 */
#include "system/StrictJson.h"
#include "system/StrictJsonGrammar.h"

#include "JsonTestSuite.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <string>

namespace {

// Writes down every event, with its offsets and the text it was handed.
struct EventLog
{
    std::string log;
    bool openContainer(bool object, std::size_t at) { return add(object ? "{" : "[", at); }
    bool closeContainer(bool object, std::size_t end) { return add(object ? "}" : "]", end); }
    bool beginString(bool isKey, std::size_t at) { return add(isKey ? "key" : "string", at); }
    bool endString(bool, std::size_t end) { return add("end", end); }
    bool beginNumber(std::size_t at) { return add("number", at); }
    bool endNumber(std::size_t end) { return add("end", end); }
    bool literal(StrictJson::Literal which, std::size_t begin, std::size_t end)
    {
        // A literal is logged by its enum value at its start, followed by an empty mark at its
        // end, so both of its offsets appear in the log.
        return add(std::to_string(int(which)).c_str(), begin) && add("", end);
    }
    // Text is appended with no separator, so a string handed over in several calls logs exactly
    // like one handed over at once, which the piecewise comparison depends on.
    void text(const char *bytes, std::size_t size) { log.append(bytes, size); }
    bool add(const char *what, std::size_t at)
    {
        log += ' ';
        log += what;
        log += '@' + std::to_string(at) + ' ';
        return true;
    }
};

QByteArray events(std::string_view text, std::size_t piece)
{
    EventLog handler;
    StrictJson::Grammar grammar;
    // substr clips the last piece: a 7-byte text with piece 3 is fed as 3, 3 and 1 bytes. An empty
    // text is never fed, and only finish judges it.
    for (std::size_t at = 0; at < text.size(); at += piece)
        grammar.feed(handler, text.substr(at, piece));
    // Only finish gives the verdict. A rejected text returns a fixed marker instead of its partial
    // log, so rejection compares like any other result.
    if (!grammar.finish(handler))
        return QByteArrayLiteral("not JSON");
    return QByteArray::fromStdString(handler.log);
}

} // namespace

class TestStrictJson : public QObject
{
    Q_OBJECT
private slots:
    void suite_data() { JsonTestSuite::addRows(); }
    void suite()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        // The size is passed explicitly so that rows holding a NUL byte are not cut short.
        const std::string_view text(content.constData(), std::size_t(content.size()));
        QCOMPARE(StrictJson::isValid(text), accept);
        QCOMPARE(StrictJson::Document::parse(text).has_value(), accept);
    }

    // The grammar gives the same events and texts however the text is cut, even
    // inside a token or an escape.
    void suiteInPieces_data() { JsonTestSuite::addRows(); }
    void suiteInPieces()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        const std::string_view text(content.constData(), std::size_t(content.size()));
        // A piece at least as long as the text feeds it in one call. The max with 1 keeps the loop
        // step nonzero for an empty text, where a piece of 0 would never advance.
        const QByteArray whole = events(text, std::max<std::size_t>(text.size(), 1));
        QCOMPARE(whole != "not JSON", accept);
        for (const std::size_t piece : {std::size_t(1), std::size_t(3)})
            QCOMPARE(events(text, piece), whole);
    }

    void fragments_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accept");
        QTest::newRow("fraction without digits") << QByteArray("[2.e3]") << false;
        QTest::newRow("trailing point") << QByteArray("[-2.]") << false;
        QTest::newRow("leading point") << QByteArray("[.5e1]") << false;
        QTest::newRow("raw newline in a string") << QByteArray("[\"a\nb\"]") << false;
        QTest::newRow("raw tab in a string") << QByteArray("[\"a\tb\"]") << false;
        QTest::newRow("\\x escape") << QByteArray("[\"\\x41\"]") << false;
        QTest::newRow("\\U escape") << QByteArray("[\"\\U0041\"]") << false;
        // The explicit length keeps the embedded NUL byte, which the char-pointer constructor
        // alone would stop at.
        QTest::newRow("backslash before NUL") << QByteArray("[\"\\\0\"]", 6) << false;
        QTest::newRow("blanks around a scalar") << QByteArray(" \n42\t ") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("two values") << QByteArray("{} {}") << false;
    }
    void fragments()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accept);
        const std::string_view view(text.constData(), std::size_t(text.size()));
        QCOMPARE(StrictJson::isValid(view), accept);
        const std::optional<StrictJson::Document> document = StrictJson::Document::parse(view);
        QCOMPARE(document.has_value(), accept);
        if (accept) { // the one accepted row: 42 with blanks around it
            const StrictJson::Node &root = document->root().node();
            QCOMPARE(root.kind, StrictJson::Kind::Number);
            // 42 must come out as an exact integer, not only as a number kind.
            QVERIFY(root.isInteger);
            QCOMPARE(root.integer, qint64(42));
        }
    }
};

TAMBREL_TEST_MAIN(TestStrictJson, QCoreApplication)
#include "tst_strictjson.moc"
