/*
 * Keeps one icon, tooltip, menu and visibility, and pushes them to whichever tray host exists.
 * Each setter stores its value and forwards it to the StatusNotifierItem and to the Qt XEmbed icon
 * where these exist. followHosts() deletes or rebuilds the XEmbed icon from the stored values when
 * a watcher comes or goes, so nothing is lost across host changes. The panel's label colour comes
 * from the XEmbed tray's foreground, else from the portal's colour scheme.
 */
#include "app/StatusItem.h"

#include "app/StatusNotifierItem.h"
#include "desktop/DesktopColorScheme.h"
#include "desktop/XEmbedTray.h"

#include <QGuiApplication>
#include <QMenu>

StatusItem::StatusItem() : StatusItem(Options{})
{}

StatusItem::StatusItem(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // When the caller did not choose, the XEmbed fallback is on exactly when the platform is xcb.
    if (!m_options.xembed)
        m_options.xembed = x11;

    // With an unconnected bus there is neither a StatusNotifierItem nor a colour scheme, so only
    // the XEmbed path remains.
    if (m_options.bus.isConnected()) {
        m_sni = new StatusNotifierItem(m_options.bus, this);
        connect(m_sni, &StatusNotifierItem::activated, this, &StatusItem::activated);
        connect(m_sni, &StatusNotifierItem::watcherChanged, this, &StatusItem::followHosts);
        m_colorScheme = new DesktopColorScheme(m_options.bus, this);
        connect(m_colorScheme, &DesktopColorScheme::changed, this, &StatusItem::panelAppearanceChanged);
    }
    // The XEmbed tray watcher runs only on X11, even when the option was forced on elsewhere.
    if (*m_options.xembed && x11) {
        m_xembedTray = new XEmbedTray({}, this);
        // A tray manager change can affect both whether the icon docks and the tray's foreground
        // colour.
        connect(m_xembedTray, &XEmbedTray::changed, this, [this] {
            emit hostChanged();
            emit panelAppearanceChanged();
        });
    }
    // Settles the starting host and sends the first hostChanged and panelAppearanceChanged
    // signals.
    followHosts();
}

StatusItem::~StatusItem() = default;

// The StatusNotifier watcher wins when there is one: Qt's own tray icon is then
// gone (a platform theme's icon would register a second item). Qt's icon is made
// only while no watcher runs, so it is always the XEmbed kind.
void StatusItem::followHosts()
{
    const bool watcher = m_sni && m_sni->isWatcherPresent();
    if (watcher || !*m_options.xembed) {
        delete m_xembedIcon;
        m_xembedIcon = nullptr;
    } else if (!m_xembedIcon) {
        // A rebuilt icon takes the stored icon, tooltip and menu, so values set while a watcher
        // ran carry over.
        m_xembedIcon = new QSystemTrayIcon(this);
        m_xembedIcon->setObjectName(QStringLiteral("statusItem"));
        m_xembedIcon->setIcon(m_icon);
        m_xembedIcon->setToolTip(m_toolTip);
        m_xembedIcon->setContextMenu(m_menu);
        connect(m_xembedIcon, &QSystemTrayIcon::activated, this, &StatusItem::activated);
        // Shown only if show() was called before, so creating the icon never reveals an item that
        // is still hidden.
        if (m_visible)
            m_xembedIcon->show();
    }
    emit hostChanged();
    emit panelAppearanceChanged();
}

// The same icon or tooltip again reaches no host: a host repaints (or, over
// D-Bus, reads the pictures again) for each one it is told.
void StatusItem::setIcon(const QIcon &icon, const std::optional<MenuBarStatusProgressView::TrayIconContent> &content)
{
    // The comparison uses the cache key. A copy of the same icon is skipped, but a newly built
    // icon that looks the same is still sent. `content` alone never triggers an update.
    if (icon.cacheKey() == m_icon.cacheKey())
        return;
    m_icon = icon;
    if (m_sni)
        m_sni->setIcon(icon, content);
    if (m_xembedIcon)
        m_xembedIcon->setIcon(icon);
}

void StatusItem::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    if (m_sni)
        m_sni->setToolTip(toolTip);
    if (m_xembedIcon)
        m_xembedIcon->setToolTip(toolTip);
}

void StatusItem::setContextMenu(QMenu *menu)
{
    // The menu is not compared. The guarded pointer turns null if the menu is deleted.
    m_menu = menu;
    if (m_sni)
        m_sni->setMenu(menu);
    if (m_xembedIcon)
        m_xembedIcon->setContextMenu(menu);
}

void StatusItem::show()
{
    // Remembered so that an XEmbed icon built later by followHosts() also shows.
    m_visible = true;
    if (m_xembedIcon)
        m_xembedIcon->show();
}

QRect StatusItem::geometry() const
{
    // Only the XEmbed icon can report a place on screen; a StatusNotifier host gives none here.
    return m_xembedIcon ? m_xembedIcon->geometry() : QRect();
}

bool StatusItem::isHosted() const
{
    if (m_sni && m_sni->isRegistered())
        return true;
    // An XEmbed icon counts as hosted only while a tray manager is running to dock it into.
    return m_xembedIcon && m_xembedTray && m_xembedTray->isRunning();
}

std::optional<QColor> StatusItem::panelLabelColor() const
{
    // The tray's own foreground colour, when it gives one, wins over the portal's preference.
    if (m_xembedIcon && m_xembedTray && m_xembedTray->foreground())
        return m_xembedTray->foreground();
    if (m_colorScheme) {
        switch (m_colorScheme->scheme()) {
        // Fixed, slightly translucent near-white or near-black, chosen by the scheme alone.
        case DesktopColorScheme::Scheme::PreferDark: return QColor(255, 255, 255, 235);
        case DesktopColorScheme::Scheme::PreferLight: return QColor(0, 0, 0, 220);
        case DesktopColorScheme::Scheme::NoPreference: break;
        }
    }
    return std::nullopt;
}
