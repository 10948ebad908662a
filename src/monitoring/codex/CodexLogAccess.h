#pragma once

#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <expected>
#include <optional>

// Which folder the Codex quota reader searches, and how it gets in.
struct CodexLogAccess
{
    std::optional<QString> scopeURL; // the granted folder whose scope is entered while reading
    QString sessionsURL; // the folder searched for *.jsonl files
    bool usesBookmark = false;

    bool operator==(const CodexLogAccess &) const = default;

    // The user default holding the grant of the folder the user chose.
    static QString bookmarkKey() { return QStringLiteral("Quenfold.codexSessionsBookmark"); }

    // ".codex" in the user's real home folder (from the user database).
    static QString defaultCodexRoot();
    // The sessions folder for a chosen folder.
    static QString resolveSessionsURL(const QString &folder);
    // At least one *.jsonl entry below the folder (hidden entries skipped).
    static bool containsJSONLFiles(const QString &folder);
    // Access through the stored grant; renews a stale grant and removes one whose
    // sessions folder holds no logs any more.
    static std::optional<CodexLogAccess> resolveBookmarkedAccess();
};

class CodexLogAccessError
{
public:
    enum class Kind { noCodexJSONLLogs };

    static CodexLogAccessError noCodexJSONLLogs(const QString &sessionsFolder)
    {
        return CodexLogAccessError(Kind::noCodexJSONLLogs, sessionsFolder);
    }

    Kind kind() const { return m_kind; }
    QString folder() const { return m_folder; }
    QString localizedDescription() const;

private:
    CodexLogAccessError(Kind kind, QString folder) : m_kind(kind), m_folder(std::move(folder)) {}
    Kind m_kind;
    QString m_folder;
};

// The snapshot shown when granting a folder failed.
CodexQuotaSnapshot codexLogAuthorizationFailure(const QString &message, const QDateTime &now);

// The grant step behind "Authorize Logs", after the user chose `chosenFolder`:
// when its sessions folder holds JSONL logs, a grant of the chosen folder is
// stored under bookmarkKey() and returned (the caller then refreshes);
// otherwise, or when the grant cannot be made or stored, the failure snapshot
// is returned and any grant stored earlier stays as it was.
std::expected<QByteArray, CodexQuotaSnapshot> grantCodexLogFolder(const QString &chosenFolder,
                                                                  const QDateTime &now = QDateTime::currentDateTimeUtc());
