#include "ShellFakes.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/ProcessLife.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestProcessLife : public QObject
{
    Q_OBJECT

private slots:
    void socketIsPerUser();
    void secondStartAsksTheFirstToShow();
    void staleSocketIsTakenOver();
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
    SingleInstance first;
    QVERIFY(!first.askRunningInstanceToShow()); // nobody runs yet
    QVERIFY(first.listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second;
    QVERIFY(second.askRunningInstanceToShow());
    QTRY_COMPARE(shown.count(), 1);
}

void TestProcessLife::staleSocketIsTakenOver()
{
    // A socket file left by a process that died answers nobody.
    const QByteArray path = QFile::encodeName(SingleInstance::socketName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof(address.sun_path) - 1));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(QFile::decodeName(path)));

    SingleInstance next;
    QVERIFY(!next.askRunningInstanceToShow());
    QVERIFY(next.listen());
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    SingleInstance later;
    QVERIFY(later.askRunningInstanceToShow());
    QTRY_COMPARE(shown.count(), 1);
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
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signal);
    QVERIFY(delegate.hasStopped());
    QVERIFY(!delegate.scheduler().isRunning());
    QVERIFY(!delegate.menuBarRotationTimer());
}

TAMBREL_TEST_MAIN(TestProcessLife, QApplication)
#include "tst_processlife.moc"
