#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class AppState;
class QScreen;

// Builds the dashboard's content inside the window. The dashboard library
// provides the real one; without it the window holds an empty widget.
using DashboardContentFactory = std::function<QWidget *(AppState &state, QWidget *parent)>;

// The dashboard's top-level window: "岚舟 / Tambrel", deleted when closed.
//
// It opens at 1180 x 820 with a minimum of 1040 x 620 where the screen it opens
// on has room for that, and otherwise as large as the screen's available area
// holds, frame included, so the whole window is on that screen, with a minimum
// of half that area; its content scrolls when the window is smaller than the page.
//
// On Wayland the compositor places the window (it is never moved), Qt reports
// no frame for a title bar the compositor draws, and a screen's available area
// is the whole output: there room is kept for a title bar, and for a panel
// when the available area is the whole screen.
class DashboardWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize contentSize{1180, 820};
    static constexpr QSize minimumContentSize{1040, 620};
    // What a Wayland compositor's frame and panel may take at most, where Qt cannot tell.
    static constexpr QMargins waylandFrameAllowance{4, 40, 4, 4};
    static constexpr int waylandPanelAllowance = 48;

    DashboardWindow(AppState &state, const DashboardContentFactory &factory);

    QWidget *content() const { return m_content; }
    // Whether the window has been on the screen (exposed) since it was built.
    // On Wayland it is unexposed again while minimized: Qt takes the
    // compositor's pause in frame callbacks for that.
    bool hasBeenExposed() const { return m_exposed; }
    // Sizes the window for the screen it will show on (see above), at most
    // `preferred`, and centres it within that screen's available area (not on Wayland).
    void placeOnScreen(QSize preferred = contentSize);

signals:
    // Emitted from the close event, before the window goes.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScreen *targetScreen() const;
    // The frame the window manager draws around the window: known once the
    // window is shown; until then the frame of an earlier dashboard window.
    QMargins frameMargins() const;
    // The largest window whose frame fits in the screen's available area.
    QSize room(const QMargins &frame) const;
    // The screen's available area, less a panel's room where the platform
    // counts none.
    QRect usableArea(const QScreen &screen) const;
    // Keeps the minimum within the screen, and the window's frame on it.
    void keepOnScreen();
    void followScreen();

    QWidget *m_content = nullptr;
    QMargins m_placedWithFrame;
    bool m_opening = true;
    bool m_followingScreen = false;
    bool m_exposed = false;
};
