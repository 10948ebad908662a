#include "app/DashboardWindow.h"

#include "app/AppIcon.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

DashboardWindow::DashboardWindow(AppState &state, const DashboardContentFactory &factory)
    : QWidget(nullptr, Qt::Window)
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
    resize(contentSize);
}

void DashboardWindow::centreOnScreen()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = geometry();
    frame.moveCenter(area.center());
    // On a screen smaller than the window the title bar stays reachable.
    frame.moveTop(std::max(frame.top(), area.top()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    move(frame.topLeft());
}

void DashboardWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    QWidget::closeEvent(event);
}
