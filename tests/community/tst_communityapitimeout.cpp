#include "community/client/CommunityAPI.h"

#include "CommunityTestServer.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <QCoroTask>

using Endpoint = CommunityTestServer::Endpoint;
using Fault = CommunityTestServer::Fault;

// The 8-second limit, in its own executable so that its wait runs beside the
// other tests. All requests run at once, so the whole test takes one limit.
class TestCommunityAPITimeout : public QObject
{
    Q_OBJECT
private slots:
    void requestsEndAfterEightSeconds()
    {
        CommunityTestServer server;
        QVERIFY(server.start());
        CommunityTestServer::Account account;
        account.id = QStringLiteral("u1");
        account.nickname = QStringLiteral("Lin");
        const QString token = server.addAccount(account);
        // No answer at all; an answer that keeps trickling in (never silent
        // for long, so only a limit on the whole request ends it); and a
        // heartbeat stop that is never answered, whose failure is dropped.
        server.setFault(Endpoint::account, Fault::delay(20000));
        server.setFault(Endpoint::pokerStatus, Fault::trickle(400));
        server.setFault(Endpoint::heartbeatStop, Fault::delay(20000));

        CommunityAPI api(server.url());
        QElapsedTimer clock;
        clock.start();
        auto silent = api.fetchAccount(token);
        auto trickling = api.fetchPokerStatus(token);
        auto stop = api.stopHeartbeat(token, 1);

        const auto silentResult = QCoro::waitFor(std::move(silent));
        const auto tricklingResult = QCoro::waitFor(std::move(trickling));
        QCoro::waitFor(std::move(stop));
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!silentResult);
        QCOMPARE(silentResult.error().kind(), CommunityServiceError::Kind::requestTimedOut);
        QCOMPARE(silentResult.error().localizedDescription(),
                 QStringLiteral("The community service did not respond in time."));
        QVERIFY(!tricklingResult);
        QCOMPARE(tricklingResult.error().kind(), CommunityServiceError::Kind::requestTimedOut);
        QCOMPARE(server.requests().size(), 3);
        // Qt's own transfer timeout is a coarse timer (up to 5 % early). That the
        // limit, not the service, ended the calls shows in their errors above: a
        // loaded machine only makes the limit fire later.
        QVERIFY2(elapsed >= 7500, qPrintable(QString::number(elapsed)));
    }
};

TAMBREL_TEST_MAIN(TestCommunityAPITimeout, QCoreApplication)
#include "tst_communityapitimeout.moc"
