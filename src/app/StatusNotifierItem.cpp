/*
 * Publishes the tray item on the D-Bus session bus as an org.kde.StatusNotifierItem object, with
 * its menu as a separate com.canonical.dbusmenu object, and keeps the item registered with the
 * StatusNotifier watcher. Two adaptors forward the hosts' property reads and method calls to
 * StatusNotifierItem, which holds the icon, tooltip, label and menu. The adaptors send change
 * signals only while a watcher owns its name. Each time the watcher's name gets a new owner, the
 * item first asks the bus for that owner's process ID and reads its process name to choose between
 * plain icon pictures and gauge pictures. Only then does it call RegisterStatusNotifierItem. Two
 * counters tag every asynchronous call, so replies meant for an earlier watcher owner or a
 * superseded attempt are dropped.
 */
#include "app/StatusNotifierItem.h"

#include "app/AppLogging.h"
#include "monitoring/TextFormatters.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QMenu>
#include <QtEndian>

#include <atomic>

// ---- D-Bus types ----

// One picture of IconPixmap: width, height and ARGB32 pixels in network byte order.
struct SniPixmap
{
    // Sizes in pixels; when filled by toSniPixmap, data holds exactly width * height * 4 bytes.
    int width = 0;
    int height = 0;
    QByteArray data;
};
using SniPixmapList = QList<SniPixmap>;

// ToolTip: an icon name, pictures, a title and a description.
struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
};

// A node of the menu's layout (GetLayout): id, properties, children as variants.
struct DBusMenuLayoutItem
{
    // Id 0 is the menu's root; ids from 1 upward are the non-separator actions in menu order (see
    // actionFor).
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// One item's properties (GetGroupProperties, ItemsPropertiesUpdated).
struct DBusMenuItem
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// Removed properties of one item (ItemsPropertiesUpdated).
struct DBusMenuItemKeys
{
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of EventGroup.
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// These declarations let QVariant and qdbus_cast carry the structs; registerDBusTypes adds their
// D-Bus signatures at run time.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &p)
{
    // Marshalled as the D-Bus struct (iiay). D-Bus structs are positional, so the reader below
    // must take the fields in this same order.
    arg.beginStructure();
    arg << p.width << p.height << p.data;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &p)
{
    arg.beginStructure();
    arg >> p.width >> p.height >> p.data;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &t)
{
    // Struct (sa(iiay)ss): the pixmap list nests the SniPixmap struct, and the field order must
    // match the reader.
    arg.beginStructure();
    arg << t.iconName << t.pixmaps << t.title << t.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &t)
{
    arg.beginStructure();
    arg >> t.iconName >> t.pixmaps >> t.title >> t.description;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // Children go out as an array of variants (av), each wrapping a nested layout struct. This
    // keeps the signature fixed at (ia{sv}av) however deep the tree is.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // Mirrors the writer: each variant holds a nested structure that qdbus_cast turns back into a
    // layout item by recursing through this same operator.
    arg.beginArray();
    // Cleared first, so reading into a reused item does not append to its old children.
    item.children.clear();
    while (!arg.atEnd()) {
        QDBusVariant v;
        arg >> v;
        item.children << qdbus_cast<DBusMenuLayoutItem>(v.variant());
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &keys)
{
    arg.beginStructure();
    arg << keys.id << keys.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &keys)
{
    arg.beginStructure();
    arg >> keys.id >> keys.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event)
{
    arg.beginStructure();
    // Struct (isvu): item id, event name, payload variant and timestamp, in the order the reader
    // expects.
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {

// Runs its registrations at most once per process. exchange sets the flag and returns the previous
// value, so only the first caller sees false and goes on.
void registerDBusTypes()
{
    static std::atomic_bool done = false;
    if (done.exchange(true))
        return;
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    // The adaptors' signatures name the lists by these names.
    qRegisterMetaType<SniPixmapList>("SniPixmapList");
    qRegisterMetaType<DBusMenuItemList>("DBusMenuItemList");
    qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
}

// Converts any QImage to ARGB32 and copies it pixel by pixel into big-endian 32-bit words, the
// byte order IconPixmap uses. Example: a 2x2 image gives 16 bytes, and an opaque red pixel
// 0xFFFF0000 is stored as the bytes FF FF 00 00 on any host.
SniPixmap toSniPixmap(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap p;
    p.width = argb.width();
    p.height = argb.height();
    // The width is widened to qsizetype before multiplying, so the byte count is computed without
    // int overflow for large images.
    p.data.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    // The output is packed row after row with one 4-byte word per pixel, so out advances exactly
    // to the end of the buffer.
    auto *out = reinterpret_cast<quint32 *>(p.data.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian<quint32>(line[x]);
    }
    return p;
}

} // namespace

// ---- org.kde.StatusNotifierItem ----

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDescription)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDescription)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    // Parented to the item, so it is deleted with it. Every property below is read from the item
    // at the moment a host asks.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item) : QDBusAbstractAdaptor(item), m_item(item)
    {
        // Automatic relaying is off, so the only D-Bus signals sent are the three emitted from the
        // connections below.
        setAutoRelaySignals(false);
        // Only hosts listen, and a host finds the item through the watcher: with
        // no watcher on the bus there is no one to tell, and one that comes reads
        // everything afresh once the item registers.
        connect(item, &StatusNotifierItem::iconChanged, this, [this] {
            if (m_item->isWatcherPresent())
                emit NewIcon();
        });
        connect(item, &StatusNotifierItem::toolTipChanged, this, [this] {
            if (m_item->isWatcherPresent())
                emit NewToolTip();
        });
        connect(item, &StatusNotifierItem::labelChanged, this, [this] {
            if (m_item->isWatcherPresent())
                emit XAyatanaNewLabel(m_item->label(), m_item->labelGuide());
        });
    }

    // Fixed identity properties. ItemIsMenu false tells hosts that a primary click is Activate,
    // with the menu reached through ContextMenu or the Menu object path.
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("Tambrel"); }
    QString title() const { return QStringLiteral("Tambrel"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // One empty getter serves every name and attention property the item never fills.
    QString emptyText() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusNotifierItem::menuPath); }
    bool itemIsMenu() const { return false; }
    // Built afresh on each read from the item's cached images, one SniPixmap per size in
    // iconImages' order.
    SniPixmapList iconPixmap() const
    {
        SniPixmapList list;
        for (const QImage &image : m_item->iconImages())
            list << toSniPixmap(image);
        return list;
    }
    SniPixmapList noPixmaps() const { return {}; }
    // Only the title field carries text; the icon name, pictures and description are left empty.
    SniToolTip toolTip() const { return {QString(), {}, m_item->toolTip(), QString()}; }
    // Hosts that read it again on NewIcon (GNOME's) ask for it by name.
    QString accessibleDescription() const { return m_item->accessibleDescription(); }
    QString label() const { return m_item->label(); }
    QString labelGuide() const { return m_item->labelGuide(); }

public slots:
    // Host clicks are forwarded with the host's coordinates; only ContextMenu makes use of them.
    void Activate(int x, int y) { m_item->activate(x, y); }
    void SecondaryActivate(int x, int y) { m_item->secondaryActivate(x, y); }
    void ContextMenu(int x, int y) { m_item->contextMenu(x, y); }
    // Scroll events are accepted and do nothing.
    void Scroll(int, const QString &) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    StatusNotifierItem *m_item;
};

// ---- com.canonical.dbusmenu: the item's menu, one level of plain entries ----

class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // The adaptor sits on a separate QObject because registerObject exports an object's adaptors
    // at a single path: the menu lives at menuPath, the item at itemPath.
    DBusMenuAdaptor(QObject *object, StatusNotifierItem *item) : QDBusAbstractAdaptor(object), m_item(item)
    {
        setAutoRelaySignals(false);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Builds a flat tree. The root (id 0) gets the menu's non-separator actions as children
    // numbered from 1; any other known id returns just its own properties with no children. A
    // recursionDepth of 0 asks for the node alone, so the root then comes back childless. Example:
    // a menu of Refresh, a separator and Quit yields children 1 Refresh and 2 Quit. Unknown ids
    // come back with no properties. The return value is the layout revision.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &, DBusMenuLayoutItem &layout)
    {
        // Reset so that a reused out parameter carries nothing from an earlier call.
        layout = {};
        layout.id = parentId;
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            if (recursionDepth != 0) {
                const QList<QAction *> list = actions();
                for (qsizetype i = 0; i < list.size(); ++i)
                    layout.children << DBusMenuLayoutItem{static_cast<int>(i + 1), properties(list[i]), {}};
            }
        } else if (QAction *action = actionFor(parentId)) {
            layout.properties = properties(action);
        }
        return m_revision;
    }

    // Unknown ids are skipped rather than reported, so the reply may hold fewer entries than were
    // asked for. The property-name filter is ignored: all three properties are always sent.
    DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &)
    {
        DBusMenuItemList out;
        for (int id : ids) {
            if (id == 0)
                out << DBusMenuItem{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}};
            else if (QAction *action = actionFor(id))
                out << DBusMenuItem{id, properties(action)};
        }
        return out;
    }

    // An unknown id (including the root, 0) or an unknown property name yields an empty variant.
    QDBusVariant GetProperty(int id, const QString &name)
    {
        QAction *action = actionFor(id);
        return QDBusVariant(action ? properties(action).value(name) : QVariant());
    }

    // The payload and timestamp are not used; only a clicked event on a known id does anything
    // (see handle).
    void Event(int id, const QString &eventId, const QDBusVariant &, uint) { handle(id, eventId); }

    // Events are handled in list order. Ids with no action are returned to the host as errors, and
    // handle ignores their events.
    QList<int> EventGroup(const DBusMenuEventList &events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent &e : events) {
            if (!actionFor(e.id))
                unknown << e.id;
            handle(e.id, e.eventId);
        }
        return unknown;
    }

    // Reports that no layout update is needed before showing. The group form likewise returns no
    // ids to update and clears the error list.
    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
    {
        idErrors.clear();
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const DBusMenuItemList &updated, const DBusMenuItemKeysList &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Separators are left out, so ids count only real entries: an id is the action's position in
    // this filtered list plus one. The list is recomputed on every call, so ids follow the menu's
    // current contents. With no menu the list is empty and every id is unknown.
    QList<QAction *> actions() const
    {
        QList<QAction *> out;
        if (QMenu *menu = m_item->menu())
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    out << a;
        return out;
    }
    QAction *actionFor(int id) const
    {
        const QList<QAction *> list = actions();
        // Id 0 is the root, and ids past the end have no action. Example: with 2 actions, id 2
        // gives list[1] and id 3 gives null.
        return id >= 1 && id <= list.size() ? list[id - 1] : nullptr;
    }
    // Only label, enabled and visible are sent for an action; no icon, shortcut or toggle state.
    static QVariantMap properties(QAction *action)
    {
        QString label = action->text();
        label.replace(QLatin1Char('_'), QStringLiteral("__")); // an underscore marks a mnemonic
        return {{QStringLiteral("label"), label},
                {QStringLiteral("enabled"), action->isEnabled()},
                {QStringLiteral("visible"), action->isVisible()}};
    }
    // Only a clicked event on a known action triggers anything; other event names such as hovered,
    // opened or closed are ignored.
    void handle(int id, const QString &eventId)
    {
        QAction *action = actionFor(id);
        if (!action || eventId != QLatin1String("clicked"))
            return;
        // After the reply: Quit ends the event loop.
        QPointer<QAction> weak(action);
        // The queued call runs once control is back in the event loop. The QPointer turns it into
        // a no-op if the action was deleted in the meantime.
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (weak)
                    weak->trigger();
            },
            Qt::QueuedConnection);
    }

    StatusNotifierItem *m_item;
    // Returned by GetLayout as the layout revision; nothing in this class changes it from 1.
    uint m_revision = 1;
};

// ---- The item ----

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    // Types are registered even without a bus, so the metatypes exist in either case.
    registerDBusTypes();
    // Without a connection the item stays unpublished: serviceName() is empty and no watcher is
    // followed.
    if (!m_bus.isConnected())
        return;
    static std::atomic_int instances = 0;
    // The name is the StatusNotifierItem prefix plus the process ID and a per-process counter, so
    // two items in one process get distinct names. Example: process 4242's second item becomes
    // org.kde.StatusNotifierItem-4242-2.
    const QString name =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
    new StatusNotifierItemAdaptor(this);
    m_menuObject = new QObject(this);
    new DBusMenuAdaptor(m_menuObject, this);
    // Objects are exported before the name is claimed, so a host that sees the name can already
    // read the item. On any failure both paths are unregistered and m_serviceName stays empty,
    // which the destructor relies on.
    if (!m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)
        || !m_bus.registerObject(menuPath, m_menuObject, QDBusConnection::ExportAdaptors)
        || !m_bus.registerService(name)) {
        qCWarning(lcTray,
                  "StatusNotifierItem: cannot put the tray item on the session bus as %s (%s): no StatusNotifier "
                  "host will show it",
                  qPrintable(name), qPrintable(m_bus.lastError().message()));
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterObject(menuPath);
        return;
    }
    m_serviceName = name;

    // Reports every owner change of the watcher's name: appearing, vanishing, or passing to a
    // restarted panel.
    m_serviceWatcher = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { watcherOwnerChanged(newOwner); });
    // The service watcher reports only changes, so a watcher that is already running is checked
    // once here.
    if (QDBusConnectionInterface *daemon = m_bus.interface(); daemon && daemon->isServiceRegistered(watcherService)) {
        m_watcherPresent = true;
        lookUpWatcherHost();
    }
}

// Only a published item has anything to undo; m_serviceName is set only after all three
// registrations succeed.
StatusNotifierItem::~StatusNotifierItem()
{
    if (m_serviceName.isEmpty())
        return;
    // Hosts drop the item when its name leaves the bus.
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(itemPath);
    m_bus.unregisterObject(menuPath);
}

// Any owner change invalidates the work still in flight. Bumping m_watcherOwners makes a pending
// process lookup drop its answer. The item counts as unregistered until the new owner accepts it.
// An empty newOwner means the watcher left the bus.
void StatusNotifierItem::watcherOwnerChanged(const QString &newOwner)
{
    ++m_registrations; // an answer still on its way came from the old watcher
    ++m_watcherOwners;
    m_registered = false;
    m_watcherPresent = !newOwner.isEmpty();
    if (m_watcherPresent)
        lookUpWatcherHost();
    emit watcherChanged();
}

namespace {

// The processes whose StatusNotifier host shows an item's XAyatanaLabel beside
// its icon: GNOME Shell, where the AppIndicator extension runs the watcher and
// draws the icon at the panel's icon size (16 px). Plasma's, XFCE's, LXQt's and
// waybar's hosts ignore the label.
bool showsLabel(const QString &processName)
{
    // Compared with the whole trimmed contents of /proc/<pid>/comm, which the kernel cuts to 15
    // characters; gnome-shell fits within that.
    return processName == QLatin1String("gnome-shell");
}

} // namespace

// Which host the new watcher belongs to decides the pictures, so the item asks
// for its owner's process before it registers: the host then reads the right
// pictures at once. An answer that does not come, or a process that cannot be
// read, is a host that ignores the label.
void StatusNotifierItem::lookUpWatcherHost()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    // Asks the bus daemon for the process ID of the connection that currently owns the watcher's
    // name.
    call << watcherService;
    // Tags the reply with the current owner generation. If the owner changes before the reply
    // arrives, the reply is dropped and the newer lookup decides.
    const quint64 owner = m_watcherOwners;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (owner != m_watcherOwners)
            return;
        bool shows = false;
        if (!w->isError()) {
            // A failed call, a zero PID or an unreadable comm file all leave shows false.
            const uint pid = w->reply().arguments().value(0).toUInt();
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (pid && comm.open(QIODevice::ReadOnly))
                shows = showsLabel(QString::fromUtf8(comm.readAll()).trimmed());
        }
        // Only a change of host kind clears the cached pictures and announces a new icon, so
        // iconImages rebuilds them for the right host.
        if (shows != m_hostShowsLabel) {
            m_hostShowsLabel = shows;
            m_images.clear();
            emit iconChanged();
        }
        // Registration follows every lookup that is still current, failed or not, so the host's
        // first read already gets the matching pictures.
        registerWithWatcher();
    });
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                       watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Each attempt gets a new number. A reply is used only if neither a later attempt nor a
    // watcher owner change has bumped m_registrations since.
    const quint64 attempt = ++m_registrations;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (attempt != m_registrations)
            return;
        // m_registered reflects only the latest attempt. A refusal is logged, and watcherChanged
        // fires either way so listeners see the outcome.
        m_registered = !w->isError();
        if (w->isError())
            qCWarning(lcTray, "Tambrel: the StatusNotifier watcher refused the tray item: %s",
                      qPrintable(w->error().message()));
        emit watcherChanged();
    });
}

// The label's guide grows to the longest title seen, each label taken with its
// longest figure ("Not reported" or 100%): after one turn of the rotation it
// holds every text the label takes, so that a host that keeps the guide's width
// for the label keeps one width for the whole rotation.
void StatusNotifierItem::setIcon(const QIcon &icon,
                                 const std::optional<MenuBarStatusProgressView::TrayIconContent> &content)
{
    // New content always discards the cached pictures, even when the host kind is unchanged.
    m_icon = icon;
    m_content = content;
    m_images.clear();
    QString label;
    QString guide = m_labelGuide;
    if (content) {
        label = content->snapshot.title;
        // Whichever of the absent text and the 100% text is longer in characters is appended,
        // after a space, to the snapshot's short label to form the widest candidate.
        const QString absent = formatPercent(std::nullopt);
        const QString full = formatPercent(100.0);
        const QString longest =
            content->snapshot.label + QLatin1Char(' ') + (absent.size() >= full.size() ? absent : full);
        // The guide only grows. It keeps the longest of its old value, the title and that
        // candidate, by character count. With no content the label becomes empty but the guide is
        // kept.
        for (const QString &candidate : {label, longest})
            if (candidate.size() > guide.size())
                guide = candidate;
    }
    // iconChanged fires on every call; labelChanged fires only when the label or the guide text
    // differs.
    const bool newLabel = label != m_label || guide != m_labelGuide;
    m_label = label;
    m_labelGuide = guide;
    emit iconChanged();
    if (newLabel)
        emit labelChanged();
}

// The pictures are cached in the mutable m_images until setIcon or a change of host kind clears
// them. A null icon gives an empty list, even in gauge mode. For a host that shows the label, with
// content set, one gauge per gaugeSizes entry is drawn from the snapshot. Otherwise the icon is
// requested at each traySizes side with device pixel ratio 1.
QList<QImage> StatusNotifierItem::iconImages() const
{
    if (!m_images.isEmpty() || m_icon.isNull())
        return m_images;
    if (m_hostShowsLabel && m_content) {
        for (int side : MenuBarStatusProgressView::gaugeSizes)
            m_images << MenuBarStatusProgressView::trayGaugeImage(m_content->snapshot, side, m_content->ink);
        return m_images;
    }
    for (int side : MenuBarStatusProgressView::traySizes)
        m_images << m_icon.pixmap(QSize(side, side), 1.0).toImage();
    return m_images;
}

void StatusNotifierItem::setToolTip(const QString &toolTip)
{
    // Unchanged text sends no NewToolTip to hosts.
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    emit toolTipChanged();
}

// Held through a QPointer, so a deleted menu reads as null and the dbusmenu side then lists no
// entries.
void StatusNotifierItem::setMenu(QMenu *menu)
{
    m_menu = menu;
}

// Host calls are mapped onto QSystemTrayIcon activation reasons; the host's coordinates are not
// used here.
void StatusNotifierItem::activate(int, int)
{
    emit activated(QSystemTrayIcon::Trigger);
}

void StatusNotifierItem::secondaryActivate(int, int)
{
    emit activated(QSystemTrayIcon::MiddleClick);
}

void StatusNotifierItem::contextMenu(int x, int y)
{
    // The signal is emitted before the popup; without a menu, only the signal is sent.
    emit activated(QSystemTrayIcon::Context);
    if (m_menu)
        m_menu->popup(QPoint(x, y));
}

#include "StatusNotifierItem.moc"
