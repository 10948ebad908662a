#pragma once

#include "monitoring/codex/CodexQuotaSnapshot.h"
#include "system/Settings.h"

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

// resolveBookmarkedAccess() for a reader that asks at every refresh. Its answer is
// kept while the settings file stays the same (Settings::fileStamp) and the grant's
// stored path still leads to the same folder (its device and inode, one stat); the
// sessions folder is found again each time. Whether that folder still holds logs is
// not looked at while the answer is kept: the caller, which lists the folder anyway,
// calls forget() when it lists none, and the next resolve() asks everything again.
// A grant that did not resolve is not kept.
class CodexBookmarkCache
{
public:
    // `kept` (when given) tells whether the answer is a kept one.
    std::optional<CodexLogAccess> resolve(bool *kept = nullptr);
    void forget() { m_known.reset(); }

private:
    struct Known
    {
        Settings::FileStamp stamp;
        std::optional<CodexLogAccess> access; // nothing: no grant stored
        QByteArray stored; // the grant's stored path
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::optional<Known> m_known;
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
std::expected<QByteArray, CodexQuotaSnapshot> grantCodexLogFolder(const QString &chosenFolder);
