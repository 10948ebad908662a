/*
 * Follows the XEmbed system tray of one X screen over a private xcb connection, reporting whether
 * a tray manager owns the screen's tray selection and the foreground colour it publishes. The
 * constructor connects, interns the atoms, asks the root window for structure events and runs
 * track() once. Afterwards a socket notifier drives readEvents(), which drains all pending events
 * into two flags. It then either calls track() again or rereads only the colours. track() and
 * readColors() rebuild m_manager and m_foreground from the server each time and never patch them.
 */
#include "desktop/XEmbedTray.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

XEmbedTray::XEmbedTray(const QByteArray &display, QObject *parent) : QObject(parent)
{
    int screenNumber = 0;
    // An empty name passes null, so xcb picks the display from the environment; screenNumber
    // receives the screen that the display string names.
    xcb_connection_t *c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // On any failure m_connection stays null, so isConnected() is false, no notifier exists and
    // changed() is never emitted.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps the root iterator to the connection's screen; it stops early if the screens run out.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    // rem is zero when the screen number named no screen of the setup.
    if (!it.rem) {
        xcb_disconnect(c);
        return;
    }
    // Set before the atom() calls below, which use m_connection.
    m_connection = c;
    m_root = it.data->root;
    // The selection is per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0", screen 1
    // "_NET_SYSTEM_TRAY_S1".
    m_selection = atom(QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber)).constData());
    m_managerAtom = atom("MANAGER");
    m_colorsAtom = atom("_NET_SYSTEM_TRAY_COLORS");

    // A new tray manager announces itself to the root window with a MANAGER message.
    const quint32 rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &rootEvents);
    // Fires whenever the connection's socket has data; readEvents() then empties xcb's whole
    // queue.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XEmbedTray::readEvents);
    // Picks up a manager that already runs, so a tray started before us is seen without waiting
    // for a MANAGER message.
    track();
}

XEmbedTray::~XEmbedTray()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

// A blocking round trip; it yields 0 when the server gives no reply, and the reply is released
// with free() because xcb allocates it.
quint32 XEmbedTray::atom(const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const quint32 a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

std::optional<QColor> XEmbedTray::parseColors(const QList<quint32> &values)
{
    // Only the first three values are range-checked, since only the foreground is built from them.
    if (values.size() != 12)
        return std::nullopt;
    for (qsizetype i = 0; i < 3; ++i)
        if (values[i] > 0xffff)
            return std::nullopt;
    // Each channel is 16-bit, and the default alpha makes the colour opaque; for example {65535,
    // 0, 0, …} gives opaque red.
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

// Finds the manager that owns the tray selection now and follows it: its end
// (DestroyNotify) and its colours (PropertyNotify).
void XEmbedTray::track()
{
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    // An owner of 0 means no manager holds the selection now.
    const quint32 manager = owner ? owner->owner : 0;
    std::free(owner);
    if (manager) {
        const quint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        // A checked request, so that a manager window destroyed between the owner query and this
        // call shows up as an error. Otherwise the error would arrive later as an unrelated event.
        xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(m_connection, manager, XCB_CW_EVENT_MASK, &events);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            std::free(error); // it went away meanwhile
            m_manager = 0;
        } else {
            m_manager = manager;
        }
    } else {
        m_manager = 0;
    }
    // Runs in both branches; with no manager it only clears the colour.
    readColors();
    xcb_flush(m_connection);
    // Emitted on every track, even when the same manager is found again.
    emit changed();
}

void XEmbedTray::readColors()
{
    // Cleared first, so every early return below leaves no colour from an earlier manager.
    m_foreground.reset();
    if (!m_manager)
        return;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_manager, m_colorsAtom, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    if (!reply)
        return;
    if (reply->format == 32) {
        // The value length is in bytes; divided by 4 it gives the number of 32-bit items.
        const int count = xcb_get_property_value_length(reply) / 4;
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        m_foreground = parseColors(QList<quint32>(data, data + count));
    }
    std::free(reply);
}

void XEmbedTray::readEvents()
{
    bool retrack = false;
    bool colors = false;
    // One activation can carry several events; the flags collapse a burst, so track() or
    // readColors() runs at most once per drain.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The high bit only marks events sent by another client, as MANAGER messages are, so it is
        // masked off before the switch.
        switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            // In a MANAGER message data32[1] carries the selection atom, so managers of other
            // screens' selections are ignored.
            if (message->type == m_managerAtom && message->format == 32 && message->data.data32[1] == m_selection)
                retrack = true;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
            if (destroyed->window == m_manager)
                retrack = true;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (property->window == m_manager && property->atom == m_colorsAtom)
                colors = true;
            break;
        }
        default: break;
        }
        std::free(event);
    }
    // A broken connection keeps the socket readable, so the notifier is turned off to stop further
    // activations. The connection itself stays until the destructor.
    if (xcb_connection_has_error(m_connection)) {
        // The display went away: nothing more will be told.
        m_notifier->setEnabled(false);
        // changed() is emitted only if a manager had been reported, since otherwise nothing
        // visible changes.
        if (m_manager) {
            m_manager = 0;
            m_foreground.reset();
            emit changed();
        }
        return;
    }
    // Retracking takes precedence, because track() rereads the colours itself.
    if (retrack) {
        track();
    } else if (colors) {
        readColors();
        emit changed();
    }
}
