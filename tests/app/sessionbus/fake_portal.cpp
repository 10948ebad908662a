// A desktop portal of its own process on the session bus, for the tests: it owns
// org.freedesktop.portal.Desktop and answers the Settings interface's colour
// scheme as the desktop's portal does (Read inside two variants, ReadOne inside
// one). Its standard input drives it: a line "0", "1" or "2" sets the scheme and
// emits SettingChanged; it prints "ready" once it owns the name and "sent N"
// after each signal. It ends when its input closes.
//
//   tambrel_fake_portal <initial scheme>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

class SettingsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)
public:
    explicit SettingsAdaptor(QObject *object) : QDBusAbstractAdaptor(object) {}
    uint scheme = 0;
    uint version() const { return 2; }

    void change(uint value)
    {
        scheme = value;
        emit SettingChanged(appearance, colorScheme, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        return QDBusVariant(QVariant::fromValue(ReadOne(group, key)));
    }
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        if (group != appearance || key != colorScheme)
            return QDBusVariant(0u);
        return QDBusVariant(scheme);
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

void say(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tambrel_fake_portal: no session bus\n");
        return 2;
    }
    QObject portal;
    auto *settings = new SettingsAdaptor(&portal);
    settings->scheme = argc > 1 ? QByteArray(argv[1]).toUInt() : 0;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "tambrel_fake_portal: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    say("ready");

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            bool ok = false;
            const uint value = line.toUInt(&ok);
            if (!ok)
                continue;
            settings->change(value);
            say(QByteArray("sent " + line).constData());
        }
    });
    return app.exec();
}

#include "fake_portal.moc"
