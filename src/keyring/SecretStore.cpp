// glib's headers come before any Qt header: Qt's "signals" keyword would
// otherwise clash with glib's struct members.
#include <libsecret/secret.h>

#include "keyring/SecretStore.h"

namespace SecretStore {

namespace {

const SecretSchema *schema()
{
    // DONT_MATCH_NAME: items made by secret-tool (or any other program) carry
    // no xdg:schema of ours; they match on the two attributes alone.
    static const SecretSchema s = {
        "app.tambrel.Tambrel.Token",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

qint32 statusOf(const GError *error)
{
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return Locked;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return ItemNotFound;
        return Failed;
    }
    if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_CANCELLED)
            return Cancelled;
        if (error->code == G_IO_ERROR_PERMISSION_DENIED)
            return AccessDenied;
        return ServiceUnavailable;
    }
    if (error->domain == G_DBUS_ERROR) {
        if (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED)
            return AccessDenied;
        return ServiceUnavailable;
    }
    return Failed;
}

} // namespace

LookupResult lookup(const QString &service, const QString &account)
{
    // A search, not libsecret's password lookup: the lookup unlocks what it
    // finds, and when that fails (no prompt can be shown, the user declines)
    // it answers "nothing found". A locked item is no missing item.
    LookupResult result;
    GError *error = nullptr;
    SecretService *secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        result.status = statusOf(error);
        g_error_free(error);
        if (secrets)
            g_object_unref(secrets);
        return result;
    }

    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GHashTable *attributes = secret_attributes_build(schema(), "service", serviceUtf8.constData(), "account",
                                                     accountUtf8.constData(), nullptr);
    // Without SECRET_SEARCH_ALL the search yields one item, an unlocked one
    // when there is any.
    GList *items =
        secret_service_search_sync(secrets, schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    if (error) {
        result.status = statusOf(error);
        g_error_free(error);
        g_list_free_full(items, g_object_unref);
        return result;
    }
    if (!items) {
        result.status = ItemNotFound;
        return result;
    }

    auto *item = static_cast<SecretItem *>(items->data);
    if (secret_item_get_locked(item)) {
        result.status = Locked;
    } else if (SecretValue *value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        result.status = Success;
        result.data = QByteArray(bytes, qsizetype(length));
        secret_value_unref(value);
    } else {
        // Unlocked, yet the service handed over no secret.
        result.status = Failed;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

qint32 clear(const QString &service, const QString &account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError *error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", serviceUtf8.constData(), "account",
                               accountUtf8.constData(), nullptr);
    if (error) {
        const qint32 status = statusOf(error);
        g_error_free(error);
        return status;
    }
    return Success;
}

QString statusMessage(qint32 status)
{
    switch (status) {
    case Success: return QStringLiteral("No error.");
    case ItemNotFound: return QStringLiteral("The item could not be found in the keyring.");
    case ServiceUnavailable: return QStringLiteral("No Secret Service is available on the session bus.");
    case Locked: return QStringLiteral("The keyring is locked.");
    case Cancelled: return QStringLiteral("The keyring request was cancelled.");
    case AccessDenied: return QStringLiteral("Access to the keyring was denied.");
    case Failed: return QStringLiteral("The Secret Service reported an error.");
    default: return {};
    }
}

} // namespace SecretStore
