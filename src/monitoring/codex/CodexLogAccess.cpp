/*
 * Decides which folder the Codex quota reader searches and keeps the user's folder grant in the
 * settings. A chosen folder is first mapped to its sessions folder, and a grant counts only while
 * that folder holds *.jsonl logs. The stored grant is resolved on request, renewed when stale and
 * removed when its logs are gone. CodexBookmarkCache keeps that answer while the settings file and
 * the granted folder's identity are unchanged. grantCodexLogFolder checks a newly chosen folder,
 * creates its grant and stores it.
 */
#include "monitoring/codex/CodexLogAccess.h"

#include "monitoring/codex/CodexLogFiles.h"
#include "system/FolderGrant.h"
#include "system/Settings.h"
#include "system/UserHome.h"
#include "system/WallClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

QString child(const QString &folder, const QString &name)
{
    // cleanPath folds doubled slashes, so "/a/" and ".codex/sessions" give "/a/.codex/sessions".
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString lastComponent(const QString &folder)
{
    // Cleaning first drops a trailing slash, so "/x/sessions/" still yields "sessions".
    return QFileInfo(QDir::cleanPath(folder)).fileName();
}

} // namespace

QString CodexLogAccess::defaultCodexRoot()
{
    return child(UserHome::realHomePath(), QStringLiteral(".codex"));
}

// Checked in order: a folder already named "sessions", then ".codex" (its "sessions" child is
// taken without checking that it exists), then the two children that must exist, and finally the
// folder itself. For example, a home folder holding .codex/sessions gives that nested path.
QString CodexLogAccess::resolveSessionsURL(const QString &folder)
{
    const QString name = lastComponent(folder);
    if (name == QLatin1String("sessions"))
        return folder;
    if (name == QLatin1String(".codex"))
        return child(folder, QStringLiteral("sessions"));
    const QString nested = child(folder, QStringLiteral(".codex/sessions"));
    if (QFileInfo::exists(nested))
        return nested;
    const QString sessions = child(folder, QStringLiteral("sessions"));
    if (QFileInfo::exists(sessions))
        return sessions;
    return folder;
}

bool CodexLogAccess::containsJSONLFiles(const QString &folder)
{
    return CodexLogFiles::containsAny(folder);
}

std::optional<CodexLogAccess> CodexLogAccess::resolveBookmarkedAccess()
{
    Settings &settings = Settings::instance();
    const QByteArray data = settings.dataValue(bookmarkKey());
    if (data.isEmpty())
        return std::nullopt;
    const std::optional<FolderGrant::Resolved> resolved = FolderGrant::resolve(data);
    if (!resolved)
        return std::nullopt; // kept: tried again next time
    const QString folder = resolved->path;

    // A stale grant is renewed only while its folder still holds logs, and with the scope entered
    // so the new grant can be made.
    if (resolved->stale) {
        const bool entered = FolderGrant::startAccessing(folder);
        if (containsJSONLFiles(resolveSessionsURL(folder))) {
            if (const auto renewed = FolderGrant::create(folder))
                settings.setValue(bookmarkKey(), *renewed);
        }
        // The scope is left only when entering it succeeded, here and at every other
        // startAccessing below.
        if (entered)
            FolderGrant::stopAccessing(folder);
    }

    const bool entered = FolderGrant::startAccessing(folder);
    const QString sessions = resolveSessionsURL(folder);
    const bool hasLogs = containsJSONLFiles(sessions);
    if (entered)
        FolderGrant::stopAccessing(folder);
    // A grant whose sessions folder holds no logs is deleted, so later calls return nothing until
    // a folder is granted again.
    if (!hasLogs) {
        settings.remove(bookmarkKey());
        return std::nullopt;
    }
    return CodexLogAccess{folder, sessions, true};
}

std::optional<CodexLogAccess> CodexBookmarkCache::resolve(bool *kept)
{
    if (kept)
        *kept = false;
    // The stamp comes before the values, so that a write in between is seen next time.
    const Settings::FileStamp stamp = Settings::fileStamp();
    if (m_known && m_known->stamp == stamp) {
        // No grant was stored when this stamp was taken, so nothing is read from the settings
        // again.
        if (!m_known->access) {
            if (kept)
                *kept = true;
            return std::nullopt;
        }
        struct stat st;
        // stat follows links; a different device or inode means the stored path now leads to
        // another folder, so the kept answer is dropped.
        if (::stat(m_known->stored.constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && quint64(st.st_dev) == m_known->device && quint64(st.st_ino) == m_known->inode) {
            CodexLogAccess access = *m_known->access;
            // Only the scope is kept; the sessions folder is looked up again because its children
            // may have changed.
            access.sessionsURL = CodexLogAccess::resolveSessionsURL(*access.scopeURL);
            if (kept)
                *kept = true;
            return access;
        }
    }
    m_known.reset();
    const QByteArray data = Settings::instance().dataValue(CodexLogAccess::bookmarkKey());
    if (data.isEmpty()) {
        // An empty grant is remembered as "none" under this stamp.
        m_known = Known{stamp, std::nullopt, {}, 0, 0};
        return std::nullopt;
    }
    // The folder's identity is taken before it is resolved: should it change meanwhile,
    // the next call sees another one.
    const std::optional<FolderGrant::Resolved> grant = FolderGrant::resolve(data);
    const QByteArray stored = grant ? QFile::encodeName(grant->stored) : QByteArray();
    struct stat st;
    const bool known = grant && ::stat(stored.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    std::optional<CodexLogAccess> access = CodexLogAccess::resolveBookmarkedAccess();
    // Not kept: a grant renewed or removed just now is read again next time.
    if (known && access && !grant->stale && access->scopeURL == grant->path)
        m_known = Known{stamp, access, stored, quint64(st.st_dev), quint64(st.st_ino)};
    return access;
}

QString CodexLogAccessError::localizedDescription() const
{
    // The folder named is the resolved sessions folder passed to noCodexJSONLLogs.
    return QStringLiteral("No Codex JSONL logs found in ") + m_folder
        + QStringLiteral(". Select ~/.codex or ~/.codex/sessions.");
}

CodexQuotaSnapshot codexLogAuthorizationFailure(const QString &message, const QDateTime &now)
{
    CodexQuotaSnapshot s;
    s.sourceDescription = QStringLiteral("Codex log authorization failed");
    s.freshness = now;
    s.creditsDescription = QStringLiteral("Not reported");
    s.individualLimitDescription = message;
    s.extraQuotaDescription = QStringLiteral("Not reported");
    return s;
}

// Each failure is recorded rather than returned at once, so the scope is always left before
// returning; the grant is returned only after it has been saved.
std::expected<QByteArray, CodexQuotaSnapshot> grantCodexLogFolder(const QString &chosenFolder)
{
    const bool entered = FolderGrant::startAccessing(chosenFolder);
    const QString sessions = CodexLogAccess::resolveSessionsURL(chosenFolder);
    std::optional<QString> failure;
    QByteArray data;
    if (!CodexLogAccess::containsJSONLFiles(sessions)) {
        failure = CodexLogAccessError::noCodexJSONLLogs(sessions).localizedDescription();
    } else if (auto created = FolderGrant::create(chosenFolder); !created) {
        failure = created.error();
    } else if (!Settings::instance().setValue(CodexLogAccess::bookmarkKey(), *created)) {
        failure = QStringLiteral("The access to “%1” could not be saved because the settings file cannot be written.")
                      .arg(chosenFolder);
    } else {
        data = *created;
    }
    if (entered)
        FolderGrant::stopAccessing(chosenFolder);
    if (failure)
        return std::unexpected(codexLogAuthorizationFailure(*failure, WallClock::now()));
    return data;
}
