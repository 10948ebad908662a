#include "app/AppDelegate.h"
#include "app/ProcessLife.h"
#include "dashboard/DashboardView.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrivan"));
    QApplication::setApplicationName(QStringLiteral("Tambrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("岚舟 / Tambrel"));
    QApplication::setDesktopFileName(QStringLiteral("tambrel"));
    QApplication::setQuitOnLastWindowClosed(false);

    UnixSignalQuit signals_;

    // The session manager restarts us through autostart, not by restoring a session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [](QSessionManager &manager) { manager.setRestartHint(QSessionManager::RestartNever); });

    const bool underTestHost = qEnvironmentVariableIsSet("XCTestBundlePath");
    SingleInstance instance;
    if (!underTestHost) {
        if (instance.askRunningInstanceToShow())
            return 0;
        instance.listen();
    }

    AppDelegate::Options options;
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * { return new DashboardView(state, parent); };
    options.communitySession = true;
    AppDelegate delegate(std::move(options));
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::showDashboard);

    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
