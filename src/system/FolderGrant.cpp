#include "system/FolderGrant.h"

#include "system/StrictJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

std::expected<QByteArray, QString> FolderGrant::create(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.exists())
        return std::unexpected(
            QStringLiteral("The folder “%1” could not be granted because it does not exist.").arg(folder));
    if (!info.isDir())
        return std::unexpected(
            QStringLiteral("The item “%1” could not be granted because it is not a folder.").arg(folder));
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return std::unexpected(
            QStringLiteral("The folder “%1” could not be granted because its location cannot be resolved.")
                .arg(folder));
    QJsonObject object;
    object.insert(QStringLiteral("version"), currentVersion);
    object.insert(QStringLiteral("path"), canonical);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FolderGrant::Resolved> FolderGrant::resolve(const QByteArray &data)
{
    const std::optional<StrictJson::Document> document =
        StrictJson::Document::parse(std::string_view(data.constData(), std::size_t(data.size())));
    if (!document || !document->root().isObject())
        return std::nullopt;
    const StrictJson::Value object = document->root();
    // Any number equal to the version, as written by whichever writer (1, 1.0, 1e0).
    const std::optional<StrictJson::Value> version = object.member("version");
    if (!version || !version->isNumber() || version->node().real != currentVersion)
        return std::nullopt;
    const std::optional<StrictJson::Value> pathValue = object.member("path");
    if (!pathValue || !pathValue->isString())
        return std::nullopt;
    const QString stored = QString::fromStdString(pathValue->node().text);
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
{}
