#pragma once

// A tiny synchronous wrapper around the Secret Service (libsecret): the
// stand-in for the Keychain's generic-password items. Items are matched by the
// two string attributes "service" and "account", so items stored with
// `secret-tool store --label=… service <service> account <account>` are found.
//
// Every call blocks on the session bus; callers keep them short and few.

#include <QByteArray>
#include <QString>

#include <optional>

namespace SecretStore {

// Status codes of our own, with the messages of statusMessage().
enum Status : qint32 {
    Success = 0,
    ItemNotFound = -1,
    ServiceUnavailable = -2,
    Locked = -3,
    Cancelled = -4,
    AccessDenied = -5,
    Failed = -6,
};

struct LookupResult
{
    qint32 status = Failed;
    // The item's secret bytes exactly as stored (possibly empty); set only on Success.
    std::optional<QByteArray> data;
};

LookupResult lookup(const QString &service, const QString &account);
// Deletes every item matching the two attributes. Returns Success also when
// there was nothing to delete.
qint32 clear(const QString &service, const QString &account);

// The message for one of our status codes; empty for a code outside the table.
QString statusMessage(qint32 status);

} // namespace SecretStore
