/*
 * Follows the desktop's light or dark preference through the settings portal on the session bus.
 * The constructor subscribes to SettingChanged, watches the portal's bus name and sends a first
 * asynchronous Read; a change of owner or setting sends another. Reads are numbered through
 * m_reads so only the newest reply is taken, and take emits changed only when the scheme really
 * differs. Without a bus connection nothing is read and the scheme keeps its initial value.
 */
#include "desktop/DesktopColorScheme.h"

#include "desktop/DesktopLogging.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    if (!m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(settingChanged(QDBusMessage))))
        qCWarning(lcDesktop,
                  "DesktopColorScheme: cannot follow %s.SettingChanged on the session bus (%s): the light or dark "
                  "preference is read only at start",
                  qPrintable(settingsInterface), qPrintable(m_bus.lastError().message()));
    // A portal that starts (or restarts) after us is read again.
    m_portalWatcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty()) {
                    ++m_reads; // a read still on its way gets no answer
                    take(Scheme::NoPreference);
                } else {
                    read(Scheme::NoPreference);
                }
            });
    // The first read; if the portal cannot answer, the scheme falls back to NoPreference.
    read(Scheme::NoPreference);
}

DesktopColorScheme::Scheme DesktopColorScheme::fromPortalValue(const QVariant &value)
{
    QVariant v = value;
    // Read answers the value inside a variant (older portals inside two).
    for (int depth = 0; depth < 4; ++depth) {
        // Unwraps at most four layers, each a QDBusVariant or a marshalled argument that must hold
        // a variant; anything else ends the loop.
        if (v.metaType() == QMetaType::fromType<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        else if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument arg = v.value<QDBusArgument>();
            if (arg.currentType() != QDBusArgument::VariantType)
                return Scheme::NoPreference;
            v = qdbus_cast<QDBusVariant>(arg).variant();
        } else
            break;
    }
    // Only a uint counts: 1 is dark, 2 is light, and any other number or type means no preference.
    if (v.metaType() != QMetaType::fromType<uint>())
        return Scheme::NoPreference;
    switch (v.toUInt()) {
    case 1: return Scheme::PreferDark;
    case 2: return Scheme::PreferLight;
    default: return Scheme::NoPreference;
    }
}

void DesktopColorScheme::read(Scheme unanswered)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    // Each read takes a fresh serial; the reply handler compares it with m_reads so a reply that
    // lands after a newer read is dropped.
    const quint64 serial = ++m_reads;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial, unanswered](QDBusPendingCallWatcher *w) {
        // The watcher is deleted after this handler returns, whether or not its reply is used.
        w->deleteLater();
        if (serial != m_reads)
            return; // a newer read was asked since: its answer rules
        const QDBusMessage reply = w->reply();
        // An error or empty reply falls back to `unanswered`, the value the caller already had,
        // such as the signal's own.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            take(unanswered);
        else
            take(fromPortalValue(reply.arguments().constFirst()));
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The signal carries group, key and value; anything shorter, or without two strings first, is
    // ignored.
    if (args.size() < 3 || args.at(0).metaType() != QMetaType::fromType<QString>()
        || args.at(1).metaType() != QMetaType::fromType<QString>())
        return;
    if (args.at(0).toString() != appearanceGroup || args.at(1).toString() != colorSchemeKey)
        return;
    // The signal may be another backend's than the one that rules (KDE's portal
    // passes on GNOME's "none" after its own "light"): what the portal reads now
    // is the preference, and the signal's value only where it cannot answer.
    read(fromPortalValue(args.at(2)));
}

void DesktopColorScheme::take(Scheme scheme)
{
    // Repeats are absorbed, so changed fires only on a real transition; a read answering the same
    // dark preference again emits nothing.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit changed();
}
