#include "community/CommunityTokenStore.h"

#include "KeyringItems.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

Q_DECLARE_METATYPE(CommunityServiceError::Kind)

// Runs against a real gnome-keyring in a private D-Bus session: CTest starts
// this test through run-with-keyring.sh. Started any other way it skips, so
// that it never touches the user's own keyring.
class TestCommunityTokenStore : public QObject
{
    Q_OBJECT

    int m_serial = 0;

    QString newService() { return QStringLiteral("tambrel.test.community.%1").arg(++m_serial); }

    static bool store(const QString &service, const QByteArray &secret,
                      const QString &account = QStringLiteral("primary-session"))
    {
        return storeKeyringSecret(service, secret, account);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TAMBREL_PRIVATE_KEYRING") != QLatin1String("1"))
            QSKIP("needs the private keyring of run-with-keyring.sh");
    }

    void fixedNames()
    {
        const CommunityTokenStore store;
        QCOMPARE(store.service(), QStringLiteral("app.tambrel.Tambrel.community"));
        QCOMPARE(store.account(), QStringLiteral("primary-session"));
    }

    void readsTheStoredToken_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << QByteArray("tok_3f9a") << "tok_3f9a";
        QTest::newRow("spaces and line breaks") << QByteArray(" bearer part one\nline two\r\n ")
                                                << " bearer part one\nline two\r\n ";
        QTest::newRow("non-ASCII") << QByteArray("令牌-✓") << QString::fromUtf8("令牌-✓");
    }

    void readsTheStoredToken()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QString, token);
        const QString service = newService();
        QVERIFY(store(service, secret));
        const auto read = CommunityTokenStore(service).readToken();
        QVERIFY2(read, read ? "" : qPrintable(read.error().localizedDescription()));
        QCOMPARE(read->value_or(QStringLiteral("<none>")), token);
    }

    void unusableItemsAreInvalidTokens_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80tok");
    }

    void unusableItemsAreInvalidTokens()
    {
        QFETCH(QByteArray, secret);
        const QString service = newService();
        QVERIFY(store(service, secret));
        const auto read = CommunityTokenStore(service).readToken();
        QVERIFY(!read);
        QCOMPARE(read.error().kind(), CommunityServiceError::Kind::invalidToken);
    }

    void noItemIsNone()
    {
        const QString service = newService();
        // An item of another account under the same service is not ours.
        QVERIFY(store(service, "other", QStringLiteral("secondary-session")));
        const CommunityTokenStore tokens(service);
        const auto read = tokens.readToken();
        QVERIFY(read);
        QVERIFY(!read->has_value());
        tokens.deleteToken(); // nothing to delete: silent
        QVERIFY(CommunityTokenStore(service, QStringLiteral("secondary-session")).readToken()->has_value());
    }

    void deletingTwice()
    {
        const QString service = newService();
        QVERIFY(store(service, "tok"));
        const CommunityTokenStore tokens(service);
        QCOMPARE(tokens.readToken()->value_or(QString()), QStringLiteral("tok"));
        tokens.deleteToken();
        QVERIFY(!tokens.readToken()->has_value());
        tokens.deleteToken();
        const auto read = tokens.readToken();
        QVERIFY(read);
        QVERIFY(!read->has_value());
    }
};

TAMBREL_TEST_MAIN(TestCommunityTokenStore, QCoreApplication)
#include "tst_communitytokenstore.moc"
