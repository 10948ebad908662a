#pragma once

#include <QString>

// The user's real home folder as the user database records it, which is what
// other programs (Codex among them) use, whatever HOME says.
namespace UserHome {

// getpwuid_r(getuid())'s home folder; QDir::homePath() when there is no entry
// or the entry has no home folder.
QString realHomePath();

// The rule behind realHomePath(): the database's folder when it is a non-empty
// text, else the fallback.
QString chooseHome(const char *databaseHome, const QString &fallback);

} // namespace UserHome
