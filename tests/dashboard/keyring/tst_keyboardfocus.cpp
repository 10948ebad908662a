// Where the keyboard is, on every page of the dashboard in both themes, signed
// out and signed in: the page's focus chain walked with Tab as a keyboard user
// walks it. Each stop must be wholly in view, show a focus mark (its rendering
// with the focus that Tab gave differs from its rendering without the focus)
// that stands 3:1 apart from the control and the page, a click's focus shows
// none on a button, nor does a click on the marked button, and every stop and
// every control a screen reader meets has a name. Runs against a real gnome-keyring in a private D-Bus
// session (run-with-keyring.sh), which holds the signed-in account's token.

#include "cards/ShuihuCardGameView.h"
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/client/CommunityTokenStore.h"
#include "community/views/CommunityView.h"
#include "dashboard/DashboardPageFactory.h"
#include "dashboard/DashboardView.h"
#include "poker/PokerSettlementJournal.h"
#include "poker/engine/PokerGame.h"
#include "poker/engine/PokerPacer.h"
#include "poker/views/PokerGameView.h"
#include "system/Settings.h"
#include "ui/FocusRing.h"

#include "CommunityTestServer.h"
#include "DashboardFixture.h"
#include "KeyboardWalk.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

// The pages, all on the test's account store; poker deals at once, from a
// fixed seed.
class Pages final : public DashboardPageFactory
{
public:
    explicit Pages(CommunityAccountStore &store) : m_store(store) {}
    QWidget *makeCommunityPage(const DashboardPageContext &) override
    {
        community = new CommunityView(m_store);
        return community;
    }
    QWidget *makePokerPage(const DashboardPageContext &context) override
    {
        game = PokerGame::create(PokerSettlementJournal(), std::make_shared<PokerImmediatePacer>(), PokerRandom(7));
        return new PokerGameView(m_store, game, context.openCommunity, 7500, 386, 464);
    }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &context) override
    {
        return new ShuihuCardGameView(m_store, context.openCommunity);
    }

    std::shared_ptr<PokerGame> game; // the last poker page's
    QPointer<CommunityView> community; // the last community page

private:
    CommunityAccountStore &m_store;
};

} // namespace

class TestKeyboardFocus : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    QString m_service;

    std::unique_ptr<CommunityAccountStore> makeStore(bool signIn)
    {
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = signIn ? m_service : m_service + QStringLiteral(".none");
        auto store = std::make_unique<CommunityAccountStore>(configuration);
        QCoro::waitFor(store->restoreSession());
        return store;
    }

    // The dashboard on `page` at `size`, settled: the page faded in, the
    // community's calls answered.
    struct Shown
    {
        std::unique_ptr<CommunityAccountStore> store;
        std::unique_ptr<AppState> state;
        std::shared_ptr<Pages> pages;
        std::unique_ptr<DashboardView> view;
    };
    Shown show(DashboardPage page, bool sport, bool signIn, QSize size, fixture::Services &fakes)
    {
        Shown s;
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        s.store = makeStore(signIn);
        s.state = std::make_unique<AppState>(fakes.services());
        fixture::refreshAndWait(*s.state);
        s.pages = std::make_shared<Pages>(*s.store);
        s.view = std::make_unique<DashboardView>(*s.state, nullptr, s.pages);
        s.view->resize(size);
        s.view->selectPage(page);
        s.view->show();
        if (!QTest::qWaitForWindowActive(s.view.get()))
            qWarning("the dashboard did not become active");
        if (!QTest::qWaitFor([&] { return !s.view->isAnimating(); }, WaitLimits::hangMilliseconds))
            qWarning("the page did not settle");
        // The service's first answers in, so that none lands during the walk and
        // changes the page between its renders.
        const auto answered = [&] {
            const CommunityAccountStore &store = *s.store;
            if (store.isRestoring() || store.isSigningIn() || store.isPokerSyncing() || store.isShuihuSyncing())
                return false;
            if (page != DashboardPage::community)
                return true;
            return s.pages->community && !m_server->requests(CommunityTestServer::Endpoint::messages).isEmpty()
                && !s.pages->community->board()->isLoading();
        };
        if (!QTest::qWaitFor(answered, WaitLimits::hangMilliseconds))
            qWarning("the service's first answers did not come");
        return s;
    }

private slots:
    void initTestCase()
    {
        TAMBREL_REQUIRE_PRIVATE_KEYRING();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QAccessible::setActive(true);
        FocusRing::follow(); // as the application does at its start
    }

    void init()
    {
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        CommunityTestServer::Account lin;
        lin.id = QStringLiteral("u1");
        lin.nickname = QStringLiteral("Lin");
        lin.pointsBalance = 5000;
        const QString token = m_server->addAccount(lin);
        m_service = newKeyringService(QStringLiteral("tambrel.test.focus"));
        QVERIFY(storeKeyringSecret(m_service, token.toUtf8()));
        // Another's post, which the signed-in page offers to report.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        CommunityMessage post;
        post.id = QStringLiteral("m1");
        post.roomId = QStringLiteral("quenfold");
        post.nickname = QStringLiteral("Mei");
        post.text = QStringLiteral("hello");
        post.createdAt = now.addSecs(-60);
        post.expiresAt = now.addSecs(3600);
        post.authorKey = QStringLiteral("key-mei");
        m_server->addMessage(post);
    }

    void cleanup()
    {
        CommunityTokenStore(m_service).deleteToken();
        QTest::qWait(20);
        m_server.reset();
    }

    void everyStopShowsAndNamesTheFocus_data()
    {
        QTest::addColumn<DashboardPage>("page");
        QTest::addColumn<bool>("sport");
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("inHand");
        const struct
        {
            const char *name;
            DashboardPage page;
            bool signIn;
        } pages[] = {
            {"cockpit", DashboardPage::cockpit, false},
            {"community signed out", DashboardPage::community, false},
            {"community signed in", DashboardPage::community, true},
            {"poker signed out", DashboardPage::poker, false},
            {"poker signed in", DashboardPage::poker, true},
            {"album signed out", DashboardPage::shuihuCards, false},
            {"album signed in", DashboardPage::shuihuCards, true},
        };
        // At the default size, and in a window smaller than the page: every stop
        // is brought wholly into view, its mark with it.
        for (const QSize size : {QSize(1180, 820), QSize(1024, 600)})
            for (const auto &p : pages)
                for (const bool sport : {false, true})
                    QTest::addRow("%s, %s, %dx%d", p.name, sport ? "Sport" : "Normal", size.width(), size.height())
                        << p.page << sport << p.signIn << size << false;
        // Tab reaches the message editor with only its first lines in view: the
        // page scrolls to the whole editor, not to its text cursor alone.
        for (const bool sport : {false, true})
            QTest::addRow("community signed in, %s, 1024x540", sport ? "Sport" : "Normal")
                << DashboardPage::community << sport << true << QSize(1024, 540) << false;
        // The action buttons and the raise slider show while it is the user's turn.
        for (const bool sport : {false, true})
            QTest::addRow("poker in a hand, %s", sport ? "Sport" : "Normal")
                << DashboardPage::poker << sport << true << QSize(1180, 820) << true;
    }

    void everyStopShowsAndNamesTheFocus()
    {
        QFETCH(DashboardPage, page);
        QFETCH(bool, sport);
        QFETCH(bool, signIn);
        QFETCH(QSize, size);
        QFETCH(bool, inHand);
        fixture::Services fakes;
        Shown shown = show(page, sport, signIn, size, fakes);
        DashboardView &view = *shown.view;
        if (inHand) {
            auto *page = view.findChild<PokerGameView *>();
            QVERIFY(page);
            QVERIFY(QTest::qWaitFor([&] { return page->canDeal(); }, WaitLimits::hangMilliseconds));
            QTest::keyClick(&view, Qt::Key_Return); // deals
            QVERIFY(QTest::qWaitFor([&] { return shown.pages->game->canAct(); }, WaitLimits::hangMilliseconds));
            if (QWidget *focus = QApplication::focusWidget())
                focus->clearFocus();
        }

        const KeyboardWalk::Walk walk = KeyboardWalk::walk(view);
        const QList<QWidget *> &stops = walk.stops;
        QVERIFY(stops.size() > 2);
        // A window too small for the page: the page itself is a Tab stop, to scroll it by the keys.
        if (size.height() < 820)
            QVERIFY(std::any_of(stops.cbegin(), stops.cend(),
                                [](QWidget *w) { return w->objectName() == QLatin1String("dashboardScroll"); }));

        if (inHand)
            QVERIFY(std::any_of(stops.cbegin(), stops.cend(),
                                [](QWidget *w) { return w->objectName() == QLatin1String("foldButton"); }));
        const QString faults = walk.faults();
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        if (page == DashboardPage::poker && !signIn)
            QEXPECT_FAIL("",
                         "the sign-in notice dims the whole page, the marks of the controls Tab still reaches under it",
                         Continue);
        QVERIFY2(walk.faintMarks.isEmpty(),
                 qPrintable(QStringLiteral("a mark below 3:1: ") + walk.faintMarks.join(QStringLiteral(", "))));
    }
};

TAMBREL_TEST_MAIN(TestKeyboardFocus, QApplication)
#include "tst_keyboardfocus.moc"
