/*
 * Builds each error kind through a named factory that fills only that kind's fields and leaves the
 * others at their defaults, so the defaulted operator== compares only what a kind carries.
 * localizedDescription and isSessionEnding both branch on the kind, and toString gives QTest a
 * printable name for it.
 */
#include "community/client/CommunityServiceError.h"

#include "keyring/SecretStore.h"

CommunityServiceError CommunityServiceError::server(qint64 statusCode, const QString &code)
{
    CommunityServiceError e(Kind::server);
    e.m_statusCode = statusCode;
    e.m_code = code;
    return e;
}

CommunityServiceError CommunityServiceError::keychain(qint32 status)
{
    CommunityServiceError e(Kind::keychain);
    e.m_keychainStatus = status;
    return e;
}

CommunityServiceError CommunityServiceError::transport(const QString &text)
{
    CommunityServiceError e(Kind::transport);
    e.m_text = text;
    return e;
}

CommunityServiceError CommunityServiceError::decoding(const QString &text)
{
    CommunityServiceError e(Kind::decoding);
    e.m_text = text;
    return e;
}

CommunityServiceError CommunityServiceError::invalidResponse()
{
    return CommunityServiceError(Kind::invalidResponse);
}
CommunityServiceError CommunityServiceError::invalidToken()
{
    return CommunityServiceError(Kind::invalidToken);
}
CommunityServiceError CommunityServiceError::requestTimedOut()
{
    return CommunityServiceError(Kind::requestTimedOut);
}

QString CommunityServiceError::localizedDescription() const
{
    switch (m_kind) {
    // A server error's text is the server's code string as it arrived, for example
    // "session_expired".
    case Kind::server: return m_code;
    case Kind::keychain: {
        // When the secret store has no message for the status, the number is shown instead, so
        // status 7 reads "Keychain error 7".
        const QString message = SecretStore::statusMessage(m_keychainStatus);
        if (!message.isEmpty())
            return message;
        return QStringLiteral("Keychain error %1").arg(m_keychainStatus);
    }
    case Kind::transport:
    case Kind::decoding: return m_text;
    case Kind::invalidResponse: return QStringLiteral("The community service returned an invalid response.");
    case Kind::invalidToken: return QStringLiteral("The stored community session is invalid.");
    case Kind::requestTimedOut: return QStringLiteral("The community service did not respond in time.");
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

const QStringList &CommunityServiceError::sessionEndingCodes()
{
    // A function-local static is built once, on the first call, and its initialisation is
    // thread-safe. The returned reference stays valid for the rest of the program.
    static const QStringList codes{QStringLiteral("login_required"), QStringLiteral("session_expired"),
                                   QStringLiteral("session_revoked")};
    return codes;
}

bool CommunityServiceError::isSessionEnding() const
{
    if (m_kind != Kind::server)
        return false;
    // The status alone can decide. A 401 ends the session whatever its code, while a 500 ends it
    // only with a listed code such as "session_revoked".
    if (m_statusCode == 401 || m_statusCode == 403)
        return true;
    // The match is case-sensitive, so "Session_Expired" keeps the session.
    return sessionEndingCodes().contains(m_code, Qt::CaseSensitive);
}

namespace {

const char *kindName(CommunityServiceError::Kind kind)
{
    switch (kind) {
    case CommunityServiceError::Kind::server: return "server";
    case CommunityServiceError::Kind::keychain: return "keychain";
    case CommunityServiceError::Kind::transport: return "transport";
    case CommunityServiceError::Kind::decoding: return "decoding";
    case CommunityServiceError::Kind::invalidResponse: return "invalidResponse";
    case CommunityServiceError::Kind::invalidToken: return "invalidToken";
    case CommunityServiceError::Kind::requestTimedOut: return "requestTimedOut";
    }
    // Reached only for out-of-range kinds.
    return "unknown";
}

} // namespace

char *toString(CommunityServiceError::Kind kind)
{
    // qstrdup allocates with new[], which is why the caller must free the result with delete[].
    return qstrdup(kindName(kind));
}
