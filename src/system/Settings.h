#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The application's user defaults: QSettings with organisation "Ostrivan" and
// application "Tambrel". Every write goes through here so that one
// userDefaultsChanged() signal follows it, as the system's defaults-changed
// notification would. Reads are safe from any thread (a local QSettings per
// call); writes and the signal belong to the GUI thread.
class Settings : public QObject
{
    Q_OBJECT
public:
    static Settings &instance();

    // Raw value, or an invalid QVariant when the key is absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;

    // A Boolean setting survives QSettings' INI form as the text "true": true when
    // the stored value is a Boolean true or the text "true", else false; absent
    // gives the default.
    bool boolValue(const QString &key, bool defaultValue = false) const;
    QByteArray dataValue(const QString &key) const;
    QStringList stringListValue(const QString &key) const;
    QString stringValue(const QString &key) const;

    // Writes, flushes to disk and emits userDefaultsChanged(). Returns false when
    // the settings file could not be written.
    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);

    // Emits userDefaultsChanged() without a write (a view that rewrites a value
    // it already holds still announces the change).
    void notifyChanged();

    // What tells whether the settings may have changed: this process's writes so far
    // and the file's identity (device, inode, size and times, one stat). Values read
    // after a stamp was taken are the ones of the file as long as the stamp stays equal.
    struct FileStamp
    {
        quint64 writes = 0;
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp fileStamp();

    // Static helpers for work off the GUI thread: the same rules, no signal.
    static bool readBool(const QString &key, bool defaultValue = false);

signals:
    void userDefaultsChanged();

private:
    Settings() = default;
};
