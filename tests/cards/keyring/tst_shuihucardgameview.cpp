/*
 * Tests the album page, ShuihuCardGameView, end to end against a local CommunityTestServer. init
 * starts a fresh server for each test, adds account u1 and stores its token under a new keyring
 * service, and cleanup removes both, so no test sees another's server state. Each test first seeds
 * u1's points, draws used and collection through setAlbum and builds a store with makeStore. It
 * then shows the page and checks the status line, metrics, grid, stage rotation and keyboard
 * focus. Draw tests either queue card ranks in nextCards or set a fault on the draw endpoint, then
 * wait on drawFinished before they check the outcome.
 */
#include "cards/ShuihuAlbumWidgets.h"
#include "cards/ShuihuCardFace.h"
#include "cards/ShuihuCardGameView.h"
#include "community/client/CommunityAccountStore.h"

#include "CommunityTestServer.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;

// Fault must be a registered metatype for QTest::addColumn<Fault> and QFETCH(Fault, ...) in the
// failed-draw data table to compile and run.
Q_DECLARE_METATYPE(CommunityTestServer::Fault)

// Drives the album page against the local community service, through a real
// account store whose token lives in a private gnome-keyring.
class TestShuihuCardGameView : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // Keyring service name made fresh in init; makeStore points signed-in stores at it, and
    // cleanup deletes the token stored under it.
    QString m_service;
    // Token the server issued when u1 was added; init writes it into the keyring under m_service.
    QString m_token;

    // A signed-out store is given a service name with ".none" appended, a name under which init
    // never stores a token. A signed-in store blocks in QCoro::waitFor until restoreSession
    // finishes, so the page sees the session from its first moment.
    std::unique_ptr<CommunityAccountStore> makeStore(bool signIn)
    {
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = signIn ? m_service : m_service + u".none"_qs;
        auto store = std::make_unique<CommunityAccountStore>(configuration);
        if (signIn)
            QCoro::waitFor(store->restoreSession());
        return store;
    }

    // Copies u1 from the server, overwrites balance, draws used and collection, and writes it
    // back. The page only sees the change on its next fetch, which is why
    // firstLoadSelectsTheFirstOwnedCard calls refreshCollection after setting it. The account
    // lookup is dereferenced unchecked, so init must have added u1.
    void setAlbum(qint64 balance, qint64 drawsUsed, QList<ShuihuCollectionEntry> collection)
    {
        auto account = *m_server->account(u"u1"_qs);
        account.pointsBalance = balance;
        account.drawsUsed = drawsUsed;
        account.collection = std::move(collection);
        m_server->updateAccount(account);
    }

    // The label is dereferenced without a null check; a renamed label crashes the test rather than
    // failing it.
    static QString statusText(const ShuihuCardGameView &page)
    {
        return page.findChild<QLabel *>(u"statusLine"_qs)->text();
    }
    static QAbstractButton *button(const ShuihuCardGameView &page, const QString &name)
    {
        return page.findChild<QAbstractButton *>(name);
    }
    // Counts the logged requests to one endpoint; each comparison adds 1 when it matches and 0
    // otherwise.
    static int shuihuRequests(const CommunityTestServer &server, Endpoint endpoint)
    {
        int count = 0;
        for (const auto &request : server.requests())
            count += request.endpoint == endpoint;
        return count;
    }

private slots:
    // The locale is fixed to US English so grouped numbers format as "5,000" and "1,000,000", the
    // forms the expected strings use.
    void initTestCase()
    {
        TAMBREL_REQUIRE_PRIVATE_KEYRING();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        CommunityTestServer::Account lin;
        lin.id = u"u1"_qs;
        lin.nickname = u"Lin"_qs;
        lin.pointsBalance = 5000;
        m_token = m_server->addAccount(lin);
        // A new service name per test, derived from this prefix, keeps tokens from separate tests
        // apart.
        m_service = newKeyringService(QStringLiteral("tambrel.test.cards"));
        QVERIFY(storeKeyringSecret(m_service, m_token.toUtf8()));
    }

    // Deleting the token before dropping the server leaves nothing behind in the keyring between
    // tests.
    void cleanup()
    {
        CommunityTokenStore(m_service).deleteToken();
        m_server.reset();
    }

    void signedOutPageOffersSignIn()
    {
        // The ".none" service holds no token, so this store starts signed out.
        auto store = makeStore(false);
        int opened = 0;
        ShuihuCardGameView page(*store, [&] { ++opened; });
        page.resize(1000, page.sizeHint().height());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(statusText(page), u"登录后可使用账户积分抽卡 / Sign in to draw"_qs);
        QVERIFY(!page.canDraw());
        QVERIFY(!button(page, u"drawButton"_qs)->isEnabled());
        auto *refresh = page.findChild<ShuihuSymbolButton *>(u"refreshButton"_qs);
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(refresh->symbol(), u"arrow.clockwise"_qs);
        auto *link = button(page, u"signInLink"_qs);
        QVERIFY(link->isVisible());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, 1);
        // The 50 ms wait gives the page time to send a status request if it were going to; zero
        // requests afterwards shows that a signed-out page asks for nothing.
        QTest::qWait(50);
        QCOMPARE(shuihuRequests(*m_server, Endpoint::shuihuStatus), 0);

        // Default stats without a status or an account.
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"pointsMetric"_qs)->value(), u"0"_qs);
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"uniqueMetric"_qs)->value(), u"0 / 108"_qs);
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"drawsMetric"_qs)->value(), u"0 / 10"_qs);
        auto *progress = page.findChild<ShuihuProgressColumn *>(u"progressColumn"_qs);
        QCOMPARE(progress->percentText(), u"0%"_qs);
        // At 0% the fill still measures 3 pixels wide, the width this test expects for an empty
        // bar.
        QCOMPARE(progress->fillRect().width(), 3.0);
        QCOMPARE(progress->rewardText(), u"集齐奖励 1,000,000 分 / Completion reward"_qs);
        // The stage keeps its size with the sign-in link under the button.
        QCOMPARE(page.findChild<ShuihuCardStage *>(u"cardStage"_qs)->size(), QSize(322, 318));
        // The cost badge hugs its 12-pixel text: 8 on the sides, 5 above and below.
        auto *badge = page.findChild<QLabel *>(u"costBadge"_qs);
        // The badge's size is checked against its font metrics plus padding, with one pixel of
        // slack for rounding.
        const QFontMetrics badgeText(badge->font());
        QVERIFY2(std::abs(badge->height() - (badgeText.height() + 10)) <= 1,
                 QByteArray::number(badge->height()).constData());
        QVERIFY2(std::abs(badge->width() - (badgeText.horizontalAdvance(badge->text()) + 16)) <= 1,
                 QByteArray::number(badge->width()).constData());
        QVERIFY(badge->height() < 30);
        QVERIFY(page.findChild<QLabel *>(u"statusLine"_qs)->height() >= 30);
        // The screenshot is saved beside the test binary for a person to look at; nothing asserts
        // on it.
        page.grab().save(QCoreApplication::applicationDirPath() + u"/album-signed-out.png"_qs);
    }

    void firstLoadSelectsTheFirstOwnedCard()
    {
        // Entries are rank and count. Rank 12 has count 0, so only 40 and 3 are owned, and the
        // page should pick 40, the first owned entry in list order, even though 3 is the lower
        // rank.
        setAlbum(5000, 6, {{12, 0}, {40, 2}, {3, 1}});
        auto store = makeStore(true);
        QVERIFY(store->isSignedIn());
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        QVERIFY(!page.selectedCardID());
        // Before the first load nothing is selected and the stage shows the back (0°); after the
        // load it turns to the face (180°).
        QCOMPARE(page.cardRotation(), 0.0);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.selectedCardID(), std::optional<qint64>(40), WaitLimits::hangMilliseconds);
        QCOMPARE(page.cardRotation(), 180.0);
        QCOMPARE(page.featuredCard()->rank, qint64(40));
        QVERIFY(!page.lastReceipt() && !page.feedback());
        // Ten draws a day minus the six already used leaves the 4 that the status line reports.
        QCOMPARE(statusText(page), u"今日剩余 4 次 · 每位武将概率 1/108"_qs);
        QVERIFY(page.canDraw());
        QVERIFY(!button(page, u"signInLink"_qs)->isVisible());
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"pointsMetric"_qs)->value(), u"5,000"_qs);
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"drawsMetric"_qs)->value(), u"6 / 10"_qs);

        // The grid lists owned and missing cards by the filter.
        auto *grid = page.findChild<ShuihuCollectionGrid *>(u"collectionGrid"_qs);
        // With the default filter the grid holds the whole 108-card catalogue, owned or not.
        QCOMPARE(grid->cells().size(), 108);

        // Screen readers read every card by name, and the stage by its face.
        QAccessibleInterface *cards = QAccessible::queryAccessibleInterface(grid);
        QCOMPARE(cards->childCount(), 108);
        // The accessible child index is rank minus one, so child 39 is rank 40, read with its
        // count of 2.
        QCOMPARE(cards->child(39)->text(QAccessible::Name),
                 ShuihuCardFace::accessibilityLabel(shuihuCardCatalog[39], 2));
        // Child 11 is rank 12, whose count of 0 makes it read as not yet owned.
        QCOMPARE(cards->child(11)->text(QAccessible::Name), u"第12张，尚未获得"_qs);
        QCOMPARE(QAccessible::queryAccessibleInterface(page.findChild<ShuihuCardStage *>(u"cardStage"_qs))
                     ->text(QAccessible::Name),
                 ShuihuCardFace::accessibilityLabel(shuihuCardCatalog[39], 2));
        page.setFilter(CollectionFilter::collected);
        // Only ranks 3 and 40 pass the collected filter, and the cells are ordered by rank, so
        // rank 3 comes first.
        QCOMPARE(grid->cells().size(), 2);
        QCOMPARE(grid->cells()[0].card.rank, qint64(3));
        auto *segments = page.findChild<ShuihuSegmentedControl *>(u"filterControl"_qs);
        // Segment 2 is the missing filter, which leaves 108 − 2 = 106 cards.
        QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(2).center());
        QCOMPARE(page.filter(), CollectionFilter::missing);
        QCOMPARE(grid->cells().size(), 106);

        // A tap on a missing card changes nothing; on an owned one it shows that card.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(40));
        page.setFilter(CollectionFilter::collected);
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(3));

        // Later status changes never move the stage by themselves.
        setAlbum(5000, 6, {{80, 1}, {40, 2}, {3, 1}});
        page.refreshCollection();
        QTRY_COMPARE_WITH_TIMEOUT(page.findChild<ShuihuScoreMetric *>(u"uniqueMetric"_qs)->value(), u"3 / 108"_qs,
                                  WaitLimits::hangMilliseconds);
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(3));
        // The page's height at its size hint with a signed-in account; the signed-out layout is
        // checked only through the stage size.
        QCOMPARE(page.height(), 630);
        page.grab().save(QCoreApplication::applicationDirPath() + u"/album-signed-in.png"_qs);
    }

    void drawShowsTheNewCard()
    {
        // The draws hand out ranks in queue order: 7 first, a new card, then 40, a duplicate that
        // takes its count from 2 to 3.
        setAlbum(5000, 0, {{40, 2}});
        m_server->nextCards = {7, 40};
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.selectedCardID(), std::optional<qint64>(40), WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);

        QSignalSpy finished(&page, &ShuihuCardGameView::drawFinished);
        auto *draw = page.findChild<ShuihuSymbolButton *>(u"drawButton"_qs);
        QTest::mouseClick(draw, Qt::LeftButton);
        QVERIFY(page.isDrawing());
        QCOMPARE(page.cardRotation(), 0.0);
        QVERIFY(!page.lastReceipt() && !page.feedback());
        QCOMPARE(draw->text(), u"聚义星光中… / Drawing…"_qs);
        QCOMPARE(draw->symbol(), u"sparkles"_qs);
        QVERIFY(!draw->isEnabled());
        QVERIFY(page.findChild<ShuihuCardStage *>(u"cardStage"_qs)->isDrawing());
        // A second press while drawing sends nothing.
        page.drawCard();

        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        QCOMPARE(shuihuRequests(*m_server, Endpoint::shuihuDraw), 1);
        QCOMPARE(page.lastReceipt()->cardId, qint64(7));
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(7));
        QCOMPARE(page.cardRotation(), 180.0);
        // Owning 40 and now 7 makes two unique cards out of 108.
        QCOMPARE(page.feedback(), std::optional(u"新武将入册！第 2 / 108 张"_qs));
        QCOMPARE(statusText(page), u"新武将入册！第 2 / 108 张"_qs);
        QCOMPARE(page.feedbackColor(), QColor::fromRgbF(0.08f, 0.32f, 0.28f));
        QVERIFY(!page.isDrawing());
        QCOMPARE(draw->text(), u"消耗 1,000 积分抽一张 / Draw One Card"_qs);
        // One draw costs 1,000 points: 5,000 − 1,000 = 4,000.
        QCOMPARE(page.findChild<ShuihuScoreMetric *>(u"pointsMetric"_qs)->value(), u"4,000"_qs);

        // The idempotency key is built from a lower-case UUID.
        QByteArray key;
        // The loop keeps the header of the last draw request, which here is the only one.
        for (const auto &request : m_server->requests())
            if (request.endpoint == Endpoint::shuihuDraw)
                key = request.header("Idempotency-Key");
        QVERIFY2(
            QRegularExpression(u"^pellmarch-shuihu-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_qs)
                .match(QString::fromLatin1(key))
                .hasMatch(),
            key.constData());

        // A duplicate.
        QTest::mouseClick(draw, Qt::LeftButton);
        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        QCOMPARE(page.feedback(), std::optional(u"重复卡 · 当前共 3 张 / Duplicate"_qs));
        page.grab().save(QCoreApplication::applicationDirPath() + u"/album-after-draw.png"_qs);

        // Tapping an owned card clears the result line and the receipt.
        page.setFilter(CollectionFilter::collected);
        auto *grid = page.findChild<ShuihuCollectionGrid *>(u"collectionGrid"_qs);
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());
        // The collected filter now holds ranks 7 and 40, so cell 0 is rank 7. Selecting it drops
        // the receipt and the feedback from the earlier draw.
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(7));
        QVERIFY(!page.lastReceipt() && !page.feedback());
    }

    // By keys alone: Tab goes from the draw button to the filter and on to the
    // grid; a draw pressed with Space disables the button while it runs, and
    // the focus comes back to it when the draw ends.
    void keyboardWalksThePageAndDrawKeepsTheFocus()
    {
        // One owned card, 40, so Return on the collected grid selects it. One card is queued for
        // the single draw whose receipt this test checks.
        setAlbum(5000, 0, {{40, 2}});
        m_server->nextCards = {7};
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);
        auto *draw = button(page, u"drawButton"_qs);
        auto *filter = page.findChild<ShuihuSegmentedControl *>(u"filterControl"_qs);
        auto *grid = page.findChild<ShuihuCollectionGrid *>(u"collectionGrid"_qs);

        draw->setFocus();
        QTest::keyClick(draw, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), filter);
        QTest::keyClick(filter, Qt::Key_Right);
        QCOMPARE(page.filter(), CollectionFilter::collected);
        QTest::keyClick(filter, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_Return); // the one owned card
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(40));
        QTest::keyClick(grid, Qt::Key_Backtab);
        QTest::keyClick(filter, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), draw);

        QSignalSpy finished(&page, &ShuihuCardGameView::drawFinished);
        QTest::keyClick(draw, Qt::Key_Space);
        QVERIFY(page.isDrawing());
        // Disabling the button during the draw takes the focus away from it.
        QVERIFY(!draw->hasFocus());
        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        QCOMPARE(page.lastReceipt()->cardId, qint64(7));
        QVERIFY(draw->isEnabled());
        // The focus returns to the draw button only because it was still on whatever widget the
        // disabled button had handed it to.
        QCOMPARE(QApplication::focusWidget(), draw);

        // Where the user moved the focus during the draw, it stays.
        QTest::keyClick(draw, Qt::Key_Space);
        QVERIFY(page.isDrawing());
        QCOMPARE(QApplication::focusWidget(), filter); // where the disabled button sent it
        grid->setFocus();
        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        // The user moved the focus to the grid during the draw, so it is not pulled back to the
        // button when the draw ends.
        QCOMPARE(QApplication::focusWidget(), grid);
    }

    // The grid stays where it is scrolled while the focus leaves it and comes
    // back, by Tab and Shift+Tab; only a card moved by a key scrolls it, to show
    // that card. A grid scrolled away from its current card takes the focus on a
    // card in view.
    void gridKeepsItsScrollWhenTheFocusLeaves()
    {
        // All 108 cards in the grid make it taller than its scroll area, so the bar has room to
        // move.
        setAlbum(5000, 0, {{40, 2}});
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);
        auto *filter = page.findChild<ShuihuSegmentedControl *>(u"filterControl"_qs);
        auto *grid = page.findChild<ShuihuCollectionGrid *>(u"collectionGrid"_qs);
        auto *scroll = page.findChild<QScrollArea *>(u"collectionScroll"_qs);
        QScrollBar *bar = scroll->verticalScrollBar();
        QCOMPARE(grid->cells().size(), 108);
        QVERIFY(bar->maximum() > 0);
        // Grabs the viewport so the pixels before and after a focus round trip can be compared,
        // including the mark on the current card.
        const auto shown = [&] { return scroll->viewport()->grab().toImage(); };
        // cellRect is in grid coordinates; translating by the grid's position inside the viewport
        // gives viewport coordinates for the containment test.
        const auto inView = [&](int index) {
            const QRect cell = grid->cellRect(index).translated(grid->pos());
            return scroll->viewport()->rect().contains(cell);
        };

        // Leaves and re-enters the grid both ways: Tab out then Backtab in, then Backtab to the
        // filter and Tab back in. After every step the scroll value must be unchanged. The pixel
        // check is skipped when the current card is expected to change.
        const auto tabOutAndBack = [&](const char *where, bool sameCard) {
            const int value = bar->value();
            const QImage before = shown();
            QTest::keyClick(grid, Qt::Key_Tab);
            QVERIFY2(!grid->hasFocus(), where);
            QVERIFY2(bar->value() == value,
                     qPrintable(QStringLiteral("%1: out %2, was %3").arg(where).arg(bar->value()).arg(value)));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QVERIFY2(grid->hasFocus(), where);
            QVERIFY2(bar->value() == value,
                     qPrintable(QStringLiteral("%1: back %2, was %3").arg(where).arg(bar->value()).arg(value)));
            QTest::keyClick(grid, Qt::Key_Backtab);
            QVERIFY2(QApplication::focusWidget() == filter, where);
            QVERIFY2(bar->value() == value, where);
            QTest::keyClick(filter, Qt::Key_Tab);
            QVERIFY2(grid->hasFocus(), where);
            QVERIFY2(bar->value() == value, where);
            // The same cards, and the mark on the same one.
            if (sameCard)
                QVERIFY2(shown() == before, where);
        };

        filter->setFocus(Qt::TabFocusReason);
        QTest::keyClick(filter, Qt::Key_Tab);
        QVERIFY(grid->hasFocus());
        QCOMPARE(bar->value(), 0);
        tabOutAndBack("at the top", true);
        // Entering from the filter and going round again leaves the current card at index 0.
        QCOMPARE(grid->currentIndex(), 0);

        // Down by keys scrolls to show the card; leaving and coming back keeps that.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(grid, Qt::Key_Down);
        const int current = grid->currentIndex();
        QVERIFY(current > 0);
        QVERIFY(bar->value() > 0);
        QVERIFY(inView(current));
        tabOutAndBack("after keys", true);
        QCOMPARE(grid->currentIndex(), current);

        // Scrolled by the bar to the end, away from the current card: the focus
        // comes back on a card in view, and the grid stays at the end.
        bar->setValue(bar->maximum());
        QVERIFY(!inView(current));
        tabOutAndBack("scrolled away", false);
        QVERIFY(grid->currentIndex() != current);
        QVERIFY(inView(grid->currentIndex()));
        // Moving right from a card that is already in view must not pull the grid away from the
        // end.
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(inView(grid->currentIndex()));
    }

    // In a window too small for the page, the scroll area around the page shows
    // the card that takes the focus, whole, instead of the middle of the grid.
    void pageScrollShowsTheFocusedCard()
    {
        setAlbum(5000, 0, {{40, 2}});
        auto store = makeStore(true);
        QScrollArea window;
        window.setWidgetResizable(true);
        // The scroll area takes ownership of the page through setWidget, so it is created with new
        // and not deleted here.
        auto *page = new ShuihuCardGameView(*store, [] {});
        window.setWidget(page);
        // 420 pixels is shorter than the page, so the outer scroll area gets a range and has to
        // move to show the grid.
        window.resize(1000, 420);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(page->canDraw(), WaitLimits::hangMilliseconds);
        auto *filter = page->findChild<ShuihuSegmentedControl *>(u"filterControl"_qs);
        auto *grid = page->findChild<ShuihuCollectionGrid *>(u"collectionGrid"_qs);
        QVERIFY(window.verticalScrollBar()->maximum() > 0);
        // Maps the current cell's top-left from grid coordinates into the outer viewport and
        // checks that the whole cell fits inside it.
        const auto cardShown = [&] {
            const QRect card(grid->mapTo(window.viewport(), grid->cellRect(grid->currentIndex()).topLeft()),
                             grid->cellRect(grid->currentIndex()).size());
            return window.viewport()->rect().contains(card);
        };

        filter->setFocus(Qt::TabFocusReason);
        QTest::keyClick(filter, Qt::Key_Tab);
        QVERIFY(grid->hasFocus());
        QVERIFY2(cardShown(), qPrintable(QString::number(window.verticalScrollBar()->value())));
        QTest::keyClick(grid, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), filter);
        QTest::keyClick(filter, Qt::Key_Tab);
        QVERIFY2(cardShown(), qPrintable(QString::number(window.verticalScrollBar()->value())));
    }

    void firstDrawTurnsTheCard()
    {
        // A new user: nothing owned, nothing selected.
        setAlbum(5000, 0, {});
        // A single queued rank, so the first draw yields card 9.
        m_server->nextCards = {9};
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);
        QVERIFY(!page.selectedCardID());
        auto *stage = page.findChild<ShuihuCardStage *>(u"cardStage"_qs);

        // The stage when the receipt arrives, and its frames while the draw runs.
        std::optional<double> angleAtReceipt;
        // Records the stage angle at the first state change that carries a receipt, the moment the
        // turn should start.
        connect(&page, &ShuihuCardGameView::stateChanged, &page, [&] {
            if (page.lastReceipt() && !angleAtReceipt)
                angleAtReceipt = stage->angle();
        });
        QImage midTurn;
        // A 10 ms precise timer polls the angle after the receipt and grabs one frame while it
        // lies strictly between 5° and 175°, proof of a frame in mid-turn.
        QTimer frames;
        frames.setTimerType(Qt::PreciseTimer);
        connect(&frames, &QTimer::timeout, &page, [&] {
            if (!page.lastReceipt())
                return;
            const double angle = stage->angle();
            if (midTurn.isNull() && angle > 5 && angle < 175)
                midTurn = stage->grab().toImage();
        });
        frames.start(10);
        QSignalSpy finished(&page, &ShuihuCardGameView::drawFinished);
        page.drawCard();
        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        frames.stop();
        QCOMPARE(page.selectedCardID(), std::optional<qint64>(9));
        QCOMPARE(page.cardRotation(), 180.0);
        // The turn runs on the animation clock, which starts when the event loop
        // first gets to it: on a loaded machine it may end just after the draw.
        QTRY_COMPARE_WITH_TIMEOUT(stage->angle(), 180.0, WaitLimits::hangMilliseconds);

        // The turn starts from the back when the card arrives and passes through
        // the turn to the face, not a jump.
        QVERIFY(angleAtReceipt);
        // An angle under 90° means the stage was still on the back when the card arrived.
        QVERIFY2(*angleAtReceipt < 90, qPrintable(QString::number(*angleAtReceipt)));
        QVERIFY(!midTurn.isNull());
        // The mid-turn frame must differ from the settled face, or the turn was a jump.
        QVERIFY(midTurn != stage->grab().toImage());
    }

    void resultTextWaitsTheFullPause()
    {
        // 20,000 points and no draws used cover eight draws at 1,000 each inside the daily limit
        // of ten.
        setAlbum(20000, 0, {{40, 1}});
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);

        // From the receipt (the stage starts turning) to the result text.
        QElapsedTimer sinceReceipt;
        // The timer starts at the first state change that has a receipt but no feedback yet; it is
        // invalidated before each draw, so every draw is timed on its own.
        connect(&page, &ShuihuCardGameView::stateChanged, &page, [&] {
            if (page.lastReceipt() && !page.feedback() && !sinceReceipt.isValid())
                sinceReceipt.start();
        });
        QSignalSpy finished(&page, &ShuihuCardGameView::drawFinished);
        for (int draw = 0; draw < 8; ++draw) {
            sinceReceipt.invalidate();
            QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);
            page.drawCard();
            QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
            QVERIFY(page.feedback());
            QVERIFY(sinceReceipt.isValid());
            const qint64 pause = sinceReceipt.elapsed();
            // The result text must wait at least 650 ms after the receipt for every one of the
            // eight draws.
            QVERIFY2(pause >= 650, qPrintable(QStringLiteral("draw %1: %2 ms").arg(draw).arg(pause)));
        }
    }

    // Each row pairs an injected HTTP status and error tag with the status text the page must
    // show, with or without a selected card.
    void failedDrawTurnsBackToTheSelectedCard_data()
    {
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("limit, card selected")
            << true << Fault::error(429, u"daily_draw_limit"_qs) << u"今日 10 次已用完 / Daily draw limit reached"_qs;
        QTest::newRow("points, nothing selected")
            << false << Fault::error(402, u"insufficient_points"_qs) << u"积分不足 1,000 / Not enough points"_qs;
        QTest::newRow("server error") << true << Fault::error(500, u"boom"_qs)
                                      << u"抽卡暂时失败，请重试 / Draw failed"_qs;
    }
    void failedDrawTurnsBackToTheSelectedCard()
    {
        QFETCH(bool, withCard);
        QFETCH(Fault, fault);
        QFETCH(QString, text);
        setAlbum(5000, 0, withCard ? QList<ShuihuCollectionEntry>{{40, 2}} : QList<ShuihuCollectionEntry>{});
        auto store = makeStore(true);
        ShuihuCardGameView page(*store, [] {});
        page.resize(1000, page.sizeHint().height());
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(page.canDraw(), WaitLimits::hangMilliseconds);
        // The fault is set only after the first load, so the status fetch succeeds and only the
        // draw request fails.
        m_server->setFault(Endpoint::shuihuDraw, fault);
        QSignalSpy finished(&page, &ShuihuCardGameView::drawFinished);
        page.drawCard();
        QVERIFY(finished.wait(WaitLimits::hangMilliseconds));
        QCOMPARE(page.feedback(), std::optional(text));
        // After a failure the stage turns back to the selected card's face (180°), or to the back
        // (0°) when nothing was selected.
        QCOMPARE(page.cardRotation(), withCard ? 180.0 : 0.0);
        QCOMPARE(page.selectedCardID().has_value(), withCard);
        QVERIFY(!page.isDrawing());
        // Even after the limit and points errors the page allows another draw; the injected fault
        // leaves the account on the server unchanged.
        QVERIFY(page.canDraw());
    }
};

// The widgets under test need a QApplication rather than a core application.
TAMBREL_TEST_MAIN(TestShuihuCardGameView, QApplication)
#include "tst_shuihucardgameview.moc"
