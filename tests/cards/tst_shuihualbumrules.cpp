/*
 * Unit tests for the ShuihuAlbum rule functions, using small helpers that build collection
 * statuses, accounts and signed-in store views. Each test slot feeds hand-built values into one
 * group of rules: filter raw values, owned copies and card filtering, default and featured card
 * choice, status text and the draw condition, draw results, error messages and progress figures.
 * Data-driven slots pair a _data table of rows with a body that reads each row through QFETCH. The
 * locale test pins US English before checking formatted numbers and restores the C locale at the
 * end.
 */
#include "cards/CardPainting.h"
#include "cards/ShuihuAlbumRules.h"

#include "TestHome.h"

#include <QLocale>
#include <QTest>

using namespace ShuihuAlbum;

namespace {

// Builds a status with a fixed daily limit of 10. The tests read each collection entry as a pair
// of card rank and copies, so {7, 2} means two copies of card 7.
ShuihuCollectionStatus status(qint64 remaining, QList<ShuihuCollectionEntry> collection = {}, qint64 unique = 0)
{
    ShuihuCollectionStatus s;
    s.drawsRemaining = remaining;
    s.dailyLimit = 10;
    s.collection = std::move(collection);
    s.uniqueCount = unique;
    return s;
}

// Every account gets the same id, so only the balance varies between tests.
CommunityAccount account(qint64 balance)
{
    CommunityAccount a;
    a.id = QStringLiteral("u1");
    a.pointsBalance = balance;
    return a;
}

// The status built here has no collection entries, and restoring and syncing keep their defaults.
StoreView signedIn(qint64 balance, qint64 remaining)
{
    StoreView view;
    view.isSignedIn = true;
    view.account = account(balance);
    view.status = status(remaining);
    return view;
}

// Reduces cards to their ranks so filter results can be compared as plain lists.
QList<qint64> ranks(const QList<ShuihuCardDefinition> &cards)
{
    QList<qint64> result;
    for (const auto &c : cards)
        result << c.rank;
    return result;
}

} // namespace

class TestShuihuAlbumRules : public QObject
{
    Q_OBJECT
private slots:
    void filterRawValues()
    {
        // Raw values are case-sensitive. "Missing" and an empty string both yield no filter.
        QCOMPARE(rawValue(CollectionFilter::all), u"all"_qs);
        QCOMPARE(rawValue(CollectionFilter::collected), u"collected"_qs);
        QCOMPARE(rawValue(CollectionFilter::missing), u"missing"_qs);
        QCOMPARE(filterFromRawValue(u"missing"_qs), std::optional(CollectionFilter::missing));
        QVERIFY(!filterFromRawValue(u"Missing"_qs));
        QVERIFY(!filterFromRawValue(QString()));
        QCOMPARE(segmentTitle(CollectionFilter::collected), u"已获得 / Owned"_qs);
    }

    void copiesAndFilters()
    {
        // The first entry for a card counts; a second is never seen.
        const auto s = std::optional(status(3, {{5, 0}, {7, 2}, {7, 9}, {9, 1}}));
        QCOMPARE(ownedCopies(s, 7), qint64(2));
        QCOMPARE(ownedCopies(s, 5), qint64(0));
        QCOMPARE(ownedCopies(s, 8), qint64(0));
        // A status that is not loaded counts as zero copies for any card.
        QCOMPARE(ownedCopies(std::nullopt, 7), qint64(0));

        // 108 is the whole catalog. With only cards 7 and 9 owned, the missing filter keeps the
        // other 106 in ascending rank order.
        QCOMPARE(filteredCards(s, CollectionFilter::all).size(), 108);
        QCOMPARE(ranks(filteredCards(s, CollectionFilter::collected)), QList<qint64>({7, 9}));
        const auto missing = ranks(filteredCards(s, CollectionFilter::missing));
        QCOMPARE(missing.size(), 106);
        QVERIFY(missing.contains(5)); // an entry with 0 copies
        QVERIFY(missing.contains(8)); // no entry at all
        QVERIFY(std::is_sorted(missing.begin(), missing.end()));
        // With no status every card counts as missing and none as collected.
        QCOMPARE(filteredCards(std::nullopt, CollectionFilter::missing).size(), 108);
        QVERIFY(filteredCards(std::nullopt, CollectionFilter::collected).isEmpty());
    }

    void defaultCardSkipsEntriesWithoutCopies()
    {
        // Entry order decides. Card 12 is skipped for having 0 copies, so 40 is picked before 3
        // even though 3 has the lower rank.
        QCOMPARE(defaultCardId(status(1, {{12, 0}, {40, 2}, {3, 1}})), std::optional<qint64>(40));
        QVERIFY(!defaultCardId(status(1, {{12, 0}})));
        QVERIFY(!defaultCardId(std::nullopt));
    }

    void featuredAndStageCopies()
    {
        ShuihuDrawReceipt receipt;
        receipt.cardId = 20;
        receipt.copies = 3;
        // The receipt card wins over the selected rank 5. With no receipt the selection is used,
        // and rank 109 lies outside the 108-card catalog, so it yields nothing.
        QCOMPARE(featuredCard(receipt, 5)->rank, qint64(20));
        QCOMPARE(featuredCard(std::nullopt, 5)->rank, qint64(5));
        QVERIFY(!featuredCard(std::nullopt, std::nullopt));
        QVERIFY(!featuredCard(std::nullopt, 109));
        receipt.cardId = 0;
        QVERIFY(!featuredCard(receipt, 5)); // an unknown receipt card hides the selection

        receipt.cardId = 20;
        // Once a status is loaded it is the only source. Card 20 has no entry there, so the result
        // is 0 even though the receipt says 3.
        QCOMPARE(stageCopies(status(1, {{21, 4}}), receipt, 20), qint64(0)); // missing from a loaded status
        QCOMPARE(stageCopies(std::nullopt, receipt, 20), qint64(3));
        receipt.copies = 0;
        // Without a status the receipt copies are used with a floor of 1. So 0 copies shows as 1,
        // and no receipt at all also gives 1.
        QCOMPARE(stageCopies(std::nullopt, receipt, 20), qint64(1));
        receipt.copies = 1;
        QCOMPARE(stageCopies(std::nullopt, receipt, 20), qint64(1));
        QCOMPARE(stageCopies(std::nullopt, std::nullopt, 20), qint64(1));
    }

    // The rows fix the text precedence: restoring first, then sign-in, then a missing status
    // (shown as syncing), then the daily limit, then the inclusive 1,000-point threshold (999
    // fails, 1000 passes).
    void statusTextAndDrawCondition_data()
    {
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<bool>("isSignedIn");
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canDraw");
        const QString syncing = u"正在同步卡册 / Syncing collection"_qs;
        QTest::newRow("signed out") << false << false << false << 5000ll << 5ll << false
                                    << u"登录后可使用账户积分抽卡 / Sign in to draw"_qs << false;
        // Restoring changes only the text. A signed-in view with a status and enough points can
        // still draw.
        QTest::newRow("restoring wins") << true << true << true << 5000ll << 5ll << false << syncing << true;
        QTest::newRow("restoring signed out") << true << false << false << 0ll << 0ll << false << syncing << false;
        QTest::newRow("no status yet") << false << true << false << 5000ll << 5ll << false << syncing << false;
        QTest::newRow("999") << false << true << true << 999ll << 5ll << false
                             << u"积分不足 1,000 / Not enough points"_qs << false;
        QTest::newRow("1000") << false << true << true << 1000ll << 4ll << false
                              << u"今日剩余 4 次 · 每位武将概率 1/108"_qs << true;
        QTest::newRow("limit beats points")
            << false << true << true << 10ll << 0ll << false
            << u"今日 10 次已用完，中国时区 00:00 重置 / Daily limit reached"_qs << false;
        // Syncing leaves the remaining-draws text in place but blocks drawing.
        QTest::newRow("syncing") << false << true << true << 5000ll << 2ll << true
                                 << u"今日剩余 2 次 · 每位武将概率 1/108"_qs << false;
    }
    void statusTextAndDrawCondition()
    {
        QFETCH(bool, restoring);
        QFETCH(bool, isSignedIn);
        QFETCH(bool, hasStatus);
        QFETCH(qint64, balance);
        QFETCH(qint64, remaining);
        QFETCH(bool, syncing);
        QFETCH(QString, text);
        QFETCH(bool, canDraw);
        StoreView view;
        view.isRestoring = restoring;
        view.isSignedIn = isSignedIn;
        view.isSyncing = syncing;
        // Account and status stay empty unless the row asks for them, as in a signed-out or
        // not-yet-loaded view.
        if (isSignedIn)
            view.account = account(balance);
        if (hasStatus)
            view.status = status(remaining);
        QCOMPARE(drawStatusText(view), text);
        QCOMPARE(ShuihuAlbum::canDraw(view, false), canDraw);
        QVERIFY(!ShuihuAlbum::canDraw(view, true)); // never while a draw runs
    }

    void noAccountCannotDraw()
    {
        // Signed in with a status but no account, the absent balance is reported as not enough
        // points.
        StoreView view = signedIn(5000, 3);
        view.account.reset();
        QCOMPARE(drawStatusText(view), u"积分不足 1,000 / Not enough points"_qs);
        QVERIFY(!ShuihuAlbum::canDraw(view, false));
    }

    void resultTexts()
    {
        ShuihuDrawReceipt receipt;
        receipt.isNew = true;
        receipt.uniqueCount = 37;
        receipt.copies = 1;
        QCOMPARE(resultText(receipt), u"新武将入册！第 37 / 108 张"_qs);
        // The colour for a new card is also the fallback when there is no receipt. Once
        // rewardGranted is set, both the completion text and the red colour take precedence over
        // isNew.
        QCOMPARE(feedbackColor(receipt), CardPainting::rgb(0.08, 0.32, 0.28));
        receipt.isNew = false;
        receipt.copies = 3;
        QCOMPARE(resultText(receipt), u"重复卡 · 当前共 3 张 / Duplicate"_qs);
        receipt.rewardGranted = true;
        receipt.isNew = true;
        QCOMPARE(resultText(receipt), u"聚义圆满！已获得 1,000,000 积分 / Collection complete!"_qs);
        QCOMPARE(feedbackColor(receipt), CardPainting::rgb(0.68, 0.08, 0.08));
        QCOMPARE(feedbackColor(std::nullopt), CardPainting::rgb(0.08, 0.32, 0.28));
    }

    // Only three server codes get their own text. session_expired, unknown codes, timeouts,
    // transport errors and decoding errors all fall back to the generic failure message, while a
    // cancellation gets the network message.
    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const QString failed = u"抽卡暂时失败，请重试 / Draw failed"_qs;
        QTest::newRow("points") << 0 << u"insufficient_points"_qs << u"积分不足 1,000 / Not enough points"_qs;
        QTest::newRow("limit") << 0 << u"daily_draw_limit"_qs << u"今日 10 次已用完 / Daily draw limit reached"_qs;
        QTest::newRow("login") << 0 << u"login_required"_qs << u"登录已失效，请重新登录 / Session expired"_qs;
        QTest::newRow("expired") << 0 << u"session_expired"_qs << failed;
        QTest::newRow("other code") << 0 << u"boom"_qs << failed;
        QTest::newRow("timeout") << 1 << QString() << failed;
        QTest::newRow("transport") << 2 << QString() << failed;
        QTest::newRow("decoding") << 3 << QString() << failed;
        QTest::newRow("cancellation") << 4 << QString() << u"网络连接失败，请重试 / Network error"_qs;
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, text);
        // Starts as a cancellation, which the default branch (kind 4) keeps. The server status
        // stays at 429 because the rows vary only the code.
        CommunityCallError error = CommunityCancellation{};
        switch (kind) {
        case 0: error = CommunityServiceError::server(429, code); break;
        case 1: error = CommunityServiceError::requestTimedOut(); break;
        case 2: error = CommunityServiceError::transport(u"down"_qs); break;
        case 3: error = CommunityServiceError::decoding(u"bad"_qs); break;
        default: break;
        }
        QCOMPARE(drawFailureText(error), text);
    }

    // The percent is unique/108 rounded down: 1 gives 0.9 → 0, 40 gives 37.03 → 37, and 107 gives
    // 99.07 → 99.
    void statsFigures_data()
    {
        QTest::addColumn<qint64>("unique");
        QTest::addColumn<qint64>("percent");
        QTest::newRow("1") << 1ll << 0ll;
        QTest::newRow("40") << 40ll << 37ll;
        QTest::newRow("107") << 107ll << 99ll;
        QTest::newRow("108") << 108ll << 100ll;
    }
    void statsFigures()
    {
        QFETCH(qint64, unique);
        QFETCH(qint64, percent);
        const auto s = std::optional(status(1, {}, unique));
        QCOMPARE(progressPercent(s), percent);
        // The fill width is checked only for a complete album, where it equals the full width
        // passed in.
        if (unique == 108)
            QCOMPARE(progressFillWidth(s, 200), 200.0);
    }

    void statsDefaultsAndTexts()
    {
        // The default locale is pinned so that numbers such as 1,000 are checked under a known
        // setting. It is reset to C at the end so later tests are not affected.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(progressPercent(std::nullopt), 0ll);
        // With no status the bar still gets a minimum width of 3.0 out of 200 rather than zero.
        QCOMPARE(progressFillWidth(std::nullopt, 200), 3.0);
        QCOMPARE(rewardText(std::nullopt), u"集齐奖励 1,000,000 分 / Completion reward"_qs);
        auto s = status(1);
        s.rewardClaimed = true;
        QCOMPARE(rewardText(s), u"百万积分奖励已领取 / Reward claimed"_qs);
        QCOMPARE(formatPoints(1000), u"1,000"_qs);
        // The first catalog card's help text joins its names with the copy count. Zero copies
        // gives the not-collected text instead.
        QCOMPARE(cellHelpText(shuihuCardCatalog[0], 2), u"呼保义 宋江 · 2 张"_qs);
        QCOMPARE(cellHelpText(shuihuCardCatalog[0], 0), u"尚未获得 / Not collected"_qs);
        QLocale::setDefault(QLocale::c());
    }
};

TAMBREL_TEST_MAIN(TestShuihuAlbumRules, QCoreApplication)
#include "tst_shuihualbumrules.moc"
