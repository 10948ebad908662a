#include "monitoring/codex/CodexLogAccess.h"

#include "monitoring/codex/CodexLogFiles.h"
#include "platform/FolderGrant.h"
#include "platform/Settings.h"
#include "platform/UserHome.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString child(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString lastComponent(const QString &folder)
{
    return QFileInfo(QDir::cleanPath(folder)).fileName();
}

} // namespace

QString CodexLogAccess::defaultCodexRoot()
{
    return child(UserHome::realHomePath(), QStringLiteral(".codex"));
}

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

    if (resolved->stale) {
        const bool entered = FolderGrant::startAccessing(folder);
        if (containsJSONLFiles(resolveSessionsURL(folder))) {
            if (const auto renewed = FolderGrant::create(folder))
                settings.setValue(bookmarkKey(), *renewed);
        }
        if (entered)
            FolderGrant::stopAccessing(folder);
    }

    const bool entered = FolderGrant::startAccessing(folder);
    const QString sessions = resolveSessionsURL(folder);
    const bool hasLogs = containsJSONLFiles(sessions);
    if (entered)
        FolderGrant::stopAccessing(folder);
    if (!hasLogs) {
        settings.remove(bookmarkKey());
        return std::nullopt;
    }
    return CodexLogAccess{folder, sessions, true};
}

QString CodexLogAccessError::localizedDescription() const
{
    return QStringLiteral("No Codex JSONL logs found in ") + m_folder + QStringLiteral(". Select ~/.codex or ~/.codex/sessions.");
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

std::expected<QByteArray, CodexQuotaSnapshot> grantCodexLogFolder(const QString &chosenFolder, const QDateTime &now)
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
        failure = QStringLiteral("The access to “%1” could not be saved because the settings file cannot be written.").arg(chosenFolder);
    } else {
        data = *created;
    }
    if (entered)
        FolderGrant::stopAccessing(chosenFolder);
    if (failure)
        return std::unexpected(codexLogAuthorizationFailure(*failure, now));
    return data;
}
