#pragma once

#include "app/MenuBarStatusProgressView.h"

#include <QColor>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

#include <optional>

class DesktopColorScheme;

class StatusNotifierItem;
class XEmbedTray;

// The tray item on whichever tray hosts it now. While a StatusNotifier watcher
// is on the session bus the item is our StatusNotifierItem; otherwise, on X11,
// it is an XEmbed icon (Qt's), which docks into an XEmbed tray whenever one
// runs. Hosts may appear, go and restart while the application runs: the item
// follows them, keeping one icon, tooltip and menu for all.
class StatusItem : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // The session bus (tests give a private one); unconnected: no StatusNotifier.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // An XEmbed icon where no watcher runs; on by default on X11 only.
        std::optional<bool> xembed;
    };

    StatusItem();
    explicit StatusItem(Options options, QObject *parent = nullptr);
    ~StatusItem() override;

    // `content` is what a tray icon of ours shows (none for any other icon):
    // a host that shows a text label beside the icon gets it from there.
    void setIcon(const QIcon &icon,
                 const std::optional<MenuBarStatusProgressView::TrayIconContent> &content = std::nullopt);
    QIcon icon() const { return m_icon; }
    // The desktop's light or dark preference, read from the portal (none without a session bus).
    DesktopColorScheme *colorScheme() const { return m_colorScheme; }
    void setToolTip(const QString &toolTip);
    QString toolTip() const { return m_toolTip; }
    void setContextMenu(QMenu *menu);
    QMenu *contextMenu() const { return m_menu; }
    void show();
    bool isVisible() const { return m_visible; }

    // The icon's place on screen where the tray tells it (XEmbed); empty otherwise.
    QRect geometry() const;

    // Whether a tray shows the item at this moment: the StatusNotifier watcher
    // took its registration, or the XEmbed icon has a tray manager to dock into.
    bool isHosted() const;

    // The label colour of the panel the icon sits on, where the panel tells it:
    // an XEmbed tray's foreground colour, else the desktop portal's light or dark
    // preference. None when nothing tells.
    std::optional<QColor> panelLabelColor() const;

    StatusNotifierItem *statusNotifierItem() const { return m_sni; }

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // A host appeared or went: isHosted() may have changed.
    void hostChanged();
    // What panelLabelColor() answers may have changed.
    void panelAppearanceChanged();

private:
    void followHosts();

    Options m_options;
    StatusNotifierItem *m_sni = nullptr;
    XEmbedTray *m_xembedTray = nullptr;
    DesktopColorScheme *m_colorScheme = nullptr;
    QSystemTrayIcon *m_xembedIcon = nullptr;
    QIcon m_icon;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
    bool m_visible = false;
};
