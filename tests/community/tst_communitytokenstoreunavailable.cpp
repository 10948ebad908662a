/*
 * Makes the session bus unreachable before any test runs, then reads a token and checks every part
 * of the error the store returns: its kind, its status in the keychain's own table, its
 * description and its session flag.
 */
#include "community/client/CommunityTokenStore.h"
#include "keyring/SecretStore.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

// Without a reachable Secret Service, reading fails with a keychain status of
// our own table (never "no item"), and deleting stays silent.
class TestCommunityTokenStoreUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A name under the temporary directory that carries the process id, at which no socket
        // exists.
        const QString missing =
            QDir::tempPath() + QStringLiteral("/tambrel-no-such-bus-%1").arg(QCoreApplication::applicationPid());
        // Set in initTestCase so it already holds when the token store below is built; D-Bus
        // clients look up the session bus through this variable.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missing.toUtf8());
    }

    void readFailsWithAStatus()
    {
        const CommunityTokenStore tokens(QStringLiteral("tambrel.test.unavailable"));
        const auto read = tokens.readToken();
        QVERIFY(!read);
        QCOMPARE(read.error().kind(), CommunityServiceError::Kind::keychain);
        QCOMPARE(read.error().keychainStatus(), qint32(SecretStore::ServiceUnavailable));
        QCOMPARE(read.error().localizedDescription(),
                 QStringLiteral("No Secret Service is available on the session bus."));
        QVERIFY(!read.error().isSessionEnding());
        // Called with no bus so that deleting is shown to return without failing the test.
        tokens.deleteToken();
    }
};

TAMBREL_TEST_MAIN(TestCommunityTokenStoreUnavailable, QCoreApplication)
#include "tst_communitytokenstoreunavailable.moc"
