// glib's headers come before any Qt header (Qt's "signals" keyword).
#include <gio/gio.h>

#include "community/client/CommunityTokenStore.h"
#include "keyring/SecretStore.h"

#include "KeyringItems.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

Q_DECLARE_METATYPE(CommunityServiceError::Kind)

namespace {

// Calls the Secret Service on one connection of the session bus; false when
// the call fails.
bool callSecrets(GDBusConnection *bus, const char *interface, const char *method, GVariant *arguments,
                 GVariant **reply = nullptr)
{
    GError *error = nullptr;
    GVariant *result =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                    arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        qWarning("%s.%s: %s", interface, method, error->message);
        g_error_free(error);
        return false;
    }
    if (reply)
        *reply = result;
    else
        g_variant_unref(result);
    return true;
}

// Locks or unlocks the default collection of the private gnome-keyring, as
// the screen lock and the login would. Unlocking gives the keyring its own
// password (the line break run-with-keyring.sh creates it with), without a
// prompt.
bool setDefaultCollectionLocked(bool locked)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    bool ok = false;
    GVariant *alias = nullptr;
    if (callSecrets(bus, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), &alias)) {
        const gchar *collection = nullptr;
        g_variant_get(alias, "(&o)", &collection);
        if (locked) {
            const gchar *paths[] = {collection, nullptr};
            ok = callSecrets(bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths));
        } else {
            GVariant *opened = nullptr;
            if (callSecrets(bus, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), &opened)) {
                GVariant *output = nullptr;
                const gchar *session = nullptr;
                g_variant_get(opened, "(v&o)", &output, &session);
                GVariant *master =
                    g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "\n", 1, 1), "text/plain");
                ok = callSecrets(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                 "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, master));
                g_variant_unref(output);
                g_variant_unref(opened);
            }
        }
        g_variant_unref(alias);
    }
    g_object_unref(bus);
    return ok;
}

} // namespace

// Runs against a real gnome-keyring in a private D-Bus session: CTest starts
// this test through run-with-keyring.sh. Started any other way it skips, so
// that it never touches the user's own keyring.
class TestCommunityTokenStore : public QObject
{
    Q_OBJECT

    static QString newService() { return newKeyringService(QStringLiteral("tambrel.test.community")); }

private slots:
    void initTestCase() { TAMBREL_REQUIRE_PRIVATE_KEYRING(); }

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
        QTest::newRow("spaces and line breaks")
            << QByteArray(" bearer part one\nline two\r\n ") << " bearer part one\nline two\r\n ";
        QTest::newRow("non-ASCII") << QByteArray("令牌-✓") << QString::fromUtf8("令牌-✓");
    }

    void readsTheStoredToken()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QString, token);
        const QString service = newService();
        QVERIFY(storeKeyringSecret(service, secret));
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
        QVERIFY(storeKeyringSecret(service, secret));
        const auto read = CommunityTokenStore(service).readToken();
        QVERIFY(!read);
        QCOMPARE(read.error().kind(), CommunityServiceError::Kind::invalidToken);
    }

    void noItemIsNone()
    {
        const QString service = newService();
        // An item of another account under the same service is not ours.
        QVERIFY(storeKeyringSecret(service, "other", QStringLiteral("secondary-session")));
        const CommunityTokenStore tokens(service);
        const auto read = tokens.readToken();
        QVERIFY(read);
        QVERIFY(!read->has_value());
        tokens.deleteToken(); // nothing to delete: silent
        QVERIFY(CommunityTokenStore(service, QStringLiteral("secondary-session")).readToken()->has_value());
    }

    // A locked keyring is no missing item: reading fails with the keychain
    // error and leaves the token where it is, to be read once unlocked.
    void lockedKeyringIsAKeychainError()
    {
        const QString service = newService();
        QVERIFY(storeKeyringSecret(service, "kept-token"));
        const CommunityTokenStore tokens(service);
        QVERIFY(setDefaultCollectionLocked(true));
        const auto locked = tokens.readToken();
        const bool unlocked = setDefaultCollectionLocked(false);
        QVERIFY(!locked);
        QCOMPARE(locked.error().kind(), CommunityServiceError::Kind::keychain);
        QCOMPARE(locked.error().keychainStatus(), qint32(SecretStore::Locked));
        QCOMPARE(locked.error().localizedDescription(), QStringLiteral("The keyring is locked."));
        QVERIFY(unlocked);
        const auto read = tokens.readToken();
        QVERIFY(read);
        QCOMPARE(read->value_or(QString()), QStringLiteral("kept-token"));
    }

    void deletingTwice()
    {
        const QString service = newService();
        QVERIFY(storeKeyringSecret(service, "tok"));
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
