#pragma once

#include "app/MenuBarStatusProgressView.h"

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QDBusServiceWatcher;

// The tray item as a StatusNotifierItem of our own on the session bus: the
// org.kde.StatusNotifierItem object at /StatusNotifierItem with its menu as a
// com.canonical.dbusmenu object at /MenuBar. It registers with the
// StatusNotifier watcher (org.kde.StatusNotifierWatcher) whenever one appears:
// at start, when a panel starts later, and again after the panel restarts.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    explicit StatusNotifierItem(QDBusConnection bus, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // The item's own name on the bus; empty when there is no bus.
    QString serviceName() const { return m_serviceName; }
    bool isWatcherPresent() const { return m_watcherPresent; }
    // A watcher is there and took our registration.
    bool isRegistered() const { return m_registered; }

    // With what a tray icon of ours shows (MenuBarStatusProgressView::trayIcon),
    // the item also has its text label and the icon's accessible description:
    // the title.
    void setIcon(const QIcon &icon, const std::optional<MenuBarStatusProgressView::TrayIconContent> &content);
    void setToolTip(const QString &toolTip);
    void setMenu(QMenu *menu);

    QString toolTip() const { return m_toolTip; }
    // The text shown beside the icon by hosts that read it (XAyatanaLabel), and
    // the longest text it has taken, so that such a host keeps the width for it.
    QString label() const { return m_label; }
    QString labelGuide() const { return m_labelGuide; }
    // What a screen reader says for the icon: the label, else the tooltip.
    QString accessibleDescription() const { return m_label.isEmpty() ? m_toolTip : m_label; }
    // The watcher belongs to a host that shows the label beside a small icon
    // (GNOME Shell's AppIndicator extension): the icon is then a level gauge.
    QMenu *menu() const { return m_menu; }
    // The icon's pictures at the tray sizes, as IconPixmap sends them: the
    // icon itself, or its gauge where the host shows the label.
    QList<QImage> iconImages() const;

    // What the host's calls do (the D-Bus methods end here).
    void activate(int x, int y);
    void secondaryActivate(int x, int y);
    void contextMenu(int x, int y);

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // The watcher appeared or went, or took our registration.
    void watcherChanged();

    // Told to the host through the adaptor's signals.
    void iconChanged();
    void toolTipChanged();
    void labelChanged();

private:
    void watcherOwnerChanged(const QString &newOwner);
    void registerWithWatcher();
    void lookUpWatcherHost();

    QDBusConnection m_bus;
    QString m_serviceName;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    QObject *m_menuObject = nullptr;
    bool m_watcherPresent = false;
    bool m_registered = false;
    quint64 m_registrations = 0;
    quint64 m_watcherOwners = 0; // a new one for each owner of the watcher's name
    bool m_hostShowsLabel = false;
    QIcon m_icon;
    std::optional<MenuBarStatusProgressView::TrayIconContent> m_content;
    mutable QList<QImage> m_images;
    QString m_toolTip;
    QString m_label;
    QString m_labelGuide;
    QPointer<QMenu> m_menu;
};
