/*
 * Looks up the current user's home folder in the user database with getpwuid_r, and uses Qt's home
 * path when the lookup gives no usable folder.
 */
#include "system/UserHome.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace UserHome {

QString chooseHome(const char *databaseHome, const QString &fallback)
{
    if (databaseHome && *databaseHome)
        return QFile::decodeName(databaseHome);
    return fallback;
}

QString realHomePath()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no bound, and the buffer then starts at 16384 bytes.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small, so it doubles (16384, 32768, ...) and the lookup
        // is retried until it reaches 1 MiB; past that, the loop ends with no entry.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    // found stays null when the lookup failed or found no entry, so chooseHome returns the
    // fallback.
    return chooseHome(found ? found->pw_dir : nullptr, QDir::homePath());
}

} // namespace UserHome
