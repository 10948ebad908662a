/*
 * Widget tests for the community page while an account is signed in through a token held in the
 * keyring. Each test gets its own setup from init: a fresh test server with two accounts, a
 * keyring service holding the first account's token, and a CommunityAccountStore configured with
 * the server's URL and that service name. cleanup destroys the store before the server. Most tests
 * open the page through signedInPage, which waits until sign-in and the first loads have finished.
 * Each test then drives the widgets by object name and checks what the page shows against the
 * requests the server recorded.
 */
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityMessageStore.h"
#include "community/views/CommunityDiscussionPanel.h"
#include "community/views/CommunityView.h"
#include "community/views/CommunityWidgets.h"

#include "CommunityTestServer.h"
#include "KeyringItems.h"
#include "TestHome.h"
#include "WaitLimits.h"
#include "WidgetTests.h"
#include "system/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

// The community page of a signed-in account: runs against a real
// gnome-keyring in a private D-Bus session (CTest starts it through
// run-with-keyring.sh) holding the token of an account on the local service.
class TestCommunityViewSignedIn : public QObject
{
    Q_OBJECT

    std::unique_ptr<CommunityTestServer> m_server;
    // Built in init from the server's URL and m_service. It is reset in cleanup before m_server,
    // so the store never outlives the service it talks to.
    std::unique_ptr<CommunityAccountStore> m_store;
    // Keyring service name under which init stores Lin's token. The same name goes into the
    // store's configuration as tokenService, and that shared name is what lets restoreSession find
    // the token.
    QString m_service;

    CommunityAccountStore &store() { return *m_store; }

    // Opens the page as most tests need it: it restores the session first, then shows a 900×1200
    // view, then waits for three things: the store is signed in, the board has stopped loading,
    // and the server has logged at least one messages request. The page comes back as a unique_ptr
    // so a test can destroy it partway through, as postOutlivesThePage does.
    std::unique_ptr<CommunityView> signedInPage()
    {
        store().restoreSession();
        auto view = std::make_unique<CommunityView>(store());
        view->resize(900, 1200);
        view->show();
        // On timeout this only warns. The calling test's own checks then fail with a more specific
        // message.
        if (!QTest::qWaitFor(
                [&] {
                    return store().isSignedIn() && !view->board()->isLoading()
                        && !m_server->requests(CommunityTestServer::Endpoint::messages).isEmpty();
                },
                WaitLimits::hangMilliseconds))
            qWarning("the page did not settle");
        // After the condition holds, the event loop runs a little longer, so updates queued by the
        // last answers are applied before the tests read the widgets.
        QTest::qWait(20);
        return view;
    }

private slots:
    // Qt Test calls initTestCase once, before the first test, so this keyring requirement applies
    // to the whole class.
    void initTestCase() { TAMBREL_REQUIRE_PRIVATE_KEYRING(); }

    // A new server, account pair, keyring service and store for every test, so no state carries
    // from one test to the next.
    void init()
    {
        m_server = std::make_unique<CommunityTestServer>();
        QVERIFY(m_server->start());
        CommunityTestServer::Account lin;
        lin.id = QStringLiteral("u1");
        lin.nickname = QStringLiteral("Lin");
        // 50 points is well above the 3-point post cost. After one accepted post the tests expect
        // 50 - 3 = 47.
        lin.pointsBalance = 50;
        // 3599 is one second short of an hour. As soon as accrual adds any time, the activity line
        // reads 60 minutes (see earningAndActiveMinutes).
        lin.activeSeconds = 3599;
        lin.leaderboardVisible = true;
        const QString token = m_server->addAccount(lin);
        CommunityTestServer::Account other;
        other.id = QStringLiteral("u2");
        other.nickname = QStringLiteral("Mei");
        other.pointsBalance = 900;
        // Mei's token is discarded: only Lin signs in. Mei gives the leaderboard its second row,
        // the one drawn with the online tint instead of the accent.
        m_server->addAccount(other);
        m_service = newKeyringService(QStringLiteral("tambrel.test.view"));
        // The token is stored as UTF-8 bytes. The store reads it back through the service named in
        // its configuration.
        QVERIFY(storeKeyringSecret(m_service, token.toUtf8()));
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = m_server->url();
        configuration.tokenService = m_service;
        m_store = std::make_unique<CommunityAccountStore>(configuration);
    }

    void cleanup()
    {
        m_store.reset();
        // Processes events for 20 ms between the two resets, so whatever the store's teardown
        // queues still runs while the server exists.
        QTest::qWait(20);
        m_server.reset();
    }

    void restoringThenSignedIn()
    {
        // Every account answer is delayed by 500 ms, which keeps the store restoring long enough
        // for the checks just after show(). Only the first leaderboard request is delayed, so its
        // progress indicator is still up at that moment.
        m_server->setFault(CommunityTestServer::Endpoint::account, CommunityTestServer::Fault::delay(500));
        m_server->setFault(CommunityTestServer::Endpoint::leaderboard, CommunityTestServer::Fault::delay(500).times(1));
        store().restoreSession();
        CommunityView view(store());
        view.resize(900, 1200);
        view.show();
        // Right after show() the account answer is still pending. The page must show the restoring
        // row and the leaderboard progress, and hide both the signed-out prompt and the
        // empty-leaderboard text.
        QVERIFY(store().isRestoring());
        QVERIFY(child<QWidget>(view, QStringLiteral("restoringRow"))->isVisible());
        QVERIFY(!child<QWidget>(view, QStringLiteral("signedOutPrompt"))->isVisible());
        QVERIFY(child<QWidget>(view, QStringLiteral("leaderboardProgress"))->isVisible());
        QVERIFY(!child<QWidget>(view, QStringLiteral("leaderboardEmptyText"))->isVisible());

        // Once restoring ends, the signed-in account block replaces the restoring row. The profile
        // editor is then filled from the account: nickname Lin, leaderboard switch on.
        QTRY_VERIFY_WITH_TIMEOUT(store().isSignedIn(), WaitLimits::hangMilliseconds);
        QVERIFY(!child<QWidget>(view, QStringLiteral("restoringRow"))->isVisible());
        QVERIFY(child<QWidget>(view, QStringLiteral("signedInAccount"))->isVisible());
        QCOMPARE(child<QLineEdit>(view, QStringLiteral("nicknameField"))->text(), QStringLiteral("Lin"));
        QVERIFY(child<QCheckBox>(view, QStringLiteral("leaderboardVisibleSwitch"))->isChecked());
        QCOMPARE(child<CommunityText>(view, QStringLiteral("accountNickname"))->text(), QStringLiteral("Lin"));
        QCOMPARE(child<CommunityText>(view, QStringLiteral("accountPoints"))->text(), QStringLiteral("50"));
        auto *avatar = child<CommunityAvatar>(view, QStringLiteral("accountAvatar"));
        // The avatar's initial is the first letter of the nickname, "Lin" → "L", tinted with the
        // palette accent.
        QCOMPARE(avatar->initialText(), QStringLiteral("L"));
        QCOMPARE(avatar->tint(), view.communityPalette().accent());
        // This test never puts the store in the foreground or starts accrual, so the earning line
        // shows the paused text.
        QCOMPARE(child<CommunityText>(view, QStringLiteral("accountEarningState"))->text(),
                 QStringLiteral("积分暂停 / Points paused"));

        // The caller's own leaderboard row: accent badge, semibold name.
        QTRY_COMPARE_WITH_TIMEOUT(store().leaderboard().size(), 2, WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(view, QStringLiteral("leaderboardRows"))->isVisible(),
                                 WaitLimits::hangMilliseconds);
        // Only visible rows are checked. The own row (nickname Lin) must use the accent tint and
        // DemiBold weight; every other row uses the online tint and Normal weight. sawOwn makes
        // the test fail if no visible row was Lin's, since the loop alone could pass with nothing
        // to check.
        bool sawOwn = false;
        for (QWidget *row : view.findChildren<QWidget *>(QStringLiteral("leaderboardRow"))) {
            if (row->isHidden())
                continue;
            auto *name = row->findChild<CommunityText *>(QStringLiteral("nicknameText"));
            const bool own = name->text() == QLatin1String("Lin");
            sawOwn |= own;
            QCOMPARE(row->findChild<CommunityAvatar *>()->tint(),
                     own ? view.communityPalette().accent() : CommunityPalette::online());
            QCOMPARE(name->textFont().weight(), own ? QFont::DemiBold : QFont::Normal);
        }
        QVERIFY(sawOwn);
        // Writes a screenshot into the working directory; no assertion depends on it.
        view.grab().save(QDir::currentPath() + QStringLiteral("/community-page-signed-in.png"));
    }

    void earningAndActiveMinutes()
    {
        auto view = signedInPage();
        // The store enters the foreground before accrual is requested. The test then waits until
        // accrual is on and at least one active second has been counted.
        store().enterForeground();
        store().startAccruingIfPossible();
        QTRY_VERIFY_WITH_TIMEOUT(store().isAccruing() && store().activeSeconds() > 0, WaitLimits::hangMilliseconds);
        auto *earning = child<CommunityText>(*view, QStringLiteral("accountEarningState"));
        QCOMPARE(earning->text(), QStringLiteral("在线积分累计中 / Earning while active"));
        QCOMPARE(earning->color(), CommunityPalette::online());
        // The label is compared both with CommunityView::activityText for the store's current
        // seconds and with a literal. This ties the formatter to the page: 3599 + at least 1
        // second = 3600 s = 60 minutes.
        QCOMPARE(child<CommunityText>(*view, QStringLiteral("activityText"))->text(),
                 CommunityView::activityText(store().activeSeconds()));
        QCOMPARE(child<CommunityText>(*view, QStringLiteral("activityText"))->text(),
                 QStringLiteral("在线 60 分钟 / Active 60m"));
        // Returns the store to the background before the page is destroyed.
        store().enterBackground();
    }

    // Walks the profile editor through its cases. A save is sent only when the trimmed name is
    // non-empty and the trimmed name or the switch differs from the account. A switch change
    // triggers a save unless the name is blank or a save is already running. The field keeps what
    // was typed, while the request carries the trimmed name.
    void profileSaves()
    {
        auto view = signedInPage();
        auto *field = child<QLineEdit>(*view, QStringLiteral("nicknameField"));
        auto *save = child<QPushButton>(*view, QStringLiteral("saveProfileButton"));
        auto *visible = child<QCheckBox>(*view, QStringLiteral("leaderboardVisibleSwitch"));
        QCOMPARE(save->toolTip(), QStringLiteral("保存资料 / Save profile"));
        // Clears the log so that only requests made by this test's own actions are counted below.
        m_server->clearRequests();

        // The own name with spaces around it and the switch unchanged: nothing is sent.
        field->setText(QStringLiteral("  Lin  "));
        // Both Return and the button try to save, and both send nothing: "  Lin  " trims to the
        // account's "Lin" and the switch is unchanged.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::qWait(100);
        QVERIFY(m_server->requests(CommunityTestServer::Endpoint::updateProfile).isEmpty());

        // Only blanks: the button is off and Return does nothing.
        field->setText(QStringLiteral("  \t "));
        // With only spaces and a tab in the field, the trimmed name is empty, so the save button
        // is disabled.
        QVERIFY(!save->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        // Turning the switch with an empty name changes the switch and sends nothing.
        visible->click();
        QVERIFY(!visible->isChecked());
        QTest::qWait(100);
        QVERIFY(m_server->requests(CommunityTestServer::Endpoint::updateProfile).isEmpty());

        // With a name, turning the switch sends the trimmed name and the new visibility.
        visible->click();
        // Two clicks bring the switch back to the account's value, so nothing differs.
        QVERIFY(visible->isChecked()); // back to the account's value: nothing to send
        field->setText(QStringLiteral("  Lin  "));
        // Delays the next profile answer once by 400 ms, so the save is still in flight when the
        // saving state is checked and the switch is clicked again.
        m_server->setFault(CommunityTestServer::Endpoint::updateProfile,
                           CommunityTestServer::Fault::delay(400).times(1));
        // This click sends a save: the switch is now off, unlike the account, and the field trims
        // to "Lin".
        visible->click();
        QVERIFY(view->isSavingProfile());
        QVERIFY(!save->isEnabled());
        // A switch turned during the save changes but sends nothing.
        visible->click();
        QVERIFY(visible->isChecked());
        // Exactly one request was sent, with the trimmed name and visibility false. The click made
        // during the save was not sent.
        QTRY_VERIFY_WITH_TIMEOUT(!view->isSavingProfile(), WaitLimits::hangMilliseconds);
        auto sent = m_server->requests(CommunityTestServer::Endpoint::updateProfile);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].json().value(QStringLiteral("nickname")).toString(), QStringLiteral("Lin"));
        QCOMPARE(sent[0].json().value(QStringLiteral("leaderboardVisible")).toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(store().account() && !store().account()->leaderboardVisible,
                                 WaitLimits::hangMilliseconds);
        // The field keeps the text as typed.
        QCOMPARE(field->text(), QStringLiteral("  Lin  "));
        // The account now says hidden while the switch shows on, and no save is running, so the
        // button is enabled again.
        QVERIFY(save->isEnabled());
        // The switched value goes with the next save.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::updateProfile).size(), 2,
                                  WaitLimits::hangMilliseconds);
        sent = m_server->requests(CommunityTestServer::Endpoint::updateProfile);
        QCOMPARE(sent[1].json().value(QStringLiteral("leaderboardVisible")).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!view->isSavingProfile(), WaitLimits::hangMilliseconds);

        // A refused save shows the store's error text and keeps the editor.
        m_server->setFault(CommunityTestServer::Endpoint::updateProfile,
                           CommunityTestServer::Fault::error(500, "boom"));
        field->setText(QStringLiteral("Lin 2"));
        QTest::mouseClick(save, Qt::LeftButton);
        auto *error = child<CommunityFeedback>(*view, QStringLiteral("accountError"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), WaitLimits::hangMilliseconds);
        // The page shows the store's profileFailedText, not the service's "boom" code. The editor
        // keeps "Lin 2" so the user can retry.
        QCOMPARE(error->text(), CommunityAccountStore::profileFailedText());
        QCOMPARE(field->text(), QStringLiteral("Lin 2"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->isSavingProfile(), WaitLimits::hangMilliseconds);
    }

    void acceptedPostClearsTheDraft()
    {
        auto view = signedInPage();
        auto *editor = child<QPlainTextEdit>(*view, QStringLiteral("draftEditor"));
        auto *postButton = child<QPushButton>(*view, QStringLiteral("postButton"));
        auto *counter = child<CommunityText>(*view, QStringLiteral("draftCounter"));
        m_server->clearRequests();
        // Delays the next post answer once by 400 ms, keeping the post in flight while the button
        // state and a further keystroke are checked.
        m_server->setFault(CommunityTestServer::Endpoint::postMessage, CommunityTestServer::Fault::delay(400).times(1));
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("  hello room  "));
        // The counter counts the untrimmed draft: "  hello room  " is 2 + 5 + 1 + 4 + 2 = 14
        // characters of 200, and the cost shown stays 3 points.
        QCOMPARE(counter->text(), QStringLiteral("14/200 · 3 积分 / 3 points"));
        QTest::mouseClick(postButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->board()->isPosting(), WaitLimits::hangMilliseconds);
        QCOMPARE(postButton->text(), QStringLiteral("发送中 / Sending"));
        QVERIFY(!postButton->isEnabled());
        // The editor stays editable; what is in it when the post returns is cleared.
        QTest::keyClicks(editor, QStringLiteral("!"));
        // The "!" typed while sending becomes part of the draft. When the post returns, everything
        // in the editor is cleared, including that later text.
        QCOMPARE(view->draft(), QStringLiteral("  hello room  !"));
        QTRY_VERIFY_WITH_TIMEOUT(view->draft().isEmpty(), WaitLimits::hangMilliseconds);
        QCOMPARE(editor->toPlainText(), QString());
        QCOMPARE(counter->text(), QStringLiteral("0/200 · 3 积分 / 3 points"));
        const auto posts = m_server->requests(CommunityTestServer::Endpoint::postMessage);
        QCOMPARE(posts.size(), 1);
        // The service received the trimmed text as it was when Post was clicked, without the
        // surrounding spaces or the later "!".
        QCOMPARE(posts[0].json().value(QStringLiteral("text")).toString(), QStringLiteral("hello room"));
        // The leaderboard follows the new balance.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests(CommunityTestServer::Endpoint::leaderboard).isEmpty(),
                                 WaitLimits::hangMilliseconds);
        // The balance shown follows the post's cost: 50 - 3 = 47.
        QTRY_COMPARE_WITH_TIMEOUT(child<CommunityText>(*view, QStringLiteral("accountPoints"))->text(),
                                  QStringLiteral("47"), WaitLimits::hangMilliseconds);
        QTRY_VERIFY_WITH_TIMEOUT(!view->board()->isPosting(), WaitLimits::hangMilliseconds);
        // The button goes back to its idle label once posting ends.
        QCOMPARE(postButton->text(), QStringLiteral("发送留言 / Post"));
        // The list makes the new post's row once it is laid out.
        const auto listed = [&] {
            for (QWidget *row : view->findChildren<QWidget *>(QStringLiteral("messageRow")))
                if (!row->isHidden()
                    && row->findChild<CommunityText *>(QStringLiteral("messageText"))->text()
                        == QLatin1String("hello room"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), WaitLimits::hangMilliseconds);
    }

    // localBalance is set before the page loads, so the store sees it. serverBalance is set
    // afterwards, so only the service decides with it. A non-empty code injects a refusal with
    // that code; feedback is the text the page must show.
    void refusedPostKeepsTheDraft_data()
    {
        QTest::addColumn<int>("serverBalance");
        QTest::addColumn<int>("localBalance");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("feedback");
        // The store sees a balance of 2, below the cost of 3, and the page shows the cost message.
        QTest::newRow("balance below 3") << 2 << 2 << QString()
                                         << QStringLiteral("发言需要 3 积分 / Posting costs 3 points");
        // The store sees 50 points, so the page lets the post go out. The service holds only 1
        // point and refuses on its own, with no injected fault.
        QTest::newRow("service: insufficient")
            << 1 << 50 << QString() << QStringLiteral("积分不足，请保持应用运行以获取积分 / Not enough points");
        QTest::newRow("cooldown") << 50 << 50 << QStringLiteral("cooldown")
                                  << QStringLiteral("请稍后再发言 / Please wait before posting again");
        QTest::newRow("rejected content") << 50 << 50 << QStringLiteral("objectionable_content")
                                          << QStringLiteral("内容不符合社区规则 / This post violates community rules");
        QTest::newRow("server failure") << 50 << 50 << QStringLiteral("boom")
                                        << QStringLiteral("发送失败，请稍后重试 / Could not send post");
    }

    void refusedPostKeepsTheDraft()
    {
        QFETCH(int, serverBalance);
        QFETCH(int, localBalance);
        QFETCH(QString, code);
        // Copies Lin's server-side account, changes its balance, and writes it back before the
        // page restores the session.
        auto a = *m_server->account(QStringLiteral("u1"));
        a.pointsBalance = localBalance;
        m_server->updateAccount(a);
        auto view = signedInPage();
        // Changed after signedInPage has finished, so the store keeps localBalance while the
        // service now holds serverBalance.
        a.pointsBalance = serverBalance;
        m_server->updateAccount(a);
        // "boom" becomes a status 500 refusal; every other code becomes a 400 refusal carrying
        // that code.
        if (!code.isEmpty())
            m_server->setFault(CommunityTestServer::Endpoint::postMessage,
                               CommunityTestServer::Fault::error(code == QLatin1String("boom") ? 500 : 400, code));
        auto *editor = child<QPlainTextEdit>(*view, QStringLiteral("draftEditor"));
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("try this"));
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("postButton")), Qt::LeftButton);
        auto *feedback = child<CommunityFeedback>(*view, QStringLiteral("roomFeedback"));
        QTRY_VERIFY_WITH_TIMEOUT(feedback->isVisible(), WaitLimits::hangMilliseconds);
        QTEST(feedback->text(), "feedback");
        // Every refusal uses the points tint, whatever its cause.
        QCOMPARE(feedback->tint(), CommunityPalette::points());
        // A refused post leaves the draft exactly as typed, and the button is enabled again once
        // posting ends.
        QCOMPARE(view->draft(), QStringLiteral("try this"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->board()->isPosting(), WaitLimits::hangMilliseconds);
        QVERIFY(child<QPushButton>(*view, QStringLiteral("postButton"))->isEnabled());
    }

    // The page is destroyed while its post is still pending. The post, its reload and the
    // leaderboard refresh are expected to finish without the page: the balance ends at 47 both on
    // the service and in the store.
    void postOutlivesThePage()
    {
        auto view = signedInPage();
        m_server->clearRequests();
        // Delays the post answer once by 300 ms, so the answer arrives after the page is gone.
        m_server->setFault(CommunityTestServer::Endpoint::postMessage, CommunityTestServer::Fault::delay(300).times(1));
        auto *editor = child<QPlainTextEdit>(*view, QStringLiteral("draftEditor"));
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("bye"));
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("postButton")), Qt::LeftButton);
        // Waiting until the server has logged the post ensures the request was sent before the
        // page is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::postMessage).size(), 1,
                                  WaitLimits::hangMilliseconds);
        view.reset();
        // The task goes on: the room reloads and the leaderboard refreshes after the post.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests(CommunityTestServer::Endpoint::leaderboard).isEmpty(),
                                 WaitLimits::hangMilliseconds);
        QCOMPARE(m_server->account(QStringLiteral("u1"))->pointsBalance, 47);
        // qint64 matches the type of the store's balance, which QCOMPARE needs.
        QTRY_COMPARE_WITH_TIMEOUT(store().account()->pointsBalance, qint64(47), WaitLimits::hangMilliseconds);
    }

    void signOutResetsTheEditor()
    {
        auto view = signedInPage();
        QTRY_COMPARE_WITH_TIMEOUT(store().leaderboard().size(), 2, WaitLimits::hangMilliseconds);
        // With two rows already loaded, every later leaderboard request fails with status 500. The
        // refresh click therefore puts an error in accountError.
        m_server->setFault(CommunityTestServer::Endpoint::leaderboard, CommunityTestServer::Fault::error(500, "boom"));
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("refreshButton")), Qt::LeftButton);
        auto *error = child<CommunityFeedback>(*view, QStringLiteral("accountError"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), WaitLimits::hangMilliseconds);
        auto *field = child<QLineEdit>(*view, QStringLiteral("nicknameField"));
        auto *visible = child<QCheckBox>(*view, QStringLiteral("leaderboardVisibleSwitch"));
        // Both edited, the switch off but not yet saved (the name is blank).
        field->setText(QString());
        visible->click();
        field->setText(QStringLiteral("Someone else"));
        QVERIFY(!visible->isChecked());
        // Clears the log so that only the sign-out's requests are counted.
        m_server->clearRequests();
        QTest::mouseClick(child<QPushButton>(*view, QStringLiteral("signOutButton")), Qt::LeftButton);
        // Checked at once after the click, without waiting: the store is already signed out and
        // the signed-out prompt is showing.
        QVERIFY(!store().isSignedIn());
        QVERIFY(child<QWidget>(*view, QStringLiteral("signedOutPrompt"))->isVisible());
        // Sign-out resets the editor to an empty name and the switch on, and the view's nickname()
        // and leaderboardVisible() report the same values.
        QCOMPARE(field->text(), QString());
        QVERIFY(visible->isChecked());
        QCOMPARE(view->nickname(), QString());
        QVERIFY(view->leaderboardVisible());
        // The leaderboard and the error line stay as they were.
        QCOMPARE(store().leaderboard().size(), 2);
        QVERIFY(child<QWidget>(*view, QStringLiteral("leaderboardRows"))->isVisible());
        QVERIFY(error->isVisible());
        // Sign-out sends exactly one logout request. No profile save goes out, even though the
        // name and the switch had unsaved edits.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests(CommunityTestServer::Endpoint::logout).size(), 1,
                                  WaitLimits::hangMilliseconds);
        QVERIFY(m_server->requests(CommunityTestServer::Endpoint::updateProfile).isEmpty());
    }
};

// QApplication rather than QCoreApplication, because these tests create and show widgets.
TAMBREL_TEST_MAIN(TestCommunityViewSignedIn, QApplication)
#include "tst_communityviewsignedin.moc"
