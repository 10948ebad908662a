/*
 * Reads the session token from one secret-store item, found by a fixed service and account pair.
 * Each failure becomes a CommunityServiceError, and the stored bytes are decoded strictly as
 * UTF-8.
 */
#include "community/client/CommunityTokenStore.h"

#include "keyring/SecretStore.h"

#include <QStringDecoder>

QString CommunityTokenStore::defaultService()
{
    return QStringLiteral("app.tambrel.Tambrel.community");
}

QString CommunityTokenStore::defaultAccount()
{
    return QStringLiteral("primary-session");
}

CommunityTokenStore::CommunityTokenStore(QString service, QString account)
    : m_service(std::move(service)), m_account(std::move(account))
{}

std::expected<std::optional<QString>, CommunityServiceError> CommunityTokenStore::readToken() const
{
    const SecretStore::LookupResult result = SecretStore::lookup(m_service, m_account);
    // A missing item is not an error: the result holds an empty optional, which means there is no
    // session.
    if (result.status == SecretStore::ItemNotFound)
        return std::optional<QString>();
    if (result.status != SecretStore::Success)
        return std::unexpected(CommunityServiceError::keychain(result.status));
    if (!result.data || result.data->isEmpty())
        return std::unexpected(CommunityServiceError::invalidToken());

    // Stateless decoding keeps no partial sequence between calls. ConvertInitialBom drops a
    // leading byte-order mark instead of keeping it as a character.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(*result.data);
    // Invalid bytes set hasError, and data holding only a BOM decodes to empty text; both cases
    // count as an invalid token.
    if (utf8.hasError() || text.isEmpty())
        return std::unexpected(CommunityServiceError::invalidToken());
    return std::optional<QString>(text);
}

void CommunityTokenStore::deleteToken() const
{
    SecretStore::clear(m_service, m_account);
}
