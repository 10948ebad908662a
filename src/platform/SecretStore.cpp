// glib's headers come before any Qt header: Qt's "signals" keyword would
// otherwise clash with glib's struct members.
#include <libsecret/secret.h>

#include "platform/SecretStore.h"

namespace SecretStore {

namespace {

// Built once on first call and kept for the process. The attribute list ends with a null-named
// entry, and the trailing zero and null fields leave the rest of the schema empty.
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
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Folds a GError into the store's status codes by domain. Keyring errors map to Locked,
// ItemNotFound or Failed. I/O errors map to Cancelled, AccessDenied or ServiceUnavailable. D-Bus
// errors map to AccessDenied on access or authentication failure and to ServiceUnavailable
// otherwise. Any other domain gives Failed. error must not be null.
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
    // The UTF-8 copies live until the function returns, so the pointers passed to libsecret stay
    // valid through the synchronous call.
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            serviceUtf8.constData(), "account",
                                                            accountUtf8.constData(), nullptr);
    LookupResult result;
    // An error takes precedence over a returned value; both the error and any value are released
    // before returning.
    if (error) {
        result.status = statusOf(error);
        g_error_free(error);
        if (value)
            secret_value_unref(value);
        return result;
    }
    // No error and no value means nothing matched the two attributes.
    if (!value) {
        result.status = ItemNotFound;
        return result;
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    result.status = Success;
    // The bytes are copied into the QByteArray before the value is unreferenced, because the
    // buffer belongs to the SecretValue.
    result.data = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return result;
}

qint32 clear(const QString &service, const QString &account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    GError *error = nullptr;
    // The boolean saying whether anything was removed is not read, so clearing an item that does
    // not exist still reports Success.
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
    case Success:
        return QStringLiteral("No error.");
    case ItemNotFound:
        return QStringLiteral("The item could not be found in the keyring.");
    case ServiceUnavailable:
        return QStringLiteral("No Secret Service is available on the session bus.");
    case Locked:
        return QStringLiteral("The keyring is locked.");
    case Cancelled:
        return QStringLiteral("The keyring request was cancelled.");
    case AccessDenied:
        return QStringLiteral("Access to the keyring was denied.");
    case Failed:
        return QStringLiteral("The Secret Service reported an error.");
    // A status outside the known codes yields an empty message.
    default:
        return {};
    }
}

} // namespace SecretStore
