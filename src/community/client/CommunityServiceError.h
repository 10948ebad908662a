#pragma once

#include <QString>
#include <QStringList>

// The one error type of the community client.
class CommunityServiceError
{
public:
    enum class Kind {
        server, // an HTTP answer outside 200-299: statusCode() and code()
        keychain, // reading the token failed: keychainStatus()
        transport, // no HTTP answer (but not a time-out): text()
        decoding, // a 2xx answer did not decode: text()
        invalidResponse, // the answer was not a usable HTTP answer
        invalidToken, // the stored item holds no non-empty UTF-8 token
        requestTimedOut, // no complete answer within the time limit
    };

    static CommunityServiceError server(qint64 statusCode, const QString &code);
    static CommunityServiceError keychain(qint32 status);
    static CommunityServiceError transport(const QString &text);
    static CommunityServiceError decoding(const QString &text);
    static CommunityServiceError invalidResponse();
    static CommunityServiceError invalidToken();
    static CommunityServiceError requestTimedOut();

    Kind kind() const { return m_kind; }
    qint64 statusCode() const { return m_statusCode; }
    QString code() const { return m_code; }
    qint32 keychainStatus() const { return m_keychainStatus; }
    QString text() const { return m_text; }

    QString localizedDescription() const;

    // The server codes that end the local session.
    static const QStringList &sessionEndingCodes();
    // A server error with status 401 or 403, or with one of sessionEndingCodes()
    // (exact, case-sensitive). Every other error keeps the session.
    bool isSessionEnding() const;

    bool operator==(const CommunityServiceError &) const = default;

private:
    explicit CommunityServiceError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    qint64 m_statusCode = 0;
    QString m_code;
    qint32 m_keychainStatus = 0;
    QString m_text;
};

// The case's name as a new[] copy the caller deletes (the form QTest prints).
char *toString(CommunityServiceError::Kind kind);
