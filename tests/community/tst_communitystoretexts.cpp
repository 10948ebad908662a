/*
 * Checks each failure and feedback text of the account and message stores against the exact
 * literal the user reads, one data row per text. The data function pairs each store's static
 * accessor with its bilingual literal, and the test function fetches the two columns and compares
 * them, so a failing row names the accessor whose text drifted. Only static accessors are called,
 * so no store object, server or event loop is needed.
 */
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QTest>

// The texts the stores show on failure and as feedback, each against the
// literal the user reads: the stores' tests compare what a store shows with
// these functions, so a wrong letter here would pass them all.
class TestCommunityStoreTexts : public QObject
{
    Q_OBJECT
private slots:
    void textsAreTheUsersTexts_data()
    {
        // The text column holds what the store returns and the expected column holds the literal;
        // QCOMPARE prints both when they differ.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        using Account = CommunityAccountStore;
        using Room = CommunityMessageStore;
        // Row names are what the test log shows for a failure, so each one names the situation in
        // which the store shows that text.
        QTest::newRow("session restore") << Account::restoreFailedText()
                                         << QStringLiteral("账户服务暂时不可用 / Account service unavailable");
        QTest::newRow("leaderboard") << Account::leaderboardFailedText()
                                     << QStringLiteral("排行榜暂时不可用 / Leaderboard unavailable");
        QTest::newRow("profile save") << Account::profileFailedText()
                                      << QStringLiteral("资料保存失败 / Profile could not be saved");
        QTest::newRow("poker status") << Account::pokerStatusFailedText()
                                      << QStringLiteral("牌桌积分暂时无法同步 / Poker points unavailable");
        QTest::newRow("settlement") << Account::settlementFailedText()
                                    << QStringLiteral("牌局结算失败 / Poker settlement failed");
        QTest::newRow("album status") << Account::shuihuStatusFailedText()
                                      << QStringLiteral("水浒卡册暂时无法同步 / Card collection unavailable");
        QTest::newRow("card draw") << Account::drawFailedText()
                                   << QStringLiteral("抽卡失败，请稍后重试 / Card draw failed");
        QTest::newRow("room refresh") << Room::refreshFailedText()
                                      << QStringLiteral("交流内容同步失败 / Could not refresh discussion");
        QTest::newRow("post signed out") << Room::signInToPostText()
                                         << QStringLiteral("请先登录后再发言 / Sign in to post");
        QTest::newRow("post below 3 points")
            << Room::postCostText() << QStringLiteral("发言需要 3 积分 / Posting costs 3 points");
        QTest::newRow("post insufficient_points")
            << Room::insufficientPointsText()
            << QStringLiteral("积分不足，请保持应用运行以获取积分 / Not enough points");
        QTest::newRow("post cooldown") << Room::cooldownText()
                                       << QStringLiteral("请稍后再发言 / Please wait before posting again");
        QTest::newRow("post objectionable_content")
            << Room::objectionableText() << QStringLiteral("内容不符合社区规则 / This post violates community rules");
        QTest::newRow("post failed") << Room::postFailedText()
                                     << QStringLiteral("发送失败，请稍后重试 / Could not send post");
        QTest::newRow("report accepted") << Room::reportSubmittedText()
                                         << QStringLiteral("已提交举报 / Report submitted");
        QTest::newRow("report failed") << Room::reportFailedText()
                                       << QStringLiteral("举报发送失败 / Could not submit report");
    }
    // Runs once per data row. QFETCH reads that row's values by column name, so these names must
    // match the addColumn calls exactly.
    void textsAreTheUsersTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Exact comparison: a changed letter, space or separator in either language fails the row.
        QCOMPARE(text, expected);
    }
};

// The second argument names the application class; a core application suffices because these tests
// make no widgets.
TAMBREL_TEST_MAIN(TestCommunityStoreTexts, QCoreApplication)
#include "tst_communitystoretexts.moc"
