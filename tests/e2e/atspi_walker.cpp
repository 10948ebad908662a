// A screen reader's first look at an application: listens to every object,
// window and focus event and walks the accessibility tree of every
// application on the AT-SPI bus again and again, reading each node's
// name, role, state, relations, text, actions and children, for the given
// number of seconds from the moment it found the application (or until the
// application leaves the bus). Between two nodes it reads the objects the
// events named, as a screen reader does when it is told of a change.
//
//     atspi_walker <seconds> [application name]
//
// Prints "atspi_walker: listening" once it listens on the accessibility bus (which
// it starts: an application joins only a bus that is already there), then how
// many walks and nodes it read; exits 0, or 2 when it never found the
// application within WaitLimits' bound.

#include "AtspiBus.h"
#include "WaitLimits.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QThread>

#include <utility>

#include <cstdio>

namespace {

using atspi::accessibleInterface;
using atspi::Ref;

QDBusMessage call(QDBusConnection &bus, const Ref &ref, const QString &interface, const QString &method,
                  const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 2000);
}

QList<Ref> children(QDBusConnection &bus, const Ref &ref)
{
    const QDBusMessage reply = call(bus, ref, accessibleInterface, QStringLiteral("GetChildren"));
    QList<Ref> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    qvariant_cast<QDBusArgument>(reply.arguments().first()) >> out;
    return out;
}

QString name(QDBusConnection &bus, const Ref &ref)
{
    const QDBusMessage reply = call(bus, ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {accessibleInterface, QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
}

// The objects named by the events received so far and not yet read.
class EventListener : public QObject
{
    Q_OBJECT
public:
    QList<Ref> named;
    int received = 0;

public slots:
    void announce(const QDBusMessage &event)
    {
        ++received;
        if (named.size() < 500)
            named.append({event.service(), QDBusObjectPath(event.path())});
    }
};

EventListener *listener = nullptr;

void readNamed(QDBusConnection &bus)
{
    QCoreApplication::processEvents();
    const QList<Ref> named = std::exchange(listener->named, {});
    for (const Ref &ref : named) {
        call(bus, ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {accessibleInterface, QStringLiteral("Name")});
        call(bus, ref, accessibleInterface, QStringLiteral("GetRole"));
        call(bus, ref, accessibleInterface, QStringLiteral("GetState"));
        call(bus, ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {accessibleInterface, QStringLiteral("Parent")});
        call(bus, ref, accessibleInterface, QStringLiteral("GetIndexInParent"));
        call(bus, ref, accessibleInterface, QStringLiteral("GetChildren"));
    }
}

// Reads one node as a screen reader does and walks on into its children.
int walk(QDBusConnection &bus, const Ref &ref, int depth)
{
    if (depth > 60)
        return 0;
    readNamed(bus);
    const QString n = name(bus, ref);
    if (qEnvironmentVariableIsSet("ATSPI_WALKER_PRINT"))
        std::printf("%*s%s %s\n", depth * 2, "", qPrintable(ref.path.path()), qPrintable(n));
    call(bus, ref, accessibleInterface, QStringLiteral("GetRole"));
    call(bus, ref, accessibleInterface, QStringLiteral("GetState"));
    call(bus, ref, accessibleInterface, QStringLiteral("GetAttributes"));
    call(bus, ref, accessibleInterface, QStringLiteral("GetIndexInParent"));
    const QDBusMessage interfaces = call(bus, ref, accessibleInterface, QStringLiteral("GetInterfaces"));
    const QStringList has =
        interfaces.arguments().isEmpty() ? QStringList() : interfaces.arguments().first().toStringList();
    call(bus, ref, accessibleInterface, QStringLiteral("GetRelationSet"));
    call(bus, ref, accessibleInterface, QStringLiteral("GetApplication"));
    call(bus, ref, accessibleInterface, QStringLiteral("GetChildAtIndex"), {0});
    for (const char *property : {"Description", "Parent", "ChildCount"})
        call(bus, ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {accessibleInterface, QString::fromLatin1(property)});
    const QString component = QStringLiteral("org.a11y.atspi.Component");
    if (has.contains(component)) {
        call(bus, ref, component, QStringLiteral("GetExtents"), {0u});
        call(bus, ref, component, QStringLiteral("GetAccessibleAtPoint"), {600, 400, 0u});
    }
    if (has.contains(QStringLiteral("org.a11y.atspi.Text")))
        call(bus, ref, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    if (has.contains(QStringLiteral("org.a11y.atspi.Action")))
        call(bus, ref, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    int nodes = 1;
    for (const Ref &child : children(bus, ref))
        nodes += walk(bus, child, depth + 1);
    return nodes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    atspi::registerTypes();
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 5;
    const QString wanted = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QElapsedTimer clock;
    clock.start();
    const QString address = atspi::busAddress(WaitLimits::hangMilliseconds / 1000.0);
    if (address.isEmpty()) {
        std::fprintf(stderr, "atspi_walker: no accessibility bus\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("a11y"));
    const Ref root{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath("/org/a11y/atspi/accessible/root")};
    // Listen as a screen reader does: the applications then send their events.
    const Ref registry{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath("/org/a11y/atspi/registry")};
    for (const char *event : {"object:", "window:", "focus:"})
        call(bus, registry, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
             {QString::fromLatin1(event), QStringList(), QString()});
    EventListener heard;
    listener = &heard;
    const struct
    {
        const char *interface;
        const char *member;
    } events[] = {{"Object", "PropertyChange"},
                  {"Object", "StateChanged"},
                  {"Object", "ChildrenChanged"},
                  {"Object", "TextChanged"},
                  {"Window", "Activate"},
                  {"Window", "Deactivate"},
                  {"Focus", "Focus"}};
    for (const auto &e : events)
        if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(e.interface),
                         QLatin1String(e.member), listener, SLOT(announce(QDBusMessage))))
            qWarning("atspi_walker: cannot listen to org.a11y.atspi.Event.%s.%s (%s)", e.interface, e.member,
                     qPrintable(bus.lastError().message()));

    std::printf("atspi_walker: listening\n");
    std::fflush(stdout);

    int walks = 0, nodes = 0;
    bool found = wanted.isEmpty();
    QElapsedTimer reading; // since the application was found
    if (found)
        reading.start();
    for (;;) {
        bool present = wanted.isEmpty();
        for (const Ref &application : children(bus, root)) {
            if (!wanted.isEmpty() && name(bus, application) != wanted)
                continue;
            present = true;
            if (!found) {
                found = true;
                reading.start();
            }
            nodes += walk(bus, application, 0);
            ++walks;
        }
        if (found ? !present || reading.elapsed() >= seconds * 1000 : clock.elapsed() >= WaitLimits::hangMilliseconds)
            break;
        if (!present)
            QThread::msleep(50);
    }
    std::printf("atspi_walker: %d walks, %d nodes read, %d events\n", walks, nodes, listener->received);
    // Events still under way are delivered before the listener and the bus go.
    for (const auto &e : events)
        bus.disconnect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(e.interface),
                       QLatin1String(e.member), listener, SLOT(announce(QDBusMessage)));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
    QCoreApplication::processEvents();
    listener = nullptr;
    return found ? 0 : 2;
}

#include "atspi_walker.moc"
