#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

class QDBusMessage;
class QDBusServiceWatcher;

// The desktop's light or dark preference, as the desktop portal tells it: the
// freedesktop appearance setting "color-scheme" read with
// org.freedesktop.portal.Settings.Read, and read again at each SettingChanged
// of it. The portal runs several backends (KDE's, GTK's, GNOME's) and passes on
// every one's change, so that one switch may come as "light", then "none"
// twice (KDE's GTK settings sync writing GNOME's setting); its Read answers the
// backend that rules. The answer of the newest read is taken, a late answer to
// an older one never. Without a portal the preference is "none".
class DesktopColorScheme : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { NoPreference, PreferDark, PreferLight };

    explicit DesktopColorScheme(QDBusConnection bus, QObject *parent = nullptr);

    Scheme scheme() const { return m_scheme; }
    // For tests only (the popover's, without a bus): takes a preference as if
    // the portal had answered it (changed() when it differs); the portal's next
    // answer replaces it. Nothing in the application calls it.
    void setSchemeForTest(Scheme scheme) { take(scheme); }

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
    // Asks the portal for the setting; the newest read's answer is taken, or,
    // where the portal answers it with an error, `unanswered`.
    void read(Scheme unanswered);
    void take(Scheme scheme);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_portalWatcher = nullptr;
    Scheme m_scheme = Scheme::NoPreference;
    quint64 m_reads = 0; // reads asked; an answer to any but the last is left
};
