#include "app/AppDelegate.h"
#include "app/ProcessLife.h"
#include "dashboard/DashboardView.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isSetAndNotEmpty(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Qt's platform is then named on the command line instead of in the environment.
bool platformGivenAsArgument(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display Qt would abort with a core dump: say what is missing instead.
    if (!isSetAndNotEmpty("DISPLAY") && !isSetAndNotEmpty("WAYLAND_DISPLAY") && !isSetAndNotEmpty("QT_QPA_PLATFORM")
        && !platformGivenAsArgument(argc, argv)) {
        std::fputs("岚舟需要图形会话（未设置 DISPLAY 或 WAYLAND_DISPLAY）。\n"
                   "Tambrel needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }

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
    // The claim is taken before anything is read or written: a second start only
    // asks the first to show its dashboard. Without a claim (no lock or socket can be
    // made) the application runs anyway.
    // On Wayland the token this start was given (by a launcher, say) goes to the
    // running instance, so the compositor lets it bring its dashboard forward.
    if (!underTestHost
        && instance.claim(5000, qEnvironmentVariable("XDG_ACTIVATION_TOKEN")) == SingleInstance::Claim::alreadyRunning)
        return 0;

    AppDelegate::Options options;
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * { return new DashboardView(state, parent); };
    options.communitySession = true;
    AppDelegate delegate(std::move(options));
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate,
                     &AppDelegate::showDashboardWithActivationToken);

    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
