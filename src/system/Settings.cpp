#include "system/Settings.h"

#include "system/SystemLogging.h"
#include "system/files/Quarantine.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace {

// The user's settings file, where QSettings keeps organisation "Ostrivan" and
// application "Tambrel" in its native (INI) form on Linux.
QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Ostrivan/Tambrel.conf");
}

// The largest settings file read. The application writes a few Booleans, the
// granted log folder (a path of at most 4 KiB in a small JSON text), the blocked
// authors (keys of some 40 bytes each) and the pending poker hands, one entry of
// some 120 bytes in the file per account that played on this machine: 20,000
// accounts' hands come to under 3 MB. No file the application writes comes near
// 64 MiB, while a far larger one (a runaway file of gigabytes) would hold the
// start for as long as QSettings takes to read it.
constexpr qint64 maximumSettingsBytes = qint64(64) << 20;

// One caller at a time judges and moves the file: a second one that saw the same
// file would otherwise move aside the new file a write has begun since.
std::mutex judging;
bool reportedStuck = false;

// QSettings reads its whole file on the calling thread as soon as it is made:
// a FIFO or a device there would block that read for ever, and a huge file
// would hold the GUI thread (and the memory) for as long as it takes. Only an
// absent file or a regular one of at most maximumSettingsBytes is used;
// anything else is moved aside as it stands, unread, said on standard error,
// and the application goes on from its defaults in a new file. Should it not
// move (an earlier copy aside that cannot be replaced), the application stays
// on its defaults with every write refused, so the file stays as it is. The
// check follows a symbolic link, because opening the file follows it too: a
// link to a regular file (settings kept with other dotfiles) is used, a link to
// a FIFO is moved aside itself, its target untouched. Only this one file is
// read: the organisation-wide and system-wide fallbacks QSettings would also
// open are not consulted, so no other path can block either.
std::unique_ptr<QSettings> openSettings()
{
    const QString path = settingsPath();
    const std::lock_guard lock(judging);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0
        && (!S_ISREG(st.st_mode) || st.st_size > maximumSettingsBytes)) {
        const QString what = S_ISREG(st.st_mode)
            ? QStringLiteral("a file of %1 bytes, larger than any Tambrel writes").arg(qint64(st.st_size))
            : QStringLiteral("not a regular file");
        if (const auto moved = Quarantine::moveAside(path); !moved) {
            if (!std::exchange(reportedStuck, true))
                qCWarning(lcSettings,
                          "Tambrel: the settings file %s is %s and could not be moved aside (%s); "
                          "the defaults are used and no setting is saved",
                          qPrintable(path), qPrintable(what), qPrintable(moved.error()));
            return nullptr;
        }
        qCWarning(lcSettings, "Tambrel: the settings file %s is %s; it was moved aside to %s and the defaults are used",
                  qPrintable(path), qPrintable(what), qPrintable(Quarantine::asidePath(path)));
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::atomic<quint64> writesMade{0};

QVariant readValue(const QString &key)
{
    const auto settings = openSettings();
    return settings ? settings->value(key) : QVariant();
}

bool interpretBool(const QVariant &v, bool defaultValue)
{
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString)
        return v.toString() == QLatin1String("true");
    return false;
}

} // namespace

Settings &Settings::instance()
{
    static Settings *settings = new Settings; // lives for the whole process
    return *settings;
}

QVariant Settings::value(const QString &key) const
{
    return readValue(key);
}

bool Settings::contains(const QString &key) const
{
    const auto settings = openSettings();
    return settings && settings->contains(key);
}

bool Settings::boolValue(const QString &key, bool defaultValue) const
{
    return readBool(key, defaultValue);
}

bool Settings::readBool(const QString &key, bool defaultValue)
{
    return interpretBool(readValue(key), defaultValue);
}

QByteArray Settings::dataValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray || v.typeId() == QMetaType::QString)
        return v.toByteArray();
    return {};
}

QStringList Settings::stringListValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()}; // INI stores a one-element list as a plain text
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &e : v.toList())
            if (e.typeId() == QMetaType::QString)
                out << e.toString();
        return out;
    }
    return {};
}

QString Settings::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool Settings::setValue(const QString &key, const QVariant &value)
{
    bool ok = false;
    if (auto s = openSettings()) {
        s->setValue(key, value);
        s->sync();
        ok = s->status() == QSettings::NoError;
    }
    ++writesMade;
    emit userDefaultsChanged();
    return ok;
}

bool Settings::remove(const QString &key)
{
    bool ok = false;
    if (auto s = openSettings()) {
        s->remove(key);
        s->sync();
        ok = s->status() == QSettings::NoError;
    }
    ++writesMade;
    emit userDefaultsChanged();
    return ok;
}

Settings::FileStamp Settings::fileStamp()
{
    FileStamp stamp;
    stamp.writes = writesMade.load();
    struct stat st;
    if (::stat(QFile::encodeName(settingsPath()).constData(), &st) == 0) {
        stamp.exists = true;
        stamp.device = quint64(st.st_dev);
        stamp.inode = quint64(st.st_ino);
        stamp.size = qint64(st.st_size);
        stamp.modifiedSeconds = st.st_mtim.tv_sec;
        stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
        stamp.changedSeconds = st.st_ctim.tv_sec;
        stamp.changedNanoseconds = st.st_ctim.tv_nsec;
    }
    return stamp;
}

void Settings::notifyChanged()
{
    emit userDefaultsChanged();
}
