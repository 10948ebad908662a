#pragma once

#include "community/client/CommunityServiceError.h"

#include <QString>

#include <expected>
#include <optional>

// Holds the bearer token of the community session in one Secret Service item
// (attributes "service" and "account"). It reads and deletes the item, and
// never writes one: a session exists only when a token was stored outside
// the application.
class CommunityTokenStore
{
public:
    // The fixed service name: the application's reverse-domain identifier and
    // ".community". It must never change, or stored tokens are lost.
    static QString defaultService();
    static QString defaultAccount();

    explicit CommunityTokenStore(QString service = defaultService(), QString account = defaultAccount());

    QString service() const { return m_service; }
    QString account() const { return m_account; }

    // None when there is no item; invalidToken when the item's data are empty or
    // not UTF-8; keychain with the status when the Secret Service fails.
    std::expected<std::optional<QString>, CommunityServiceError> readToken() const;
    // Deletes the item; failures (and a missing item) are ignored.
    void deleteToken() const;

private:
    QString m_service;
    QString m_account;
};
