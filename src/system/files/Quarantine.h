#pragma once

// A file that cannot be used, moved aside as it stands: renamed to its name with
// ".corrupt" added, replacing one moved aside before, so that a new file begins in its
// place while the old one stays for the user to look at. The settings file and the
// history files are kept aside this way; each caller says on standard error why.

#include <QString>

#include <expected>

namespace Quarantine {

// Where `path` is moved aside to.
QString asidePath(const QString &path);

// Moves what stands at `path` aside, a link itself and never its target; the
// system's message when it could not (the file then stays where it is).
std::expected<void, QString> moveAside(const QString &path);

} // namespace Quarantine
