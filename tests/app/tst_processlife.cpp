#include "ShellFakes.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include "app/AppDelegate.h"
#include "app/ProcessLife.h"
#include "system/files/UniqueFd.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The next line a child writes, without its newline; empty when none comes in 30 s.
QByteArray lineFrom(QProcess &child)
{
    QDeadlineTimer deadline(30000);
    while (!child.canReadLine() && !deadline.hasExpired() && child.state() != QProcess::NotRunning)
        child.waitForReadyRead(100);
    return child.readLine().trimmed();
}

} // namespace

class TestProcessLife : public QObject
{
    Q_OBJECT

private slots:
    void socketIsPerUser();
    void secondStartAsksTheFirstToShow();
    void staleSocketIsTakenOver();
    void secondStartHandsOnItsActivationToken_data();
    void secondStartHandsOnItsActivationToken();
    void requestKeepsItsEarlierForm();
    void requestsAreReadWhole_data();
    void requestsAreReadWhole();
    void simultaneousStartsLeaveOne();
    void withoutADisplayTheApplicationSaysSo_data();
    void withoutADisplayTheApplicationSaysSo();
    void signalsBecomeANormalQuit_data();
    void signalsBecomeANormalQuit();
};

void TestProcessLife::socketIsPerUser()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QDir().mkpath(runtime);
    QCOMPARE(SingleInstance::socketName(), QDir(runtime).filePath(QStringLiteral("tambrel.sock")));
}

void TestProcessLife::secondStartAsksTheFirstToShow()
{
    QVERIFY(!SingleInstance::askRunningInstanceToShow()); // nobody runs yet
    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::first);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second;
    QCOMPARE(second.claim(), SingleInstance::Claim::alreadyRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, WaitLimits::hangMilliseconds);
}

void TestProcessLife::staleSocketIsTakenOver()
{
    // A socket file left by a process that died answers nobody.
    const QByteArray path = QFile::encodeName(SingleInstance::socketName());
    {
        const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        QVERIFY(fd);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof(address.sun_path) - 1));
        QCOMPARE(::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    }
    QVERIFY(QFile::exists(QFile::decodeName(path)));

    SingleInstance next;
    QVERIFY(!SingleInstance::askRunningInstanceToShow());
    QCOMPARE(next.claim(), SingleInstance::Claim::first);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    SingleInstance later;
    QCOMPARE(later.claim(), SingleInstance::Claim::alreadyRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, WaitLimits::hangMilliseconds);
}

void TestProcessLife::secondStartHandsOnItsActivationToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("received");
    QTest::newRow("a compositor's token")
        << QStringLiteral("7f3a9c0e5b1d2468ace0") << QStringLiteral("7f3a9c0e5b1d2468ace0");
    QTest::newRow("punctuation") << QStringLiteral("kwin-42_ab.c/Terminal:TIME9")
                                 << QStringLiteral("kwin-42_ab.c/Terminal:TIME9");
    QTest::newRow("none") << QString() << QString();
    // A token that cannot travel on one line is not handed on; the dashboard still shows.
    QTest::newRow("with a newline") << QStringLiteral("abc\nshow") << QString();
    QTest::newRow("with a space") << QStringLiteral("abc def") << QString();
    QTest::newRow("too long") << QString(1025, QLatin1Char('a')) << QString();
    QTest::newRow("longest") << QString(1024, QLatin1Char('a')) << QString(1024, QLatin1Char('a'));
    QTest::newRow("not ASCII") << QStringLiteral("jeton-\u00e9") << QString();
}

// A later start's activation token reaches the running instance with its request.
void TestProcessLife::secondStartHandsOnItsActivationToken()
{
    QFETCH(QString, token);
    QFETCH(QString, received);
    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::first);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second;
    QCOMPARE(second.claim(5000, token), SingleInstance::Claim::alreadyRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, WaitLimits::hangMilliseconds);
    QCOMPARE(shown.first().first().toString(), received);
}

// The request of a start from before tokens ("show" alone) still shows the
// dashboard, and an instance from before reads today's request as it did.
void TestProcessLife::requestKeepsItsEarlierForm()
{
    {
        SingleInstance first;
        QCOMPARE(first.claim(), SingleInstance::Claim::first);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QLocalSocket earlier;
        earlier.connectToServer(SingleInstance::socketName());
        QVERIFY(earlier.waitForConnected(5000));
        earlier.write("show\n");
        QVERIFY(earlier.waitForBytesWritten(5000));
        earlier.disconnectFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, WaitLimits::hangMilliseconds);
        QCOMPARE(shown.first().first().toString(), QString());
    }
    {
        // The earlier holder read one line of at most 63 bytes and knew only "show\n".
        QLocalServer earlierHolder;
        QLocalServer::removeServer(SingleInstance::socketName());
        QVERIFY(earlierHolder.listen(SingleInstance::socketName()));
        QByteArray firstLine;
        connect(&earlierHolder, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *client = earlierHolder.nextPendingConnection();
            connect(client, &QLocalSocket::readyRead, client, [&, client] {
                if (firstLine.isEmpty())
                    firstLine = client->readLine(64);
            });
        });
        QVERIFY(SingleInstance::askRunningInstanceToShow(QStringLiteral("0123456789abcdef0123456789abcdef")));
        QTRY_COMPARE_WITH_TIMEOUT(firstLine, QByteArray("show\n"), WaitLimits::hangMilliseconds);
    }
}

void TestProcessLife::requestsAreReadWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("token");
    using Kind = SingleInstance::Request::Kind;
    const auto row = [](const char *name, const QByteArray &bytes, bool hungUp, Kind kind, const QString &token = {}) {
        QTest::newRow(name) << bytes << hungUp << int(kind) << token;
    };
    row("show, then hung up", "show\n", true, Kind::show);
    row("show, a token may follow", "show\n", false, Kind::incomplete);
    row("show and a token", "show\nactivation-token t0k\n", false, Kind::show, QStringLiteral("t0k"));
    row("token cut by hanging up", "show\nactivation-token t0", true, Kind::show);
    row("token still coming", "show\nactivation-tok", false, Kind::incomplete);
    row("empty token", "show\nactivation-token \n", false, Kind::show);
    row("unknown second line", "show\nraise\n", false, Kind::show);
    row("half a command", "sh", false, Kind::incomplete);
    row("half a command, hung up", "sh", true, Kind::invalid);
    row("nothing", "", true, Kind::invalid);
    row("another command", "quit\n", false, Kind::invalid);
    row("show with more", "show me\n", false, Kind::invalid);
    row("a long first line", "showshowshow", false, Kind::invalid);
    row("endless second line", "show\n" + QByteArray(4000, 'x'), false, Kind::show);
    row("control character", "show\nactivation-token a\x01b\n", false, Kind::show);
}

// What the holder makes of the bytes a sender wrote: it waits for a whole
// request, never for more than a request can hold.
void TestProcessLife::requestsAreReadWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hungUp);
    QFETCH(int, kind);
    QFETCH(QString, token);
    const SingleInstance::Request request = SingleInstance::parseRequest(bytes, hungUp);
    QCOMPARE(int(request.kind), kind);
    QCOMPARE(request.activationToken, token);
}

// Whether the child waits in open() for the other end of a FIFO, as the kernel
// shows it; where /proc does not name what a process waits in, it may.
static bool waitsAtFifo(const std::unique_ptr<QProcess> &child)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(child->processId()));
    if (!wchan.open(QIODevice::ReadOnly))
        return true;
    const QByteArray waitsIn = wchan.readAll().trimmed();
    return waitsIn == "wait_for_partner" || waitsIn.isEmpty() || waitsIn == "0";
}

// Ten processes released at one instant by a barrier take the claim; exactly one
// of them keeps running, in rounds that start fresh and rounds that start after
// the previous holder was killed with SIGKILL and left its socket behind.
void TestProcessLife::simultaneousStartsLeaveOne()
{
    const QString socket = SingleInstance::socketName();
    QFile::remove(socket);
    constexpr int rounds = 10;
    constexpr int starts = 10;
    for (int round = 0; round < rounds; ++round) {
        const bool afterKill = round % 2 == 1;
        if (afterKill)
            QVERIFY2(QFileInfo(socket).exists(), "the killed holder left its socket");
        else
            QFile::remove(socket);

        const QString barrier = QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("barrier"));
        QFile::remove(barrier);
        QCOMPARE(::mkfifo(QFile::encodeName(barrier).constData(), 0600), 0);

        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < starts; ++i) {
            auto child = std::make_unique<QProcess>();
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim-after"), barrier});
            children.push_back(std::move(child));
        }
        for (auto &child : children) {
            QVERIFY(child->waitForStarted(10000));
            QCOMPARE(lineFrom(*child), QByteArray("waiting"));
        }
        // Every child is on its way to open() on the FIFO: once the kernel shows
        // each waiting there, opening the other end lets them all go at once.
        // The end stays open until every child answered, so that one that a
        // loaded machine kept from reaching open() in time still gets through.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(children.cbegin(), children.cend(), waitsAtFifo),
                                 WaitLimits::hangMilliseconds);
        const UniqueFd release(::open(QFile::encodeName(barrier).constData(), O_WRONLY));
        QVERIFY(release);

        QByteArrayList claims;
        for (auto &child : children) {
            claims << lineFrom(*child);
        }
        QCOMPARE(claims.count("first"), 1);
        QCOMPARE(claims.count("alreadyRunning"), starts - 1);

        // The others end; the holder keeps running and answers a later start.
        QProcess *holder = nullptr;
        for (int i = 0; i < starts; ++i) {
            if (claims[i] == "first") {
                holder = children[i].get();
                continue;
            }
            QVERIFY(children[i]->waitForFinished(30000));
            QCOMPARE(children[i]->exitCode(), 0);
        }
        QVERIFY(holder);
        QCOMPARE(holder->state(), QProcess::Running);
        QVERIFY(SingleInstance::askRunningInstanceToShow());
        QCOMPARE(lineFrom(*holder), QByteArray("shown"));

        // SIGKILL runs no clean-up: the socket file stays for the next round.
        ::kill(holder->processId(), SIGKILL);
        QVERIFY(holder->waitForFinished(30000));
        QFile::remove(barrier);
    }
}

void TestProcessLife::withoutADisplayTheApplicationSaysSo_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("nothing set") << QStringList();
    QTest::newRow("empty DISPLAY") << QStringList{QStringLiteral("DISPLAY=")};
}

// The real binary in an environment without any display: a plain message and a
// failure status, no abort.
void TestProcessLife::withoutADisplayTheApplicationSaysSo()
{
    QFETCH(QStringList, environment);
    QProcess app;
    QStringList env{QStringLiteral("HOME=") + qEnvironmentVariable("HOME"), QStringLiteral("PATH=/usr/bin:/bin")};
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            env << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    app.setEnvironment(env + environment);
    app.start(QStringLiteral(TAMBREL_APP_PATH), {});
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    const QString said = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("Tambrel needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).")),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("岚舟需要图形会话")), qPrintable(said));
    QVERIFY(!said.contains(QStringLiteral("Reinstalling")));
}

void TestProcessLife::signalsBecomeANormalQuit_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestProcessLife::signalsBecomeANormalQuit()
{
    QFETCH(int, signal);
    UnixSignalQuit quitter;
    QSignalSpy received(&quitter, &UnixSignalQuit::signalled);
    FakeServices fakes;
    AppDelegate delegate(fakes.options());
    delegate.applicationDidFinishLaunching();
    QVERIFY(delegate.scheduler().isRunning());

    QTimer::singleShot(0, &quitter, [signal] { ::raise(signal); });
    QCOMPARE(WaitLimits::execUntilQuit(), 0);

    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signal);
    QVERIFY(delegate.hasStopped());
    QVERIFY(!delegate.scheduler().isRunning());
    QVERIFY(!delegate.menuBarRotationTimer());
}

// The child mode of simultaneousStartsLeaveOne: in the parent's home, wait at the
// barrier, take the claim, say how it went; the holder then stays, telling each
// request to show, until it is killed.
static int claimAfterBarrier(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::fputs("waiting\n", stdout);
    std::fflush(stdout);
    if (!UniqueFd(::open(argv[2], O_RDONLY)))
        return 2;
    SingleInstance instance;
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
    });
    const SingleInstance::Claim claim = instance.claim();
    std::fputs(claim == SingleInstance::Claim::first                ? "first\n"
                   : claim == SingleInstance::Claim::alreadyRunning ? "alreadyRunning\n"
                                                                    : "unavailable\n",
               stdout);
    std::fflush(stdout);
    return claim == SingleInstance::Claim::first ? QCoreApplication::exec() : 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--claim-after") == 0)
        return claimAfterBarrier(argc, argv);
    TestHome home;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestProcessLife tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_processlife.moc"
