#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QImage>
#include <QList>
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

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &toolTip);
    void setMenu(QMenu *menu);

    QString toolTip() const { return m_toolTip; }
    QMenu *menu() const { return m_menu; }
    // The icon's pictures at the tray sizes, as IconPixmap sends them.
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

private:
    void watcherOwnerChanged(const QString &newOwner);
    void registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    QObject *m_menuObject = nullptr;
    bool m_watcherPresent = false;
    bool m_registered = false;
    quint64 m_registrations = 0;
    QIcon m_icon;
    mutable QList<QImage> m_images;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
};
