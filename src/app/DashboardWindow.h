#pragma once

#include <QWidget>

#include <functional>

class AppState;

// Builds the dashboard's content inside the window. The dashboard library
// provides the real one; without it the window holds an empty widget.
using DashboardContentFactory = std::function<QWidget *(AppState &state, QWidget *parent)>;

// The dashboard's top-level window: "岚舟 / Tambrel", 1180 x 820, deleted when closed.
class DashboardWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize contentSize{1180, 820};

    DashboardWindow(AppState &state, const DashboardContentFactory &factory);

    QWidget *content() const { return m_content; }
    // Centres the window on the screen it will show on.
    void centreOnScreen();

signals:
    // Emitted from the close event, before the window goes.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *m_content = nullptr;
};
