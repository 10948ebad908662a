#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

class QDBusMessage;
class QDBusServiceWatcher;

// The desktop's light or dark preference, as the desktop portal tells it: the
// freedesktop appearance setting "color-scheme" read with
// org.freedesktop.portal.Settings.Read, followed through its SettingChanged
// signal. Without a portal the preference is "none".
class DesktopColorScheme : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { NoPreference, PreferDark, PreferLight };

    explicit DesktopColorScheme(QDBusConnection bus, QObject *parent = nullptr);

    Scheme scheme() const { return m_scheme; }
    // Takes a preference as if the portal had told it (changed() when it
    // differs); the portal's next answer or change replaces it.
    void setScheme(Scheme scheme) { take(scheme); }

    // The setting's value as the portal answers it: an unsigned 1 (dark) or 2
    // (light), possibly wrapped in one or more D-Bus variants. Anything else,
    // 0 included, states no preference.
    static Scheme fromPortalValue(const QVariant &value);

signals:
    void changed();

private slots:
    // The whole message, not its decoded arguments: a slot that names D-Bus
    // types is connected only when Qt's type system knows them by name, which
    // nothing in this process guarantees.
    void settingChanged(const QDBusMessage &message);

private:
    void read();
    void take(Scheme scheme);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_portalWatcher = nullptr;
    Scheme m_scheme = Scheme::NoPreference;
    quint64 m_reads = 0;
};
