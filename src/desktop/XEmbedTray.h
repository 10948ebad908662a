#pragma once

#include <QColor>
#include <QList>
#include <QObject>

#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

// The XEmbed system tray of an X display's default screen, followed over a
// connection of our own: whether a tray manager runs, and the foreground colour
// it asks its icons to draw in (the manager window's _NET_SYSTEM_TRAY_COLORS).
// Trays come and go (a panel starts after us, or restarts): changed() tells.
class XEmbedTray : public QObject
{
    Q_OBJECT
public:
    // Connects to the display named by DISPLAY (or `display` when given);
    // without a display nothing runs and nothing is told.
    explicit XEmbedTray(const QByteArray &display = {}, QObject *parent = nullptr);
    ~XEmbedTray() override;

    bool isConnected() const { return m_connection != nullptr; }
    bool isRunning() const { return m_manager != 0; }
    std::optional<QColor> foreground() const { return m_foreground; }

    // The property's value: twelve CARDINALs, the red, green and blue of the
    // foreground, error, warning and success colours, each 0...65535. Only the
    // foreground is used; a value of another length or out of range tells nothing.
    static std::optional<QColor> parseColors(const QList<quint32> &values);

signals:
    void changed();

private:
    void readEvents();
    void track();
    void readColors();
    quint32 atom(const char *name);

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_root = 0;
    quint32 m_selection = 0;
    quint32 m_managerAtom = 0;
    quint32 m_colorsAtom = 0;
    quint32 m_manager = 0;
    std::optional<QColor> m_foreground;
};
