#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// A persistent grant of access to a folder the user chose, standing in for a
// security-scoped bookmark. The grant's data is a small versioned JSON text
// holding the folder's canonical absolute path. There is no sandbox here, so
// entering and leaving a grant's scope always succeed.
class FolderGrant
{
public:
    struct Resolved
    {
        QString path; // the folder the grant leads to now
        bool stale = false; // the stored path no longer is the folder's canonical form
        QString stored; // the path the grant holds
    };

    // Grant data for an existing folder; fails with a readable text otherwise.
    static std::expected<QByteArray, QString> create(const QString &folder);

    // The folder of stored grant data: nothing when the data does not parse,
    // has another version, does not name an absolute path, or names no folder
    // that exists now (missing, or not a folder).
    static std::optional<Resolved> resolve(const QByteArray &data);

    static bool startAccessing(const QString &path);
    static void stopAccessing(const QString &path);

    static constexpr int currentVersion = 1;
};
