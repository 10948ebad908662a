/*
 * Gives the process a home in a temporary folder. The constructor points HOME and the XDG
 * variables into it and makes some of their folders, and the helpers build paths below it, making
 * parent folders as needed.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

TestHome::TestHome()
{
    const QByteArray home = QFile::encodeName(m_dir.path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_RUNTIME_DIR", home + "/.runtime");
    QDir().mkpath(m_dir.path() + "/.config");
    QDir().mkpath(m_dir.path() + "/.local/share");
    QDir().mkpath(m_dir.path() + "/.runtime");
    // Owner-only access on the runtime folder, as the XDG rules ask of it; QStandardPaths warns
    // about a runtime folder with other permissions.
    QFile::setPermissions(m_dir.path() + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TestHome::~TestHome() = default;

QString TestHome::configHome() const
{
    return m_dir.path() + "/.config";
}
QString TestHome::dataHome() const
{
    return m_dir.path() + "/.local/share";
}

QString TestHome::makeDir(const QString &relative) const
{
    const QString p = m_dir.path() + "/" + relative;
    QDir().mkpath(p);
    return p;
}

QString TestHome::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString p = m_dir.path() + "/" + relative;
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    // A file that cannot be opened is left unwritten, and its path is returned all the same.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return p;
}
