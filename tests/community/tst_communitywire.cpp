/*
 * Checks the community wire format: reading server answers into records with decode, parseValue
 * and decodeValue, and writing payloads back with toJson and encode. A Decoded result tests as
 * true on success and holds an error message otherwise, which tests print on failure. The rows
 * hold answers to a strict JSON grammar, case-sensitive keys with extra keys ignored, exact 64-bit
 * integers, timestamps as UTC milliseconds, optional members, and equality over every field and
 * order. The helpers build answers by joining text, so a single member can be varied while the
 * rest of the record stays valid.
 */
#include "community/client/CommunityJson.h"
#include "community/client/CommunityModels.h"
#include "community/client/ShuihuModels.h"

#include "JsonTestSuite.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

using namespace CommunityJson;
using namespace CommunityWire;

namespace {

// The complete account, whose values accountDecodesStrictly expects after every valid row.
const QByteArray account =
    R"({"id":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":true})";

// The default collection holds two entries with 2 + 1 = 3 copies, matching uniqueCount 2 and
// totalCopies 3; a different dayKey builds a record that differs in that one field only.
QByteArray status(const QByteArray &collection = R"([{"cardId":3,"copies":2},{"cardId":9,"copies":1}])",
                  const QByteArray &dayKey = "2026-01-01")
{
    return R"({"pointsBalance":5000,"drawsUsed":1,"dailyLimit":10,"drawsRemaining":9,"dayKey":")" + dayKey
        + R"(","resetsAt":1767312000000,"uniqueCount":2,"totalCopies":3,"rewardClaimed":false,"collection":)"
        + collection + "}";
}

// The account with one value written as given.
QByteArray withBalance(const QByteArray &number)
{
    // The number is inserted unquoted and unchecked, so texts that are not valid JSON numbers
    // reach the decoder exactly as written.
    return QByteArray("{\"id\":\"u1\",\"nickname\":\"Lin\",\"pointsBalance\":") + number
        + ",\"pointsEarnedTotal\":40,\"leaderboardVisible\":true}";
}

QByteArray withNickname(const QByteArray &text)
{
    // The nickname is put between quotes without escaping, so raw control characters and backslash
    // sequences reach the parser as written.
    return QByteArray("{\"id\":\"u1\",\"nickname\":\"") + text
        + "\",\"pointsBalance\":12,\"pointsEarnedTotal\":40,\"leaderboardVisible\":true}";
}

} // namespace

class TestCommunityWire : public QObject
{
    Q_OBJECT
private slots:
    void accountDecodesStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::newRow("complete") << account << true;
        QTest::newRow("extra keys ignored") << QByteArray(
            R"({"extra":[1,2],"id":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                            << true;
        // 12.0 has an integral value and is read as 12, while 1.5 and the string "12" are refused
        // below.
        QTest::newRow("integral float") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":12.0,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                        << true;
        QTest::newRow("visibility missing")
            << QByteArray(R"({"id":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40})") << false;
        QTest::newRow("visibility null") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":null})")
                                         << false;
        QTest::newRow("visibility a number") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":1})")
                                             << false;
        QTest::newRow("1.5 is no integer") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":1.5,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                           << false;
        QTest::newRow("integer as text") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":"12","pointsEarnedTotal":40,"leaderboardVisible":true})")
                                         << false;
        // 9223372036854775808 is one past the largest qint64, so it must be refused rather than
        // wrapped or rounded.
        QTest::newRow("beyond 64 bits") << QByteArray(
            R"({"id":"u1","nickname":"Lin","pointsBalance":9223372036854775808,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                        << false;
        QTest::newRow("id a number") << QByteArray(
            R"({"id":1,"nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                     << false;
        // Key lookup is case-sensitive, so "ID" leaves the required "id" missing.
        QTest::newRow("key case differs") << QByteArray(
            R"({"ID":"u1","nickname":"Lin","pointsBalance":12,"pointsEarnedTotal":40,"leaderboardVisible":true})")
                                          << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
        QTest::newRow("empty body") << QByteArray("") << false;
        // The body must be one value with nothing after it.
        QTest::newRow("two values") << QByteArray("{} {}") << false;
        // Texts Qt's own parser takes although they are no JSON.
        QTest::newRow("2.e3") << withBalance("2.e3") << false;
        QTest::newRow("-2.") << withBalance("-2.") << false;
        QTest::newRow(".5e1") << withBalance(".5e1") << false;
        QTest::newRow("raw newline in a string") << withNickname("Li\nn") << false;
        QTest::newRow("raw tab in a string") << withNickname("Li\tn") << false;
        QTest::newRow("\\x41") << withNickname("\\x41") << false;
        QTest::newRow("\\U0041") << withNickname("\\U0041") << false;
        // The explicit length of 5 keeps the embedded NUL that a C string would end on; a
        // backslash followed by NUL is no valid escape.
        QTest::newRow("backslash before NUL") << withNickname(QByteArray("Li\\\0n", 5)) << false;
    }

    // The syntax every answer is held to, on JSONTestSuite's must-accept and
    // must-reject texts; which records a value makes is checked above.
    void answerSyntaxIsStrict_data() { JsonTestSuite::addRows(); }

    void answerSyntaxIsStrict()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accept);
        // parseValue checks syntax alone, apart from any record.
        const Decoded<QJsonValue> value = parseValue(content);
        QVERIFY2(bool(value) == accept, value ? "accepted" : qPrintable(value.error()));
        // Whatever record is expected, a rejected text never decodes.
        if (!accept)
            QVERIFY(!decode<EmptyResponse>(content));
    }

    void accountDecodesStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        // Each account row is wrapped as the "account" member of an envelope, so the errors are
        // reported from that root.
        const auto decoded = decode<AccountEnvelope>(R"({"account":)" + json + "}");
        QCOMPARE(bool(decoded), valid);
        if (!valid)
            QVERIFY(!decoded.error().isEmpty());
        else
            QCOMPARE(decoded->account, (CommunityAccount{QStringLiteral("u1"), QStringLiteral("Lin"), 12, 40, true}));
    }

    void failureNamesTheMember()
    {
        const auto decoded = decode<AccountEnvelope>(R"({"account":{"id":"u1"}})");
        QVERIFY(!decoded);
        // The message names the missing member by its dotted path from the root, not just by its
        // own key.
        QVERIFY2(decoded.error().contains(QStringLiteral("account.nickname")), qPrintable(decoded.error()));
    }

    void integersStayExact()
    {
        // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so it only comes
        // through exact if integers are never read through a double; the other two values are the
        // largest qint64 and one above the smallest.
        const auto decoded = decode<HeartbeatEnvelope>(
            R"({"pointsBalance":9007199254740993,"activeSeconds":-9223372036854775807,"leaseVersion":9223372036854775807})");
        QVERIFY(decoded);
        QCOMPARE(decoded->pointsBalance, Q_INT64_C(9007199254740993));
        QCOMPARE(decoded->activeSeconds, Q_INT64_C(-9223372036854775807));
        QCOMPARE(decoded->leaseVersion, std::numeric_limits<qint64>::max());
    }

    void datesAreMilliseconds_data()
    {
        QTest::addColumn<QByteArray>("resetsAt");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("milliseconds");
        QTest::newRow("250") << QByteArray("250") << true << qint64(250);
        // A fraction is accepted and 250.4 gives 250 ms, while text, null and a value as large as
        // 1e300 are refused.
        QTest::newRow("fraction") << QByteArray("250.4") << true << qint64(250);
        QTest::newRow("negative") << QByteArray("-1000") << true << qint64(-1000);
        QTest::newRow("large") << QByteArray("1767312000123") << true << qint64(1767312000123);
        QTest::newRow("ISO text") << QByteArray(R"("2026-01-02T00:00:00Z")") << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << qint64(0);
        QTest::newRow("beyond any date") << QByteArray("1e300") << false << qint64(0);
    }

    void datesAreMilliseconds()
    {
        QFETCH(QByteArray, resetsAt);
        QFETCH(bool, valid);
        QFETCH(qint64, milliseconds);
        const auto decoded = decode<PokerStatusEnvelope>(
            R"({"poker":{"pointsBalance":1,"dailyWon":0,"dailyLimit":7500,"dailyRemaining":7500,"dayKey":"d","resetsAt":)"
            + resetsAt + "}}");
        QCOMPARE(bool(decoded), valid);
        if (valid) {
            QCOMPARE(decoded->poker.resetsAt, QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC));
            // QDateTime equality compares moments, not time specs, so UTC is checked separately.
            QCOMPARE(decoded->poker.resetsAt.timeSpec(), Qt::UTC);
        }
    }

    void leaderboardOwnEntryIsOptional_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("hasMe");
        const QByteArray entry =
            R"({"rank":1,"publicId":"p1","nickname":"Lin","pointsBalance":9,"isCurrentUser":true})";
        // A missing or null "me" both give no own entry; "entries" is required, and a "me" that is
        // present must be a complete entry.
        QTest::newRow("no me") << QByteArray(R"({"entries":[]})") << true << false;
        QTest::newRow("me null") << QByteArray(R"({"entries":[],"me":null})") << true << false;
        QTest::newRow("me") << QByteArray(R"({"entries":[)" + entry + R"(],"me":)" + entry + "}") << true << true;
        QTest::newRow("broken me") << QByteArray(R"({"entries":[],"me":{"rank":1}})") << false << false;
        QTest::newRow("no entries") << QByteArray(R"({"me":null})") << false << false;
        QTest::newRow("broken entry") << QByteArray(R"({"entries":[{"rank":"1"}]})") << false << false;
    }

    void leaderboardOwnEntryIsOptional()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(bool, hasMe);
        const auto decoded = decode<LeaderboardEnvelope>(json);
        QCOMPARE(bool(decoded), valid);
        if (valid)
            QCOMPARE(bool(decoded->me), hasMe);
    }

    void messagesAndDisplayNames_data()
    {
        QTest::addColumn<QByteArray>("nickname"); // the member's JSON, empty for absent
        QTest::addColumn<QString>("displayName");
        QTest::newRow("absent") << QByteArray() << "匿名用户 / Anonymous";
        QTest::newRow("null") << QByteArray(R"("nickname":null,)") << "匿名用户 / Anonymous";
        QTest::newRow("blank") << QByteArray(R"("nickname":" \n\t ",)") << "匿名用户 / Anonymous";
        // Display names are trimmed, and a blank, null or missing nickname falls back to the
        // anonymous text.
        QTest::newRow("padded") << QByteArray(R"("nickname":"  Lin Mei \n",)") << "Lin Mei";
    }

    void messagesAndDisplayNames()
    {
        QFETCH(QByteArray, nickname);
        QFETCH(QString, displayName);
        // The nickname member carries its own trailing comma, so the empty row leaves it out and
        // the object stays valid.
        const auto decoded =
            decode<MessagesEnvelope>(R"({"messages":[{"id":"m1","roomId":"quenfold",)" + nickname
                                     + R"("text":"hi","createdAt":1000,"expiresAt":2000,"authorKey":"a1"}]})");
        QVERIFY(decoded);
        QCOMPARE(decoded->messages.size(), 1);
        QCOMPARE(decoded->messages[0].displayName(), displayName);
        // createdAt is read as 1000 ms past the epoch in UTC.
        QCOMPARE(decoded->messages[0].createdAt, QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    }

    void mutationAnswer()
    {
        // Every member is optional, so {} gives the default envelope; a member that is present
        // must still have the right type, and a message must be complete.
        const auto empty = decode<MessageMutationEnvelope>("{}");
        QVERIFY(empty);
        QCOMPARE(*empty, MessageMutationEnvelope{});
        const auto refused = decode<MessageMutationEnvelope>(R"({"error":"cooldown","remainingCooldown":12})");
        QVERIFY(refused);
        QCOMPARE(refused->error, std::optional<QString>(QStringLiteral("cooldown")));
        QCOMPARE(refused->remainingCooldown, std::optional<qint64>(12));
        QVERIFY(!decode<MessageMutationEnvelope>(R"({"remainingCooldown":"12"})"));
        QVERIFY(!decode<MessageMutationEnvelope>(R"({"message":{"id":"m1"}})"));
    }

    void emptyResponseTakesAnyValue()
    {
        // Any JSON value is taken, but an empty body or a text that is not JSON is still refused.
        QVERIFY(decode<EmptyResponse>("null"));
        QVERIFY(decode<EmptyResponse>("[1]"));
        QVERIFY(decode<EmptyResponse>(R"("ok")"));
        QVERIFY(!decode<EmptyResponse>(""));
        QVERIFY(!decode<EmptyResponse>("<html>"));
    }

    void reportReasons()
    {
        QStringList raw;
        for (CommunityReportReason r : allCommunityReportReasons())
            raw.append(rawValue(r));
        // The raw values come in this fixed order; reading them back is case-sensitive, and an
        // unknown or empty text gives nullopt.
        QCOMPARE(raw, (QStringList{"spam", "harassment", "personal_information", "scam", "other"}));
        QCOMPARE(communityReportReasonFromRawValue(QStringLiteral("personal_information")),
                 std::optional(CommunityReportReason::personalInformation));
        QCOMPARE(communityReportReasonFromRawValue(QStringLiteral("Spam")), std::nullopt);
        QCOMPARE(communityReportReasonFromRawValue(QString()), std::nullopt);
    }

    void albumRecords()
    {
        // The status is wrapped as the "cards" member.
        const auto decoded = decode<ShuihuStatusEnvelope>(R"({"cards":)" + status() + "}");
        QVERIFY(decoded);
        QCOMPARE(decoded->cards.collection, (QList<ShuihuCollectionEntry>{{3, 2}, {9, 1}}));
        QCOMPARE(decoded->cards.resetsAt, QDateTime::fromMSecsSinceEpoch(1767312000000, Qt::UTC));

        const auto empty = decode<ShuihuStatusEnvelope>(R"({"cards":)" + status("[]") + "}");
        QVERIFY(empty);
        QVERIFY(empty->cards.collection.isEmpty());
        // A null collection or an entry without copies makes the whole status fail.
        QVERIFY(!decode<ShuihuStatusEnvelope>(R"({"cards":)" + status("null") + "}"));
        QVERIFY(!decode<ShuihuStatusEnvelope>(R"({"cards":)" + status(R"([{"cardId":3}])") + "}"));

        // Order and every field count for equality.
        const auto swapped = decode<ShuihuStatusEnvelope>(
            R"({"cards":)" + status(R"([{"cardId":9,"copies":1},{"cardId":3,"copies":2}])") + "}");
        const auto otherDay = decode<ShuihuStatusEnvelope>(
            R"({"cards":)" + status(R"([{"cardId":3,"copies":2},{"cardId":9,"copies":1}])", "2026-01-02") + "}");
        QVERIFY(swapped && otherDay);
        // Equality depends on entry order as well as on the other fields.
        QVERIFY(!(swapped->cards == decoded->cards));
        QVERIFY(!(otherDay->cards == decoded->cards));

        // The encoders write what the decoders read.
        const auto again = decodeValue<ShuihuCollectionStatus>(toJson(decoded->cards));
        QVERIFY(again);
        QCOMPARE(*again, decoded->cards);

        ShuihuDrawReceipt receipt;
        receipt.cardId = 108;
        receipt.isNew = true;
        receipt.copies = 1;
        receipt.cost = 1000;
        receipt.rewardGranted = true;
        receipt.rewardAmount = 1000000;
        receipt.resetsAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
        receipt.collection = {{108, 1}};
        // Going through encode to bytes tests a full text round trip inside the "draw" envelope.
        const auto drawn = decode<ShuihuDrawEnvelope>(R"({"draw":)" + encode(toJson(receipt)) + "}");
        QVERIFY(drawn);
        QCOMPARE(drawn->draw, receipt);
        QJsonObject missing = toJson(receipt);
        missing.remove(QStringLiteral("rewardAmount"));
        // rewardAmount is required even though it could be inferred from rewardGranted.
        QVERIFY(!decodeValue<ShuihuDrawReceipt>(missing));
    }

    void payloads()
    {
        QCOMPARE(QJsonDocument::fromJson(encode(toJson(LeasePayload{7}))).object(), (QJsonObject{{"leaseVersion", 7}}));
        // A delta one beyond 2^53 in size must survive encoding and parsing as an exact integer.
        QCOMPARE(QJsonDocument::fromJson(encode(toJson(PokerSettlementPayload{QStringLiteral("h"), -9007199254740993})))
                     .object()
                     .value(QStringLiteral("delta"))
                     .toInteger(),
                 Q_INT64_C(-9007199254740993));
        QCOMPARE(QJsonDocument::fromJson(encode(toJson(ProfilePayload{QStringLiteral("名"), true}))).object(),
                 (QJsonObject{{"nickname", QStringLiteral("名")}, {"leaderboardVisible", true}}));
    }
};

TAMBREL_TEST_MAIN(TestCommunityWire, QCoreApplication)
#include "tst_communitywire.moc"
