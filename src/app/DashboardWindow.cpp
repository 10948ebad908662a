#include "app/DashboardWindow.h"

#include "app/AppIcon.h"
#include "app/WindowSystem.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// The frame around the last dashboard window, assumed for the next one until
// the window manager reports its own.
QMargins lastFrame;

QSize marginsSize(const QMargins &frame)
{
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

// `outer` moved the least distance that puts it inside `area` (its top-left
// corner inside when it is larger).
QPoint keptInside(QRect outer, const QRect &area)
{
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.left() + area.width() - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.top() + area.height() - outer.height())));
    return outer.topLeft();
}

// The designed minimum in each direction the screen holds it. Where it does
// not, the page scrolls, so the window may shrink to half the room: the space a
// tiling compositor gives a window (less its bars and title) can be smaller
// than the available area it reports, which on Wayland is the whole output.
QSize minimumIn(const QSize &room)
{
    const QSize designed = DashboardWindow::minimumContentSize;
    return {room.width() >= designed.width() ? designed.width() : std::max(1, room.width() / 2),
            room.height() >= designed.height() ? designed.height() : std::max(1, room.height() / 2)};
}

} // namespace

DashboardWindow::DashboardWindow(AppState &state, const DashboardContentFactory &factory) : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("dashboardWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("岚舟 / Tambrel"));
    setWindowIcon(AppIcon::icon());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = factory ? factory(state, this) : nullptr;
    if (!m_content)
        m_content = new QWidget(this);
    layout->addWidget(m_content);
    placeOnScreen();
}

QScreen *DashboardWindow::targetScreen() const
{
    if (QScreen *screen = this->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

QMargins DashboardWindow::frameMargins() const
{
    QMargins frame = lastFrame;
    if (QWindow *window = windowHandle(); window && isVisible()) {
        const QMargins reported = window->frameMargins();
        if (!reported.isNull())
            frame = reported;
    }
    if (WindowSystem::isWayland()) {
        // A frame the compositor draws is reported as none; one Qt draws is known.
        const QMargins allowance = waylandFrameAllowance;
        frame = QMargins(std::max(frame.left(), allowance.left()), std::max(frame.top(), allowance.top()),
                         std::max(frame.right(), allowance.right()), std::max(frame.bottom(), allowance.bottom()));
    }
    return frame;
}

QRect DashboardWindow::usableArea(const QScreen &screen) const
{
    QRect area = screen.availableGeometry();
    if (WindowSystem::isWayland() && area == screen.geometry())
        area.setHeight(std::max(1, area.height() - waylandPanelAllowance));
    return area;
}

QSize DashboardWindow::room(const QMargins &frame) const
{
    const QScreen *screen = targetScreen();
    if (!screen)
        return contentSize;
    return (usableArea(*screen).size() - marginsSize(frame)).expandedTo(QSize(1, 1));
}

void DashboardWindow::placeOnScreen(QSize preferred)
{
    const QMargins frame = frameMargins();
    m_placedWithFrame = frame;
    if (!frame.isNull() && !WindowSystem::isWayland())
        lastFrame = frame;
    // Until the window manager has told its frame, the placement is provisional.
    m_opening = !isVisible() || frame.isNull();
    const QSize room = this->room(frame);
    setMinimumSize(minimumIn(room));
    resize(preferred.expandedTo(minimumSize()).boundedTo(room));
    // A Wayland client places none of its windows.
    if (WindowSystem::isWayland())
        return;
    if (const QScreen *screen = targetScreen()) {
        const QRect area = screen->availableGeometry();
        QRect outer(QPoint(), size() + marginsSize(frame));
        outer.moveCenter(area.center());
        // A top-level window's position is that of its frame.
        move(keptInside(outer, area));
    }
}

void DashboardWindow::keepOnScreen()
{
    if (m_opening) {
        // The frame has just become known: place the window as if it had been known from the start.
        placeOnScreen();
        return;
    }
    const QMargins frame = frameMargins();
    m_placedWithFrame = frame;
    if (!frame.isNull() && !WindowSystem::isWayland())
        lastFrame = frame;
    const QSize room = this->room(frame);
    setMinimumSize(minimumIn(room));
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    if (size() != size().boundedTo(room))
        resize(size().boundedTo(room));
    if (WindowSystem::isWayland())
        return;
    if (const QScreen *screen = targetScreen()) {
        const QRect outer(pos(), size() + marginsSize(frame));
        const QPoint inside = keptInside(outer, usableArea(*screen));
        if (inside != outer.topLeft())
            move(inside);
    }
}

void DashboardWindow::followScreen()
{
    QWindow *window = windowHandle();
    if (m_followingScreen || !window)
        return;
    m_followingScreen = true;
    // Exposure is told to the window, not to the widget.
    window->installEventFilter(this);
    // Moved to another screen: the minimum is that screen's.
    connect(window, &QWindow::screenChanged, this, [this] { setMinimumSize(minimumIn(room(frameMargins()))); });
}

bool DashboardWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        followScreen();
        // The window manager reports its frame a moment after the window is mapped.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && frameMargins() != m_placedWithFrame)
                keepOnScreen();
        });
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
        // Once the frame is known (or changes), the frame must still fit on the screen.
        if (isVisible() && frameMargins() != m_placedWithFrame)
            keepOnScreen();
        break;
    default: break;
    }
    return handled;
}

bool DashboardWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        m_exposed = true;
    return QWidget::eventFilter(watched, event);
}

void DashboardWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    QWidget::closeEvent(event);
}
