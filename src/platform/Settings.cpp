/*
 * Reads and writes user preferences through QSettings in the native format and user scope. A fresh
 * QSettings is opened for every call, so no object is shared between calls. Typed getters accept
 * only the stored types they expect and return an empty value otherwise. Every write or removal
 * syncs to storage and then emits userDefaultsChanged.
 */
#include "platform/Settings.h"

#include <QSettings>

namespace {

QSettings openSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrivan"), QStringLiteral("Tambrel"));
}

// A missing key gives the default and a bool is used as is. Text counts as true only when it is
// exactly "true". Any other stored type gives false rather than the default.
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
    // Allocated once and never deleted, so the reference stays valid even during static
    // destruction.
    static Settings *settings = new Settings; // lives for the whole process
    return *settings;
}

QVariant Settings::value(const QString &key) const
{
    return openSettings().value(key);
}

bool Settings::contains(const QString &key) const
{
    return openSettings().contains(key);
}

bool Settings::boolValue(const QString &key, bool defaultValue) const
{
    return readBool(key, defaultValue);
}

bool Settings::readBool(const QString &key, bool defaultValue)
{
    return interpretBool(openSettings().value(key), defaultValue);
}

QByteArray Settings::dataValue(const QString &key) const
{
    const QVariant v = value(key);
    // Text is converted to bytes; any other stored type yields an empty array.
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
    // Elements that are not text are dropped from the list.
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
    // sync() flushes before the status is read, so ok reflects the write to storage. The signal
    // fires after the QSettings is destroyed, whether or not ok is true.
    bool ok;
    {
        QSettings s = openSettings();
        s.setValue(key, value);
        s.sync();
        ok = s.status() == QSettings::NoError;
    }
    emit userDefaultsChanged();
    return ok;
}

bool Settings::remove(const QString &key)
{
    bool ok;
    {
        QSettings s = openSettings();
        s.remove(key);
        s.sync();
        ok = s.status() == QSettings::NoError;
    }
    emit userDefaultsChanged();
    return ok;
}

void Settings::notifyChanged()
{
    emit userDefaultsChanged();
}
