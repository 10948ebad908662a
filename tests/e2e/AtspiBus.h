// What the end-to-end readers share of the accessibility bus: an object's reference as
// the bus names it, and finding the bus itself.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>

namespace atspi {

// An accessible object: the bus name of its application and its object path.
struct Ref
{
    QString service;
    QDBusObjectPath path;
};

inline QDBusArgument &operator<<(QDBusArgument &arg, const Ref &ref)
{
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

inline const QDBusArgument &operator>>(const QDBusArgument &arg, Ref &ref)
{
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

inline const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

inline void registerTypes()
{
    qDBusRegisterMetaType<Ref>();
    qDBusRegisterMetaType<QList<Ref>>();
}

// The accessibility bus's address from the session bus, asked again until it answers
// or `seconds` have passed; empty when it never did.
inline QString busAddress(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QDBusInterface a11yBus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> reply = a11yBus.call(QStringLiteral("GetAddress"));
        if (reply.isValid() && !reply.value().isEmpty())
            return reply.value();
        QThread::msleep(100);
    }
    return {};
}

} // namespace atspi

Q_DECLARE_METATYPE(atspi::Ref)
