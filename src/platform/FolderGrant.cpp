#include "platform/FolderGrant.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

std::expected<QByteArray, QString> FolderGrant::create(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.exists())
        return std::unexpected(QStringLiteral("The folder “%1” could not be granted because it does not exist.").arg(folder));
    if (!info.isDir())
        return std::unexpected(QStringLiteral("The item “%1” could not be granted because it is not a folder.").arg(folder));
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return std::unexpected(QStringLiteral("The folder “%1” could not be granted because its location cannot be resolved.").arg(folder));
    QJsonObject object;
    object.insert(QStringLiteral("version"), currentVersion);
    object.insert(QStringLiteral("path"), canonical);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FolderGrant::Resolved> FolderGrant::resolve(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != currentVersion)
        return std::nullopt;
    const QJsonValue pathValue = object.value(QStringLiteral("path"));
    if (!pathValue.isString())
        return std::nullopt;
    const QString stored = pathValue.toString();
    if (!stored.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // A grant leads only to a folder that is there now. One that is missing
    // (an unmounted disk, a folder renamed for a while) or is no folder any more
    // does not resolve: the stored data stays, and is tried again next time.
    const QFileInfo info(stored);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isDir())
        return std::nullopt;
    return Resolved{canonical, canonical != stored, stored};
}

bool FolderGrant::startAccessing(const QString &)
{
    return true;
}

void FolderGrant::stopAccessing(const QString &)
{
}
