#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

// What the keyring tests share. They run under run-with-keyring.sh (registered with
// tambrel_add_test's KEYRING), in a private D-Bus session with its own gnome-keyring.

// Stores a Secret Service item the way a user would, with `secret-tool store`,
// under the attributes "service" and "account". Returns false when the tool
// could not store it.
bool storeKeyringSecret(const QString &service, const QByteArray &secret,
                        const QString &account = QStringLiteral("primary-session"));

// Whether the process runs in run-with-keyring.sh's private keyring.
bool inPrivateKeyring();

// A service name no earlier call in this process returned, "<prefix>.<n>", so that
// each test function's items stay apart from the others'.
QString newKeyringService(const QString &prefix);

// Skips the test (in initTestCase) outside the private keyring, so that a keyring
// test started any other way never touches the user's own keyring.
#define TAMBREL_REQUIRE_PRIVATE_KEYRING()                                                                              \
    do {                                                                                                               \
        if (!inPrivateKeyring())                                                                                       \
            QSKIP("needs the private keyring of run-with-keyring.sh");                                                 \
    } while (false)
