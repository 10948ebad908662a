/*
 * Drives the community page against an in-process test server. Each test seeds the server with
 * accounts or posts, may set a fault on an endpoint, shows a CommunityView over a fresh account
 * store, waits for its appear task, and then inspects widgets by object name. init builds a new
 * server and store for every test and cleanup releases them store first. initTestCase points the
 * session bus at a missing socket, so the store never finds a token and the page stays signed out.
 * Static helpers of the view and of the texts are tested from data tables, and several page tests
 * save screenshots under community-widgets in the current directory.
 */
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/views/CommunityDiscussionPanel.h"
#include "community/views/CommunityPostList.h"
#include "community/views/CommunityTexts.h"
#include "community/views/CommunityView.h"
#include "community/views/CommunityWidgets.h"

#include "CommunityTestServer.h"
#include "TestHome.h"
#include "WaitLimits.h"
#include "WidgetTests.h"
#include "system/Settings.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Builds a post in room "quenfold" created ageSeconds ago that lives lifeSeconds from its
// creation. For example, age 7200 with life 3600 puts expiresAt an hour in the past, which is how
// an expired post is made below. The nickname falls back to the author, and the author key is
// "key-" plus the author, so posts by one author share a key.
CommunityMessage post(const QString &id, const QString &author, const QString &text, qint64 ageSeconds,
                      qint64 lifeSeconds = 3600, const QString &nickname = QString())
{
    // A single clock reading for both timestamps keeps expiresAt minus createdAt at exactly
    // lifeSeconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    CommunityMessage m;
    m.id = id;
    m.roomId = QStringLiteral("quenfold");
    m.nickname = nickname.isEmpty() ? author : nickname;
    m.text = text;
    m.createdAt = now.addSecs(-ageSeconds);
    m.expiresAt = now.addSecs(lifeSeconds - ageSeconds);
    m.authorKey = QStringLiteral("key-") + author;
    return m;
}

// The rows the list has made (those in or near view), top to bottom.
QList<QWidget *> shownRows(QWidget &view)
{
    QList<QWidget *> rows;
    auto *list = view.findChild<QWidget *>(QStringLiteral("messageList"));
    // Empty when the list is missing or not visible, so an empty room counts as zero rows and
    // waitForAppear still matches it against zero visible messages.
    if (!list || !list->isVisible())
        return rows;
    // Only the list's direct children named messageRow count, and hidden ones are left out, so
    // only rows actually on show are returned.
    for (QWidget *row : list->findChildren<QWidget *>(QStringLiteral("messageRow"), Qt::FindDirectChildrenOnly))
        if (!row->isHidden())
            rows << row;
    // findChildren does not return layout order, so the rows are sorted by y to read from top to
    // bottom.
    std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    return rows;
}

QStringList shownPostIds(QWidget &view)
{
    QStringList ids;
    for (QWidget *row : shownRows(view))
        ids << row->property("messageId").toString();
    return ids;
}

// Unlike shownRows, this searches all descendants. It returns the first visible row carrying that
// id, or null when there is none.
QWidget *rowFor(QWidget &view, const QString &id)
{
    for (QWidget *row : view.findChildren<QWidget *>(QStringLiteral("messageRow")))
        if (!row->isHidden() && row->property("messageId").toString() == id)
            return row;
    return nullptr;
}

} // namespace

class TestCommunityView : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // Declared after m_server, so if the object is destroyed the store goes first; cleanup resets
    // the two explicitly in the same order.
    std::unique_ptr<CommunityAccountStore> m_store;

    CommunityAccountStore &store() { return *m_store; }

    // Each call builds a new top-level view, 900 by 1200, over the shared store. The caller owns
    // it, and dropping the pointer destroys the page, which the tests about the appear task rely
    // on.
    std::unique_ptr<CommunityView> showPage()
    {
        auto view = std::make_unique<CommunityView>(store());
        view->resize(900, 1200);
        view->show();
        return view;
    }

    // Waits for the appear task: the leaderboard and room requests answered and settled.
    bool waitForAppear(CommunityView &view)
    {
        // The list makes its rows once it is laid out.
        return QTest::qWaitFor(
            [&] {
                // The room has been asked for at least once, the board has stopped loading, and
                // there is one shown row per visible message; for an empty room both sides of the
                // last check are zero.
                return m_server->requests(CommunityTestServer::Endpoint::messages).size() >= 1
                    && !view.board()->isLoading()
                    && shownPostIds(view).size() == view.board()->visibleMessages().size();
            },
            WaitLimits::hangMilliseconds);
    }

    // The page in a scrolling container, as the dashboard holds it.
    struct ScrolledPage
    {
        // setWidget hands the view to the scroll area, so view is a plain pointer that is
        // destroyed along with scroll.
        std::unique_ptr<QScrollArea> scroll;
        CommunityView *view = nullptr;
    };

    ScrolledPage showScrolledPage()
    {
        ScrolledPage page;
        page.scroll = std::make_unique<QScrollArea>();
        // With widgetResizable the view takes the width of the area; fitsTheSmallestDashboardWidth
        // narrows the area after this.
        page.scroll->setWidgetResizable(true);
        page.scroll->resize(1180, 820);
        page.view = new CommunityView(store());
        page.scroll->setWidget(page.view);
        page.scroll->show();
        return page;
    }

    // Waits until the board holds exactly posts messages, has finished loading and shows at least
    // one row. Unlike waitForAppear, it does not require a row for every message, which a long
    // room never has.
    bool waitForRows(CommunityView &view, int posts)
    {
        return QTest::qWaitFor(
            [&] {
                return view.board()->messages().size() == posts && !view.board()->isLoading()
                    && !shownRows(view).isEmpty();
            },
            WaitLimits::hangMilliseconds);
    }

private slots:
    void initTestCase()
    {
        // No Secret Service: the store never finds a token, whatever the user's own keyring holds.
        const QString missing =
            QDir::tempPath() + QStringLiteral("/tambrel-no-such-bus-%1").arg(QCoreApplication::applicationPid());
        // Set before init builds any store, so every token read in this run fails at the bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missing.toUtf8());
    }

    void init()
    {
        // Blocks are stored in Settings and outlive the page, as blockingHidesTheAuthorForGood
        // shows, so they are cleared here to keep one test's blocks out of the next.
        Settings::instance().remove(CommunityMessageStore::blockedAuthorsKey());
        m_server = std::make_unique<CommunityTestServer>();
        // A server that fails to start fails the test here, before any store is pointed at its
        // url.
        QVERIFY(m_server->start());
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = QStringLiteral("tambrel.test.view.none");
        m_store = std::make_unique<CommunityAccountStore>(configuration);
    }

    void cleanup()
    {
        // The store goes first, and the server is released only after the short wait, so the
        // store's clients are gone before the server they talk to.
        m_store.reset();
        QTest::qWait(10); // deferred deletions of the clients
        m_server.reset();
    }

    // MARK: pure parts

    void activityMinutes_data()
    {
        // The rows show that the seconds are floored to whole minutes (59 gives 0 and 3599 gives
        // 59) and that a large count has no thousands separator.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << qint64(59) << QStringLiteral("在线 0 分钟 / Active 0m");
        QTest::newRow("60") << qint64(60) << QStringLiteral("在线 1 分钟 / Active 1m");
        QTest::newRow("3599") << qint64(3599) << QStringLiteral("在线 59 分钟 / Active 59m");
        QTest::newRow("no grouping") << qint64(60 * 12345) << QStringLiteral("在线 12345 分钟 / Active 12345m");
    }

    void activityMinutes()
    {
        QFETCH(qint64, seconds);
        // Under an en_US default a locale-formatted 12345 would read "12,345", so this default is
        // what gives the "no grouping" row its meaning; the C locale is restored afterwards.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QTEST(CommunityView::activityText(seconds), "text");
        QLocale::setDefault(QLocale::c());
    }

    void profileChange_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("hasAccount");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("sentNickname");
        // The columns are the typed nickname, the leaderboard switch, whether a save is running,
        // whether an account exists, whether a change is expected, and the nickname that change
        // carries. The account below is "Lin" with its last field true, so "  Lin \n" with the
        // switch on trims to the same state and sends nothing, while switching off sends "Lin".
        QTest::newRow("own name padded, switch unchanged")
            << QStringLiteral("  Lin \n") << true << false << true << false << QString();
        QTest::newRow("own name padded, switch changed")
            << QStringLiteral("  Lin \n") << false << false << true << true << QStringLiteral("Lin");
        QTest::newRow("new name") << QStringLiteral("Mei") << true << false << true << true << QStringLiteral("Mei");
        // A blank name sends nothing even though its switch differs from the account's.
        QTest::newRow("blank") << QStringLiteral(" \n ") << false << false << true << false << QString();
        QTest::newRow("empty, no account") << QString() << true << false << false << false << QString();
        QTest::newRow("while saving") << QStringLiteral("Mei") << true << true << true << false << QString();
        // Without an account, any non-blank name is sent, while the empty name above is not.
        QTest::newRow("no account") << QStringLiteral("Lin") << true << false << false << true << QStringLiteral("Lin");
        // The name comparison is case-sensitive: "lin" differs from "Lin" and is sent.
        QTest::newRow("case differs") << QStringLiteral("lin") << true << false << true << true
                                      << QStringLiteral("lin");
    }

    void profileChange()
    {
        QFETCH(QString, nickname);
        QFETCH(bool, visible);
        QFETCH(bool, saving);
        QFETCH(bool, hasAccount);
        QFETCH(bool, sends);
        QFETCH(QString, sentNickname);
        std::optional<CommunityAccount> account;
        if (hasAccount)
            account = CommunityAccount{QStringLiteral("u1"), QStringLiteral("Lin"), 10, 10, true};
        const auto change = CommunityView::profileChange(nickname, visible, saving, account);
        // has_value alone decides whether anything is sent; the payload is checked only when a
        // change exists.
        QCOMPARE(change.has_value(), sends);
        if (change) {
            QCOMPARE(change->nickname, sentNickname);
            QCOMPARE(change->leaderboardVisible, visible);
        }
        // Checked on every row: saving is enabled only when no save is running and the trimmed
        // name is not empty, whatever the account.
        QCOMPARE(CommunityView::isSaveEnabled(nickname, saving), !saving && !nickname.trimmed().isEmpty());
    }

    void draftCounting_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("postable");
        // Counts are of user-perceived characters, not UTF-16 units: the joined family emoji
        // counts one, and a flag followed by e with a combining acute counts two. Blank text is
        // counted, 4 here, but is not postable.
        QTest::newRow("empty") << QString() << 0 << false;
        QTest::newRow("blank counted") << QStringLiteral("  \n ") << 4 << false;
        QTest::newRow("text") << QStringLiteral("hi") << 2 << true;
        QTest::newRow("joined emoji is one") << QStringLiteral("👩‍👩‍👧‍👦") << 1 << true;
        QTest::newRow("flag and mark") << QStringLiteral("🇨🇳e\u0301") << 2 << true;
    }

    void draftCounting()
    {
        QFETCH(QString, draft);
        QFETCH(int, count);
        QFETCH(bool, postable);
        QCOMPARE(CommunityTexts::characterCount(draft), count);
        // The counter reads the count, then "/200", then the cost.
        QCOMPARE(CommunityTexts::counterText(draft),
                 QString::number(count) + QStringLiteral("/200 · 3 积分 / 3 points"));
        QCOMPARE(CommunityTexts::isPostEnabled(draft, false), postable);
        // Whatever the draft, a true second argument disables posting.
        QVERIFY(!CommunityTexts::isPostEnabled(draft, true));
    }

    void clampKeepsWholeCharacters()
    {
        // 250 families are clamped to 200 whole families, that is the first 200 times
        // family.size() UTF-16 units, so no joined sequence is split.
        const QString family = QStringLiteral("👩‍👩‍👧‍👦");
        QString text;
        for (int i = 0; i < 250; ++i)
            text += family;
        const QString clamped = CommunityTexts::clampedDraft(text);
        QCOMPARE(CommunityTexts::characterCount(clamped), 200);
        QCOMPARE(clamped, text.left(family.size() * 200));
        // A draft of exactly 200 characters comes back unchanged.
        const QString exact = QString(200, QLatin1Char('x'));
        QCOMPARE(CommunityTexts::clampedDraft(exact), exact);
    }

    void reportTitles()
    {
        QStringList titles;
        // The titles come in the order of allCommunityReportReasons(), so this fixes both the five
        // titles and their order; the report submenu in reportSendsTheReason expects five entries
        // as well.
        for (CommunityReportReason reason : allCommunityReportReasons())
            titles << CommunityTexts::reportReasonTitle(reason);
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("垃圾信息 / Spam"), QStringLiteral("骚扰或仇恨 / Harassment"),
                              QStringLiteral("个人信息 / Personal information"),
                              QStringLiteral("诈骗或引流 / Scam or solicitation"), QStringLiteral("其他 / Other")}));
    }

    void relativeTime()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Values are floored to the unit shown: 125 seconds reads "2 min" and 7200 seconds "2 hr".
        // A time 30 seconds in the future reads "0 sec" instead of a negative count.
        QCOMPARE(CommunityTexts::relativeTime(now.addSecs(-5), now), QStringLiteral("5 sec"));
        QCOMPARE(CommunityTexts::relativeTime(now.addSecs(-125), now), QStringLiteral("2 min"));
        QCOMPARE(CommunityTexts::relativeTime(now.addSecs(-7200), now), QStringLiteral("2 hr"));
        QCOMPARE(CommunityTexts::relativeTime(now.addSecs(-86400 * 3), now), QStringLiteral("3 days"));
        QCOMPARE(CommunityTexts::relativeTime(now.addSecs(30), now), QStringLiteral("0 sec"));
    }

    // MARK: the page, signed out

    void signedOutShowsTheNoticeAndNoSignIn()
    {
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        // Signed out, the account panel shows its prompt and neither the account nor the restoring
        // row.
        QVERIFY(child<QWidget>(*view, QStringLiteral("signedOutPrompt"))->isVisible());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("signedInAccount"))->isVisible());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("restoringRow"))->isVisible());
        auto *notice = child<CommunitySignInButton>(*view, QStringLiteral("signInNotice"));
        QVERIFY(notice->isVisible());
        // The notice is a widget of its own with no button inside it.
        QVERIFY(notice->findChildren<QAbstractButton *>().isEmpty());
        // Nothing on the page offers a sign-in.
        for (auto *button : view->findChildren<QAbstractButton *>())
            QVERIFY2(!button->text().contains(QStringLiteral("Sign in")), qPrintable(button->text()));
        // With no posts on the server, the room shows its empty row and not the loading row, and
        // the leaderboard shows its empty text.
        QVERIFY(!child<QWidget>(*view, QStringLiteral("accountError"))->isVisible());
        QVERIFY(child<QWidget>(*view, QStringLiteral("roomEmpty"))->isVisible());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("roomLoading"))->isVisible());
        QVERIFY(child<CommunityText>(*view, QStringLiteral("leaderboardEmptyText"))->isVisible());
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-signed-out.png"));
    }

    // The edition notice in the account panel of a wide page: every line of
    // both texts painted, none cut by the box.
    void signInNoticeShowsEveryLineOnAWidePage_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("dashboard 1180") << 1132;
        QTest::newRow("narrow") << 640;
    }

    void signInNoticeShowsEveryLineOnAWidePage()
    {
        QFETCH(int, width);
        auto view = std::make_unique<CommunityView>(store());
        view->resize(width, 1000);
        view->show();
        QVERIFY(waitForAppear(*view));
        auto *notice = child<CommunitySignInButton>(*view, QStringLiteral("signInNotice"));
        QVERIFY(notice);
        for (CommunityText *text : {notice->title(), notice->detail()}) {
            // The text widget is at least as tall as its text needs at its width, so no line is
            // clipped at the bottom.
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
            const QStringList lines = text->displayedLines(text->width());
            // Joining the laid-out lines must give the whole text, so no line is dropped or
            // elided. Spaces are removed on both sides because wrapping may consume them at line
            // breaks.
            QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), text->text().remove(QLatin1Char(' ')));
            // The text lies inside the box, clear of its padding.
            const QRect inNotice(text->mapTo(notice, QPoint(0, 0)), text->size());
            // The notice's rect, less 10 at the bottom, must contain the text, which keeps the
            // text above the box's bottom padding.
            QVERIFY(notice->rect().adjusted(0, 0, 0, -10).contains(inNotice));
        }
        // Creates the screenshot folder before saving into it.
        QDir().mkpath(QDir::currentPath() + QStringLiteral("/community-widgets"));
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-notice-%1.png").arg(width));
    }

    void leaderboardShowsTheFirstFive()
    {
        for (int i = 1; i <= 8; ++i) {
            CommunityTestServer::Account a;
            a.id = QStringLiteral("u%1").arg(i);
            a.nickname = QStringLiteral("player%1").arg(i);
            // Balances are 10000 minus 1000 times i, plus 12345 for the first account: u1 has
            // 21345, u2 8000, and so on down to u8 with 2000. The ranking therefore follows i.
            a.pointsBalance = 10000 - i * 1000 + (i == 1 ? 12345 : 0);
            m_server->addAccount(a);
        }
        // Under en_US a locale-formatted 21345 would read "21,345", which is what gives the
        // plain-digit check below its meaning.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        // All eight accounts reach the store even though only five rows are shown.
        QTRY_COMPARE_WITH_TIMEOUT(store().leaderboard().size(), 8, WaitLimits::hangMilliseconds);
        auto *rows = child<QWidget>(*view, QStringLiteral("leaderboardRows"));
        QVERIFY(rows->isVisible());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("leaderboardEmpty"))->isVisible());
        // Only direct children named leaderboardRow are taken, and hidden ones are dropped before
        // the five are counted.
        const auto shown = rows->findChildren<QWidget *>(QStringLiteral("leaderboardRow"), Qt::FindDirectChildrenOnly);
        QList<QWidget *> visible;
        for (QWidget *row : shown)
            if (!row->isHidden())
                visible << row;
        QCOMPARE(visible.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const CommunityLeaderboardEntry &entry = store().leaderboard().at(i);
            QCOMPARE(visible[i]->property("publicId").toString(), entry.publicId);
            auto *rank = visible[i]->findChild<CommunityText *>(QStringLiteral("rankText"));
            QCOMPARE(rank->text(), QString::number(entry.rank));
            // Ranks 1 to 3 are drawn in the points colour and the others in the palette's
            // secondary text colour.
            QCOMPARE(rank->color(),
                     entry.rank <= 3 ? CommunityPalette::points() : view->communityPalette().secondaryText());
            QCOMPARE(visible[i]->findChild<CommunityText *>(QStringLiteral("pointsText"))->text(),
                     QString::number(entry.pointsBalance));
            QCOMPARE(visible[i]->findChild<CommunityAvatar *>()->tint(), CommunityPalette::online());
        }
        // Plain digits, no grouping.
        QCOMPARE(visible[0]->findChild<CommunityText *>(QStringLiteral("pointsText"))->text(), QStringLiteral("21345"));
        QLocale::setDefault(QLocale::c());
    }

    void roomListsVisiblePostsNewestFirst()
    {
        // Ages of 600 and 60 seconds make m2 the newer post. m3 was created 7200 seconds ago with
        // a 3600-second life, so it expired an hour ago and must not be listed.
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("older"), 600));
        m_server->addMessage(post(QStringLiteral("m2"), QStringLiteral("bob"), QStringLiteral("<b>newer</b>"), 60));
        m_server->addMessage(post(QStringLiteral("m3"), QStringLiteral("cat"), QStringLiteral("expired"), 7200, 3600));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        QCOMPARE(shownPostIds(*view), (QStringList{QStringLiteral("m2"), QStringLiteral("m1")}));
        QVERIFY(!child<QWidget>(*view, QStringLiteral("roomEmpty"))->isVisible());
        QWidget *row = rowFor(*view, QStringLiteral("m2"));
        // The post's text reaches the label unchanged, tags included.
        QCOMPARE(row->findChild<CommunityText *>(QStringLiteral("messageText"))->text(),
                 QStringLiteral("<b>newer</b>"));
        QCOMPARE(row->findChild<CommunityText *>(QStringLiteral("messageName"))->text(), QStringLiteral("bob"));
        // A post made 60 seconds ago reads "1 min".
        QCOMPARE(row->findChild<CommunityText *>(QStringLiteral("messageTime"))->text(), QStringLiteral("1 min"));
        // The avatar's initial is the first letter of the nickname in upper case: "bob" gives "B".
        QCOMPARE(row->findChild<CommunityAvatar *>()->initialText(), QStringLiteral("B"));
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-posts.png"));
    }

    void longPostsAreNeverCutShort()
    {
        QString text;
        // Twelve repeats of a mixed Chinese and English sentence give a post that wraps over many
        // lines at the page's width.
        for (int i = 0; i < 12; ++i)
            text += QStringLiteral("岚舟交流室里的一条很长的留言 a long post that wraps over many lines ");
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), text, 30));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        QWidget *row = rowFor(*view, QStringLiteral("m1"));
        QVERIFY(row);
        auto *body = row->findChild<CommunityText *>(QStringLiteral("messageText"));
        // Waits first for layout to give the body a real width, then for its height to reach what
        // that width needs, because heights settle only after the row is placed.
        QTRY_VERIFY_WITH_TIMEOUT(body->width() > 100, WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(body->height() >= body->heightForWidth(body->width()), WaitLimits::hangMilliseconds);
        const QStringList lines = body->displayedLines(body->width());
        QVERIFY(lines.size() > 3);
        // A last line ending in U+2026, the ellipsis, would mean the label had elided the text.
        QVERIFY(!lines.last().endsWith(QChar(0x2026)));
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-long-post.png"));
    }

    void loadingRowOnlyWithoutPosts()
    {
        // The room's answer is delayed by 600 ms, which keeps the first load in flight long enough
        // to see the loading row and the disabled refresh button.
        m_server->setFault(CommunityTestServer::Endpoint::messages, CommunityTestServer::Fault::delay(600));
        auto view = showPage();
        auto *refresh = child<QPushButton>(*view, QStringLiteral("refreshButton"));
        QTRY_VERIFY_WITH_TIMEOUT(view->board()->isLoading(), WaitLimits::hangMilliseconds);
        QVERIFY(child<QWidget>(*view, QStringLiteral("roomLoading"))->isVisible());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("roomEmpty"))->isVisible());
        QVERIFY(!refresh->isEnabled());
        // Once the delayed load answers, the empty room shows its empty row and the loading row is
        // gone.
        QVERIFY(waitForAppear(*view));
        QVERIFY(refresh->isEnabled());
        QVERIFY(!child<QWidget>(*view, QStringLiteral("roomLoading"))->isVisible());
        QVERIFY(child<QWidget>(*view, QStringLiteral("roomEmpty"))->isVisible());

        // With posts on screen a reload keeps them and shows no loading row.
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("hello"), 30));
        // The first click loads m1. The second click is observed while it is loading, with m1
        // still listed and no loading row, so the loading row appears only when there are no
        // posts.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownPostIds(*view), QStringList{QStringLiteral("m1")}, WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(!view->board()->isLoading(), WaitLimits::hangMilliseconds);
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->board()->isLoading(), WaitLimits::hangMilliseconds);
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(shownPostIds(*view), QStringList{QStringLiteral("m1")});
        QVERIFY(!child<QWidget>(*view, QStringLiteral("roomLoading"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view->board()->isLoading(), WaitLimits::hangMilliseconds);
    }

    void failedRoomLoadShowsTheFeedback()
    {
        m_server->setFault(CommunityTestServer::Endpoint::messages, CommunityTestServer::Fault::error(500, "boom"));
        m_server->setFault(CommunityTestServer::Endpoint::leaderboard, CommunityTestServer::Fault::error(500, "boom"));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        auto *feedback = child<CommunityFeedback>(*view, QStringLiteral("roomFeedback"));
        QVERIFY(feedback->isVisible());
        // A room failure shows in the room's feedback, tinted in the points colour; a leaderboard
        // failure shows in the account error, tinted in the error colour.
        QCOMPARE(feedback->text(), CommunityMessageStore::refreshFailedText());
        QCOMPARE(feedback->tint(), CommunityPalette::points());
        auto *error = child<CommunityFeedback>(*view, QStringLiteral("accountError"));
        // Polled, because the account error need not be visible yet when waitForAppear returns.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), WaitLimits::hangMilliseconds);
        QCOMPARE(error->text(), CommunityAccountStore::leaderboardFailedText());
        QCOMPARE(error->tint(), CommunityPalette::errorTint());
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-failures.png"));
    }

    void composerClampsAndRefusesSignedOut()
    {
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        auto *editor = child<QPlainTextEdit>(*view, QStringLiteral("draftEditor"));
        auto *counter = child<CommunityText>(*view, QStringLiteral("draftCounter"));
        auto *postButton = child<QPushButton>(*view, QStringLiteral("postButton"));
        // With an empty draft the counter reads 0 and the post button is disabled.
        QCOMPARE(counter->text(), QStringLiteral("0/200 · 3 积分 / 3 points"));
        QVERIFY(!postButton->isEnabled());
        QCOMPARE(postButton->text(), QStringLiteral("发送留言 / Post"));

        editor->setFocus();
        // Two spaces count as 2 but do not make the draft postable.
        QTest::keyClicks(editor, QStringLiteral("  "));
        QCOMPARE(counter->text(), QStringLiteral("2/200 · 3 积分 / 3 points"));
        QVERIFY(!postButton->isEnabled());

        // Pasting 250 characters leaves the first 200.
        QString long250;
        // 250 letters cycling through a to z. Pasting them keeps the first 200, in the view's
        // draft and in the editor alike.
        for (int i = 0; i < 250; ++i)
            long250 += QChar(u'a' + i % 26);
        editor->clear();
        QApplication::clipboard()->setText(long250);
        editor->paste();
        QCOMPARE(view->draft(), long250.left(200));
        QCOMPARE(editor->toPlainText(), long250.left(200));
        QCOMPARE(counter->text(), QStringLiteral("200/200 · 3 积分 / 3 points"));
        // Typing past the limit changes nothing.
        QTest::keyClicks(editor, QStringLiteral("zz"));
        QCOMPARE(view->draft(), long250.left(200));
        // The button is enabled while signed out because it looks only at the draft; the refusal
        // comes from the store.
        QVERIFY(postButton->isEnabled());

        // Signed out: the store refuses, the draft stays.
        QTest::mouseClick(postButton, Qt::LeftButton);
        auto *feedback = child<CommunityFeedback>(*view, QStringLiteral("roomFeedback"));
        QTRY_VERIFY_WITH_TIMEOUT(feedback->isVisible(), WaitLimits::hangMilliseconds);
        QCOMPARE(feedback->text(), QStringLiteral("请先登录后再发言 / Sign in to post"));
        QCOMPARE(view->draft(), long250.left(200));
        // The refused post never reaches the server.
        QVERIFY(m_server->requests(CommunityTestServer::Endpoint::postMessage).isEmpty());
    }

    // The keyboard alone: Tab leaves the draft editor (typing no tab into the
    // draft) for the post button and then the posts' menus; a pasted tab is
    // text like any other.
    void composerByKeyboard()
    {
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("hello"), 30));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        // Keyboard focus and key events need an active window.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto *editor = child<QPlainTextEdit>(*view, QStringLiteral("draftEditor"));
        auto *counter = child<CommunityText>(*view, QStringLiteral("draftCounter"));
        QAccessibleInterface *editorAccess = QAccessible::queryAccessibleInterface(editor);
        QVERIFY(editorAccess);
        // The editor's accessible name is its bilingual label.
        QCOMPARE(editorAccess->text(QAccessible::Name), QStringLiteral("留言 / Message"));

        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("ab"));
        // The Tab goes to whatever has focus, which is the editor. The draft is still "ab"
        // afterwards, so Tab moved focus instead of inserting a character.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(view->draft(), QStringLiteral("ab"));
        QCOMPARE(counter->text(), QStringLiteral("2/200 · 3 积分 / 3 points"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("postButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // After the post button, the next stop is the menu of the only post, m1, whose accessible
        // name is Report.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("messageMenu"));
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("举报 / Report"));
        // Two Backtabs lead back through the post button to the editor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(view->draft(), QStringLiteral("ab"));

        editor->clear();
        // A pasted tab is kept and counts as one character, so "a\tb" counts 3.
        QApplication::clipboard()->setText(QStringLiteral("a\tb"));
        editor->paste();
        QCOMPARE(view->draft(), QStringLiteral("a\tb"));
        QCOMPARE(counter->text(), QStringLiteral("3/200 · 3 积分 / 3 points"));
    }

    // In the smallest dashboard window (1024 wide, 18 of margin on each side)
    // the page needs no horizontal scrolling.
    void fitsTheSmallestDashboardWidth()
    {
        m_server->addMessage(
            post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("a post of some length to wrap"), 30));
        ScrolledPage page = showScrolledPage();
        // 1024 minus 36 leaves an area 988 wide; only the width matters for this check.
        page.scroll->resize(1024 - 36, 600);
        QVERIFY(waitForAppear(*page.view));
        // One more pass of the event loop lets the scroll bar's range follow the final layout.
        QApplication::processEvents();
        // A horizontal maximum of 0 means there is nothing to scroll sideways.
        QCOMPARE(page.scroll->horizontalScrollBar()->maximum(), 0);
    }

    void reportSendsTheReason_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("feedback");
        // raw is the reason as the server receives it and also the suffix of the action name
        // "report.<raw>". The scam row makes the report endpoint answer 500.
        QTest::newRow("spam") << QStringLiteral("spam") << false << QStringLiteral("已提交举报 / Report submitted");
        QTest::newRow("personal information")
            << QStringLiteral("personal_information") << false << QStringLiteral("已提交举报 / Report submitted");
        QTest::newRow("scam, refused") << QStringLiteral("scam") << true
                                       << QStringLiteral("举报发送失败 / Could not submit report");
    }

    void reportSendsTheReason()
    {
        QFETCH(QString, raw);
        QFETCH(bool, fails);
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("buy now"), 30));
        if (fails)
            m_server->setFault(CommunityTestServer::Endpoint::report, CommunityTestServer::Fault::error(500, "boom"));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        QWidget *row = rowFor(*view, QStringLiteral("m1"));
        QVERIFY(row);
        auto *menuButton = row->findChild<QToolButton *>(QStringLiteral("messageMenu"));
        QVERIFY(menuButton && menuButton->menu());
        QCOMPARE(menuButton->width(), 18);
        const QList<QAction *> entries = menuButton->menu()->actions();
        // The menu has two entries: a Report submenu holding five reasons, and Block user.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0]->text(), QStringLiteral("举报 / Report"));
        QCOMPARE(entries[1]->text(), QStringLiteral("屏蔽此用户 / Block user"));
        QCOMPARE(entries[0]->menu()->actions().size(), 5);
        QAction *reason = menuButton->menu()->findChild<QAction *>(QStringLiteral("report.") + raw);
        QVERIFY(reason);
        reason->trigger();
        auto *feedback = child<CommunityFeedback>(*view, QStringLiteral("roomFeedback"));
        QTRY_VERIFY_WITH_TIMEOUT(feedback->isVisible(), WaitLimits::hangMilliseconds);
        QTEST(feedback->text(), "feedback");
        // The server's reports are checked only when the report succeeds.
        if (!fails) {
            QCOMPARE(m_server->reports().size(), 1);
            QCOMPARE(m_server->reports().first().messageId, QStringLiteral("m1"));
            QCOMPARE(m_server->reports().first().reason, raw);
        }
        // The post stays listed after a report.
        QCOMPARE(shownPostIds(*view), QStringList{QStringLiteral("m1")});
    }

    void blockingHidesTheAuthorForGood()
    {
        // ann wrote m1 and m3 and bob wrote m2. Ages of 300, 200 and 100 seconds give the order
        // m3, m2, m1.
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("one"), 300));
        m_server->addMessage(post(QStringLiteral("m2"), QStringLiteral("bob"), QStringLiteral("two"), 200));
        m_server->addMessage(post(QStringLiteral("m3"), QStringLiteral("ann"), QStringLiteral("three"), 100));
        {
            auto view = showPage();
            QVERIFY(waitForAppear(*view));
            QCOMPARE(shownPostIds(*view),
                     (QStringList{QStringLiteral("m3"), QStringLiteral("m2"), QStringLiteral("m1")}));
            auto *menuButton =
                rowFor(*view, QStringLiteral("m3"))->findChild<QToolButton *>(QStringLiteral("messageMenu"));
            // Blocking from m3's menu hides every post by ann, m1 included.
            menuButton->menu()->findChild<QAction *>(QStringLiteral("blockAction"))->trigger();
            // At once, without a reload.
            QCOMPARE(shownPostIds(*view), QStringList{QStringLiteral("m2")});
            // There is still only one room request, so the list was filtered locally.
            QCOMPARE(m_server->requests(CommunityTestServer::Endpoint::messages).size(), 1);
        }
        // The short wait lets the first page's deferred deletions run before the request log is
        // cleared.
        QTest::qWait(10);
        m_server->clearRequests();
        // A later visit keeps them hidden.
        auto again = showPage();
        QVERIFY(waitForAppear(*again));
        QCOMPARE(shownPostIds(*again), QStringList{QStringLiteral("m2")});
    }

    // MARK: the list under load

    // A long room makes rows only for the posts in and near view; scrolling
    // and the keyboard reach the others.
    void longRoomMakesRowsOnlyNearTheView()
    {
        // 1000 posts spread over seven authors. m0 is the youngest at 10 seconds, so newest-first
        // order is m0, m1, and so on up to m999.
        const int posts = 1000;
        for (int i = 0; i < posts; ++i)
            m_server->addMessage(post(QStringLiteral("m%1").arg(i), QStringLiteral("a%1").arg(i % 7),
                                      QStringLiteral("post number %1, 岚舟交流室").arg(i), 10 + i));
        ScrolledPage page = showScrolledPage();
        CommunityView &view = *page.view;
        // waitForRows needs all 1000 messages in the board but only some rows on screen.
        QVERIFY(waitForRows(view, posts));
        QTest::qWait(50);
        QList<QWidget *> rows = shownRows(view);
        // Fewer than 60 rows for 1000 posts shows that rows are made only near the view.
        QVERIFY2(rows.size() < 60, qPrintable(QString::number(rows.size())));
        QCOMPARE(rows.first()->property("messageId").toString(), QStringLiteral("m0"));
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i]->property("messageId").toString(), QStringLiteral("m%1").arg(i));
        // Each row is as tall as its content asks, and the rows do not overlap.
        for (int i = 0; i < rows.size(); ++i) {
            // Each row's height equals its layout's heightForWidth at its width. Each row starts
            // rowSpacing below the previous one, since bottom() plus 1 is the first pixel under
            // that row.
            QCOMPARE(rows[i]->height(), rows[i]->layout()->heightForWidth(rows[i]->width()));
            auto *text = rows[i]->findChild<CommunityText *>(QStringLiteral("messageText"));
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
            if (i > 0)
                QCOMPARE(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1 + CommunityPostList::rowSpacing);
        }
        // The items carry accessible names: the author, the text, the menu.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(rows.first());
        QVERIFY(item);
        // The item's accessible name is the author's nickname, "a0" for m0, and its description is
        // the post's text.
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("a0"));
        QCOMPARE(item->text(QAccessible::Description), QStringLiteral("post number 0, 岚舟交流室"));
        auto *menuButton = rows.first()->findChild<QToolButton *>(QStringLiteral("messageMenu"));
        QCOMPARE(QAccessible::queryAccessibleInterface(menuButton)->text(QAccessible::Name),
                 QStringLiteral("举报 / Report"));

        // The keyboard goes from one post's menu to the next one's.
        menuButton->setFocus(Qt::TabFocusReason);
        QVERIFY(menuButton->hasFocus());
        // Tab from one post's menu goes straight to the next row's menu.
        QTest::keyClick(menuButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rows[1]->findChild<QToolButton *>(QStringLiteral("messageMenu")));

        // Scrolled to the end: the oldest posts get rows, the first ones lose theirs.
        // Heights measured meanwhile move the end, so scroll again until it holds.
        QScrollBar *bar = page.scroll->verticalScrollBar();
        // Waits until the scroll range exceeds 50 times 40, that is 2000 pixels.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 50 * 40, WaitLimits::hangMilliseconds);
        QWidget *last = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Each attempt scrolls to the current maximum again. It succeeds only once the
                // last row is m999, m0 has lost its row, and m999's row intersects the viewport.
                bar->setValue(bar->maximum());
                rows = shownRows(view);
                if (rows.isEmpty()
                    || rows.last()->property("messageId").toString() != QStringLiteral("m%1").arg(posts - 1)
                    || shownPostIds(view).contains(QStringLiteral("m0")))
                    return false;
                last = rows.last();
                // The oldest post is in sight at the end of the page.
                const QRect inView(last->mapTo(page.scroll->viewport(), QPoint(0, 0)), last->size());
                return page.scroll->viewport()->rect().intersects(inView);
            }(),
            WaitLimits::hangMilliseconds);
        // The limit on rows still holds at the far end of the list.
        QVERIFY2(rows.size() < 60, qPrintable(QString::number(rows.size())));
        // The oldest post can still be reported from its row.
        QAction *spam = last->findChild<QToolButton *>(QStringLiteral("messageMenu"))
                            ->menu()
                            ->findChild<QAction *>(QStringLiteral("report.spam"));
        // Reporting spam from the last row sends a report for m999.
        spam->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->reports().size(), 1, WaitLimits::hangMilliseconds);
        QCOMPARE(m_server->reports().first().messageId, QStringLiteral("m%1").arg(posts - 1));
    }

    // Blocking an author and refreshing the room change the list in place:
    // the rows of the other posts are the same objects afterwards.
    void blockAndRefreshKeepTheOtherRows()
    {
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("one"), 300));
        m_server->addMessage(post(QStringLiteral("m2"), QStringLiteral("bob"), QStringLiteral("two"), 200));
        m_server->addMessage(post(QStringLiteral("m3"), QStringLiteral("ann"), QStringLiteral("three"), 100));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        // A QPointer becomes null if its widget is deleted, so checking these after the deferred
        // deletions shows that bob's row and its text survived.
        QPointer<QWidget> bob = rowFor(*view, QStringLiteral("m2"));
        QPointer<QWidget> bobText = bob->findChild<CommunityText *>(QStringLiteral("messageText"));
        QVERIFY(bob && bobText);
        rowFor(*view, QStringLiteral("m3"))
            ->findChild<QToolButton *>(QStringLiteral("messageMenu"))
            ->menu()
            ->findChild<QAction *>(QStringLiteral("blockAction"))
            ->trigger();
        QCOMPARE(shownPostIds(*view), QStringList{QStringLiteral("m2")});
        // Runs pending deleteLater calls now, so a row that had been replaced would already be
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
        QVERIFY(bob && bobText);
        // The row for m2 is the same object it was before the block.
        QCOMPARE(rowFor(*view, QStringLiteral("m2")), bob.data());

        // A refresh with one new post inserts its row and keeps bob's.
        m_server->addMessage(post(QStringLiteral("m4"), QStringLiteral("cat"), QStringLiteral("four"), 10));
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("refreshButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownPostIds(*view), (QStringList{QStringLiteral("m4"), QStringLiteral("m2")}),
                                  WaitLimits::hangMilliseconds);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(bob && bobText);
        QCOMPARE(rowFor(*view, QStringLiteral("m2")), bob.data());
        // bob's row now sits rowSpacing below the bottom of m4's row.
        QCOMPARE(bob->y(),
                 rowFor(*view, QStringLiteral("m4"))->geometry().bottom() + 1 + CommunityPostList::rowSpacing);
    }

    // The row's look: the rounded box in the field colours, the avatar, the texts.
    void rowLooksAsBefore()
    {
        m_server->addMessage(post(QStringLiteral("m1"), QStringLiteral("ann"), QStringLiteral("hello"), 30));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        QWidget *row = rowFor(*view, QStringLiteral("m1"));
        // The row must reach its laid-out width before it is rendered.
        QTRY_VERIFY_WITH_TIMEOUT(row->width() > 300, WaitLimits::hangMilliseconds);
        QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
        // The image is transparent before rendering, so pixels the row does not paint, such as its
        // round corners, keep alpha 0.
        image.fill(Qt::transparent);
        row->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QDir::currentPath() + QStringLiteral("/community-widgets/post-row.png"));
        const CommunityPalette palette = view->communityPalette();
        // The expected fill is the field background at 72% opacity.
        const QColor fill = CommunityPalette::withOpacity(palette.fieldBackground(), 0.72);
        // Round corners, the fill inside, the outline on the edge.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // This pixel, 60 from the right and 4 above the bottom, lies inside the box. It must match
        // the fill within 0.02 of alpha and 3 of red.
        const QColor inside = image.pixelColor(image.width() - 60, image.height() - 4);
        QVERIFY2(std::abs(inside.alphaF() - fill.alphaF()) < 0.02 && std::abs(inside.red() - fill.red()) <= 3,
                 qPrintable(inside.name(QColor::HexArgb)));
        // The pixel at the middle of the top edge lies on the outline, so it differs from the
        // fill.
        QVERIFY(image.pixelColor(image.width() / 2, 0) != inside);
        auto *avatar = row->findChild<CommunityAvatar *>();
        // The avatar is 30 square at 10,10, so text that starts after it and a 10 gap begins at x
        // 50.
        QCOMPARE(avatar->geometry(), QRect(10, 10, 30, 30));
        QCOMPARE(avatar->tint(), CommunityPalette::online());
        auto *name = row->findChild<CommunityText *>(QStringLiteral("messageName"));
        QCOMPARE(name->x(), 50);
        QCOMPARE(name->color(), palette.primaryText());
        QCOMPARE(row->findChild<CommunityText *>(QStringLiteral("messageTime"))->color(), palette.secondaryText());
        auto *menuButton = row->findChild<QToolButton *>(QStringLiteral("messageMenu"));
        QCOMPARE(menuButton->width(), 18);
        // geometry().right() is the last pixel column, so width minus 11 leaves 10 pixels clear at
        // the right of the row.
        QCOMPARE(menuButton->geometry().right(), row->width() - 11);
        auto *text = row->findChild<CommunityText *>(QStringLiteral("messageText"));
        QCOMPARE(text->geometry().left(), 50);
        // Under the header (name, time and menu), 4 apart.
        auto *time = row->findChild<CommunityText *>(QStringLiteral("messageTime"));
        // The body's top is 10 of padding, plus the tallest of the name, the time and the menu,
        // plus 4.
        QCOMPARE(text->y(), 10 + std::max({name->height(), time->height(), menuButton->height()}) + 4);
        QCOMPARE(text->color(), palette.primaryText());
    }

    // Whatever the service sends, a post is laid out at a bounded length.
    void oversizedPostsAreCutForShowing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        const QString family = QStringLiteral("👩‍👩‍👧‍👦");
        QTest::newRow("short") << QStringLiteral("hello") << false;
        // A post of exactly maximumShownLength units is kept whole, and one unit more is cut.
        QTest::newRow("at the limit") << QString(CommunityPostList::maximumShownLength, QLatin1Char('x')) << false;
        QTest::newRow("one over") << QString(CommunityPostList::maximumShownLength + 1, QLatin1Char('x')) << true;
        // Each family is 11 UTF-16 units, so maximumShownLength divided by 7 of them runs past the
        // limit and the cut lands amid joined sequences.
        QTest::newRow("joined emoji across the limit")
            << family.repeated(CommunityPostList::maximumShownLength / 7) << true;
        // One e followed by 5000 combining accents is a single character longer than the limit.
        // The cut must still keep a non-empty prefix, and the whole-character check below is
        // skipped for it because the kept part counts one.
        QTest::newRow("one giant character") << (QStringLiteral("e") + QString(5000, QChar(0x0301))) << true;
        QTest::newRow("a megabyte") << QStringLiteral("long words, 岚舟 ").repeated(1000000 / 15) << true;
    }

    void oversizedPostsAreCutForShowing()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const QString shown = CommunityPostList::shownText(text);
        if (!cut) {
            QCOMPARE(shown, text);
            return;
        }
        // At most the limit plus one unit for the trailing ellipsis, U+2026.
        QVERIFY(shown.size() <= CommunityPostList::maximumShownLength + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        const QString kept = shown.chopped(1);
        QVERIFY(text.startsWith(kept));
        QVERIFY(!kept.isEmpty());
        // The kept part never ends on a high surrogate, so no code point is split.
        QVERIFY(!kept.back().isHighSurrogate());
        // Cut between whole characters: the kept part counts as many as it has in the text.
        if (CommunityTexts::characterCount(kept) > 1)
            QCOMPARE(CommunityTexts::clampedText(text.left(kept.size() + 64), CommunityTexts::characterCount(kept)),
                     kept);
    }

    // A megabyte-long post (and name) from the service shows, cut, in its row.
    void megabytePostShowsCut()
    {
        // The post is about a megabyte, and the nickname passed below is half a million N's, so
        // both the body and the name go through the cut.
        const QString huge = QStringLiteral("a very long post ").repeated(1000000 / 17);
        m_server->addMessage(
            post(QStringLiteral("m1"), QStringLiteral("ann"), huge, 30, 3600, QStringLiteral("N").repeated(500000)));
        m_server->addMessage(post(QStringLiteral("m2"), QStringLiteral("bob"), QStringLiteral("short"), 60));
        auto view = showPage();
        QVERIFY(waitForAppear(*view));
        QWidget *row = rowFor(*view, QStringLiteral("m1"));
        QVERIFY(row);
        auto *body = row->findChild<CommunityText *>(QStringLiteral("messageText"));
        // The same bounds as shownText: at most the limit plus the ellipsis, and a prefix of the
        // post.
        QVERIFY(body->text().size() <= CommunityPostList::maximumShownLength + 1);
        QVERIFY(body->text().endsWith(QChar(0x2026)));
        QVERIFY(huge.startsWith(body->text().chopped(1)));
        QVERIFY(row->findChild<CommunityText *>(QStringLiteral("messageName"))->text().size()
                <= CommunityPostList::maximumShownLength + 1);
        QTRY_VERIFY_WITH_TIMEOUT(body->width() > 100, WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(body->height() >= body->heightForWidth(body->width()), WaitLimits::hangMilliseconds);
        // The laid-out lines add up to no more than the cut text, so layout never handles the full
        // megabyte.
        qsizetype laidOut = 0;
        for (const QString &line : body->displayedLines(body->width()))
            laidOut += line.size();
        QVERIFY(laidOut <= CommunityPostList::maximumShownLength + 1);
        // The short post next to the huge one still gets its own row.
        QVERIFY(rowFor(*view, QStringLiteral("m2")));
        view->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-huge-post.png"));
    }

    void paletteFollowsTheSettingAtCreation()
    {
        // The palette is read from dashboardSportThemeEnabled when a page is created, so each of
        // the two pages below takes the value the setting had at that moment.
        Settings::instance().setValue(QStringLiteral("dashboardSportThemeEnabled"), true);
        auto sport = showPage();
        QVERIFY(sport->communityPalette().sportMode);
        QVERIFY(waitForAppear(*sport));
        sport->grab().save(QDir::currentPath() + QStringLiteral("/community-widgets/page-sport.png"));
        auto *panel = child<CommunityPanel>(*sport, QStringLiteral("accountPanel"));
        // The account panel carries the same palette as its page.
        QCOMPARE(panel->communityPalette(), CommunityPalette{true});
        Settings::instance().setValue(QStringLiteral("dashboardSportThemeEnabled"), false);
        auto normal = showPage();
        QVERIFY(!child<CommunityPanel>(*normal, QStringLiteral("accountPanel"))->communityPalette().sportMode);
        QVERIFY(waitForAppear(*normal));
    }

    void appearTaskStopsWhenThePageGoesAway()
    {
        // The leaderboard's answer is delayed by 300 ms, so the appear task is still waiting on it
        // when the page is destroyed at the end of the block.
        m_server->setFault(CommunityTestServer::Endpoint::leaderboard, CommunityTestServer::Fault::delay(300));
        {
            auto view = showPage();
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::leaderboard).size(), 1,
                                      WaitLimits::hangMilliseconds);
        }
        // The page is gone before the leaderboard answered: the room is never asked for.
        QTest::qWait(800);
        // 800 ms is well past the 300 ms delay, so a task that had carried on would already have
        // asked for the room.
        QCOMPARE(m_server->requests(CommunityTestServer::Endpoint::messages).size(), 0);
    }

    void refreshOutlivesThePage()
    {
        m_server->setFault(CommunityTestServer::Endpoint::leaderboard, CommunityTestServer::Fault::delay(300));
        {
            auto view = showPage();
            QVERIFY(waitForAppear(*view));
            // Clearing the log after the appear leaves only the refresh button's requests in the
            // counts below.
            m_server->clearRequests();
            QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("refreshButton")), Qt::LeftButton);
            // The refresh asks for the leaderboard first; leaving the block destroys the page
            // while that delayed answer is still pending.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::leaderboard).size(), 1,
                                      WaitLimits::hangMilliseconds);
        }
        // The button's task goes on to the room refresh.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::messages).size(), 1,
                                  WaitLimits::hangMilliseconds);
    }
};

// A full QApplication here, because these tests build widgets, menus and a clipboard.
TAMBREL_TEST_MAIN(TestCommunityView, QApplication)
#include "tst_communityview.moc"
