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
class DashboardWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize contentSize{1180, 820};
    static constexpr QSize minimumContentSize{1040, 620};

    DashboardWindow(AppState &state, const DashboardContentFactory &factory);

    QWidget *content() const { return m_content; }
    // Sizes the window for the screen it will show on (see above) and centres
    // it within that screen's available area.
    void placeOnScreen();

signals:
    // Emitted from the close event, before the window goes.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    QScreen *targetScreen() const;
    // The frame the window manager draws around the window: known once the
    // window is shown; until then the frame of an earlier dashboard window.
    QMargins frameMargins() const;
    // The largest window whose frame fits in the screen's available area.
    QSize room(const QMargins &frame) const;
    // Keeps the minimum within the screen, and the window's frame on it.
    void keepOnScreen();
    void followScreen();

    QWidget *m_content = nullptr;
    QMargins m_placedWithFrame;
    bool m_opening = true;
    bool m_followingScreen = false;
};
