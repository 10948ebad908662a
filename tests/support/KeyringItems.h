#pragma once

#include <QByteArray>
#include <QString>

// Stores a Secret Service item the way a user would, with `secret-tool store`,
// under the attributes "service" and "account". Returns false when the tool
// could not store it.
bool storeKeyringSecret(const QString &service, const QByteArray &secret,
                        const QString &account = QStringLiteral("primary-session"));
