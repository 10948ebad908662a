#pragma once

#include "monitoring/Snapshots.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class DesktopColorScheme;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class ShrinkingLabel;
struct SystemColors;

// One card of the popover's grid.
struct MenuBarCockpitMetric
{
    QString title; // short English label, the card's identity
    QString subtitle; // Chinese label
    QString value;
    double progress = 0; // 0...1
    QColor tint;

    bool operator==(const MenuBarCockpitMetric &) const = default;
};

// A flexible grid column: its minimum width and the spacing after it.
struct GridColumn
{
    double minimumWidth = 10;
    double spacing = 8;
};

// Title and subtitle over the value, and a thin bar in the metric's tint. A
// screen reader reads the value as shown, and the bar by what it measures and
// that value.
class CockpitMetricCard : public QWidget
{
    Q_OBJECT
public:
    explicit CockpitMetricCard(const MenuBarCockpitMetric &metric, QWidget *parent = nullptr);

    const MenuBarCockpitMetric &metric() const { return m_metric; }
    void setMetric(const MenuBarCockpitMetric &metric);

    // Where the progress bar is drawn, in the card's coordinates.
    QRectF barRect() const;
    // The bar as a screen reader finds it (the card paints it).
    QProgressBar *bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    MenuBarCockpitMetric m_metric;
    QLabel *m_title;
    QLabel *m_subtitle;
    ShrinkingLabel *m_value;
    QProgressBar *m_bar;
};

// The popover's content: the header with the application's icon, names and
// running badge, the four metric cards, and the Open and Quit buttons.
class MenuBarPopoverView : public QWidget
{
    Q_OBJECT
public:
    MenuBarPopoverView(AppState &state, std::function<void()> openDashboard, QList<GridColumn> columns,
                       QWidget *parent = nullptr);

    // The four cards' figures from the current published values.
    QList<MenuBarCockpitMetric> menuBarCockpitMetrics() const;
    static QList<MenuBarCockpitMetric>
    menuBarCockpitMetrics(const SystemSnapshot &system, const CodexQuotaSnapshot &quota, const SystemColors &colors);

    QList<CockpitMetricCard *> cards() const { return m_cards; }
    QPushButton *openButton() const { return m_open; }
    QPushButton *quitButton() const { return m_quit; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void render();
    void stateChanged();
    void applyColors();

    AppState &m_state;
    bool m_stale = false; // figures published while hidden wait for the next show
    std::function<void()> m_openDashboard;
    QList<CockpitMetricCard *> m_cards;
    QFrame *m_divider;
    QPushButton *m_open;
    QPushButton *m_quit;
};

// The transient window that hosts the popover view, 300 x 300. On X11 it is a
// frameless popup that the application places under the tray icon (or at the
// cursor) and that closes on a click outside it. On Wayland a client cannot
// place a window, and a popup would become a popup of whichever of our windows
// last had input, so there it is a small frameless dialog that the compositor
// places, and that closes when it loses the focus: it has a title of its own,
// and belongs to the window it opened over (the dashboard, when that has the
// focus), which keeps it out of task lists. Both close on Escape.
//
// Its colours follow the desktop's light or dark preference (the desktop
// portal's) where the platform theme's palette does not.
class MenuBarPopover : public QWidget
{
    Q_OBJECT
public:
    // The kind of window is chosen once, from the platform (WindowSystem).
    explicit MenuBarPopover(MenuBarPopoverView *content);

    MenuBarPopoverView *content() const { return m_content; }
    bool isShown() const { return isVisible(); }
    // True when the popover is a window of its own that the compositor places (Wayland).
    bool isOwnWindow() const { return m_ownWindow; }

    static inline const QString ownWindowTitle = QStringLiteral("状态 / Status");

    // Shows the popover. A popup goes below `anchor` (global coordinates), or
    // at the cursor when the anchor is empty, kept on the screen; a window of
    // its own ignores the anchor, and belongs to `owner` when one is given.
    void showRelativeTo(const QRect &anchor, QWidget *owner = nullptr);
    // Takes its light or dark appearance from the desktop's preference, and
    // follows its changes; none: the platform theme's palette.
    void followColorScheme(DesktopColorScheme *scheme);
    // True right after the popover closed itself (an outside click, or lost
    // focus): the tray click that caused it must not open it again.
    bool justClosed() const;
    // Closes the popover on the application's own request (not a self-close).
    void dismiss();

    static QPoint placement(const QRect &anchor, const QPoint &cursor, const QRect &screen, QSize size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColorScheme();

    MenuBarPopoverView *m_content;
    QPointer<DesktopColorScheme> m_colorScheme;
    const bool m_ownWindow;
    QElapsedTimer m_closedAt;
    bool m_dismissing = false;
    bool m_hadFocus = false; // active since it was last shown
};
