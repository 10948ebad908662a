#include "app/AppDelegate.h"
#include "app/AppIdentity.h"
#include "app/ProcessLife.h"
#include "dashboard/DashboardView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

// Answers --help and --version, an option that is neither ours nor Qt's and any other
// argument before anything else happens: without a display, without a claim on the
// single instance and without reading or writing any file. Returns the exit status when the command
// line ends the process; otherwise the GUI starts with argv as it came, and
// QApplication takes Qt's own options from it.
std::optional<int> answerCommandLine(int argc, char **argv)
{
    // A core application of its own names the program in the usage; it needs no
    // display and is gone before the GUI's application is made.
    const QCoreApplication commandLine(argc, argv);
    QCommandLineParser parser;
    // Qt's options are written with one dash ("-platform xcb"), as its own parser reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("岚舟 / Tambrel: a developer companion in the system tray.\n\n"
                                                    "To start it at login, copy its desktop entry %1.desktop (in "
                                                    "/usr/share/applications or ~/.local/share/applications) into "
                                                    "~/.config/autostart.")
                                         .arg(QLatin1String(AppIdentity::applicationId)));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);

    // Qt's own options (QGuiApplication's, QApplication's and the X11 platform's):
    // accepted here so that they reach QApplication, and left out of the help.
    const auto addQtOption = [&parser](const char *name, bool takesValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        if (takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    };
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
                             "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "visual",
                             "style", "stylesheet", "qmljsdebugger"})
        addQtOption(name, true);
    for (const char *name : {"reverse", "widgetcount", "sync", "nograb", "dograb"})
        addQtOption(name, false);

    // Tambrel opens no file and takes no other word: one is refused like an unknown
    // option, rather than started with (or handed to a running instance) unread.
    const auto refuse = [&parser](const QString &error) {
        print(stderr, error + QStringLiteral("\n\n") + parser.helpText());
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (const QStringList words = parser.positionalArguments(); !words.isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(words.constFirst()));
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("Tambrel %1\n").arg(QLatin1String(AppIdentity::version)));
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;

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
    QApplication::setDesktopFileName(QLatin1String(AppIdentity::applicationId));
    QApplication::setQuitOnLastWindowClosed(false);

    UnixSignalQuit signals_;

    // Not restored by the session manager: a login starts Tambrel only through the user's
    // autostart entry (a copy of its desktop entry in ~/.config/autostart, see README).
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
    options.dashboardContent = [](AppState &state, QWidget *parent) -> QWidget * {
        return new DashboardView(state, parent);
    };
    options.communitySession = true;
    AppDelegate delegate(std::move(options));
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate,
                     &AppDelegate::showDashboardWithActivationToken);

    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
