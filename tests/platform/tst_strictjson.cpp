/*
 * Checks that StrictJson's validator and its parser agree on every input: each row of a shared
 * JSON test suite, and each hand-picked fragment, must be accepted or rejected by both alike. The
 * fragments cover numbers with a bare decimal point, raw control characters and unknown escapes
 * inside strings, empty input and two top-level values. The single accepted fragment must also
 * parse to the integer 42.
 */
#include "platform/StrictJson.h"

#include "JsonTestSuite.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QTest>

class TestStrictJson : public QObject
{
    Q_OBJECT
private slots:
    void suite_data() { JsonTestSuite::addRows(); }
    void suite()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        // The view takes its length from the array, not from a terminator, so it covers every
        // byte, embedded NULs included.
        const std::string_view text(content.constData(), std::size_t(content.size()));
        QCOMPARE(StrictJson::isValid(text), accept);
        QCOMPARE(StrictJson::Document::parse(text).has_value(), accept);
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
        // The explicit length 6 keeps the NUL after the backslash and the closing quote and
        // bracket; without it the array would stop at the NUL.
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
            QVERIFY(root.isInteger);
            QCOMPARE(root.integer, qint64(42));
        }
    }
};

TAMBREL_TEST_MAIN(TestStrictJson, QCoreApplication)
#include "tst_strictjson.moc"
