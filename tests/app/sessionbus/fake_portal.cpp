// A desktop portal of its own process on the session bus, for the tests: it owns
// org.freedesktop.portal.Desktop and answers the Settings interface's colour
// scheme as the desktop's portal does (Read inside two variants, ReadOne inside
// one). Its standard input drives it, a line at a time:
//
//   "2"        sets the scheme (0 none, 1 dark, 2 light) and emits SettingChanged
//              with it; prints "sent 2"
//   "2 0 0"    as a portal with several backends passes on each one's change:
//              the first rules (the scheme Read answers is 2), and it emits
//              SettingChanged with each value in turn (KDE's backend says light,
//              then GTK's and GNOME's say none); prints "sent 2 0 0"
//   "hold"     keeps the answers to the Reads asked from now on; prints "held"
//   "release N" once N Reads are kept, answers them, the newest first, each
//              with the scheme of when it was asked, and answers at once again;
//              prints "released N"
//
// It prints "ready" once it owns the name, and ends when its input closes.
//
//   tambrel_fake_portal <initial scheme>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <utility>

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

class SettingsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)
public:
    SettingsAdaptor(QObject *object, QDBusConnection bus) : QDBusAbstractAdaptor(object), m_bus(std::move(bus)) {}
    uint scheme = 0;
    std::function<void()> heldChanged; // a Read was kept (not a signal: an adaptor's signals go on the bus)
    uint version() const { return 2; }

    // The first of `values` rules; each is passed on as a backend's change.
    void change(const QList<uint> &values)
    {
        scheme = values.constFirst();
        for (uint value : values)
            emit SettingChanged(appearance, colorScheme, QDBusVariant(value));
    }

    void hold() { m_holding = true; }
    qsizetype held() const { return m_held.size(); }
    void release()
    {
        m_holding = false;
        while (!m_held.isEmpty()) {
            const auto [call, answer] = m_held.takeLast();
            m_bus.send(call.createReply(answer));
        }
    }

public slots:
    QDBusVariant Read(const QString &group, const QString &key, const QDBusMessage &call)
    {
        const QDBusVariant answer(QVariant::fromValue(value(group, key)));
        keep(call, answer);
        return answer;
    }
    QDBusVariant ReadOne(const QString &group, const QString &key, const QDBusMessage &call)
    {
        const QDBusVariant answer = value(group, key);
        keep(call, answer);
        return answer;
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QDBusVariant value(const QString &group, const QString &key) const
    {
        if (group != appearance || key != colorScheme)
            return QDBusVariant(0u);
        return QDBusVariant(scheme);
    }
    // While holding, the call is answered at release() with what it would have had now.
    void keep(const QDBusMessage &call, const QDBusVariant &answer)
    {
        if (!m_holding)
            return;
        call.setDelayedReply(true);
        m_held.append({call, QVariant::fromValue(answer)});
        if (heldChanged)
            heldChanged();
    }

    QDBusConnection m_bus;
    bool m_holding = false;
    QList<std::pair<QDBusMessage, QVariant>> m_held;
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
    auto *settings = new SettingsAdaptor(&portal, bus);
    settings->scheme = argc > 1 ? QByteArray(argv[1]).toUInt() : 0;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "tambrel_fake_portal: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    say("ready");

    QByteArray pending;
    qsizetype releaseAt = -1; // the Reads "release N" waits for
    const auto releaseWhenHeld = [&] {
        if (releaseAt < 0 || settings->held() < releaseAt)
            return;
        settings->release();
        say(QByteArray("released " + QByteArray::number(releaseAt)).constData());
        releaseAt = -1;
    };
    settings->heldChanged = releaseWhenHeld;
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
            const QByteArray line = pending.left(end).simplified();
            pending.remove(0, end + 1);
            if (line == "hold") {
                settings->hold();
                say("held");
                continue;
            }
            if (line.startsWith("release ")) {
                releaseAt = line.mid(8).toLongLong();
                releaseWhenHeld();
                continue;
            }
            QList<uint> values;
            bool ok = true;
            for (const QByteArray &word : line.split(' '))
                if (ok)
                    values << word.toUInt(&ok);
            if (!ok || values.isEmpty())
                continue;
            settings->change(values);
            say(QByteArray("sent " + line).constData());
        }
    });
    return app.exec();
}

#include "fake_portal.moc"
