#include "app/ProcessLife.h"

#include "system/files/PosixFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray showLine = QByteArrayLiteral("show");
const QByteArray tokenLinePrefix = QByteArrayLiteral("activation-token ");
constexpr qsizetype maxTokenLength = 1024;
// The longest request: both lines with the longest token.
constexpr qsizetype maxRequestSize = sizeof("show\n") - 1 + sizeof("activation-token ") - 1 + maxTokenLength + 1;
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (signalPipe[1] >= 0) {
        const ssize_t written = ::write(signalPipe[1], &byte, 1);
        (void)written;
    }
}

} // namespace

// ---- SingleInstance ----

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{}

SingleInstance::~SingleInstance()
{
    // The socket goes before the claim is released, so a next start never finds
    // the lock free while this process still listens.
    delete m_server;
    m_server = nullptr;
    m_lockFd.reset();
}

QString SingleInstance::socketName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("tambrel.sock"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tambrel-%1.sock").arg(::getuid()));
}

QString SingleInstance::lockPath()
{
    return socketName() + QStringLiteral(".lock");
}

SingleInstance::Lock SingleInstance::tryLock()
{
    if (!m_lockFd) {
        // Never through a link, and never kept open in a program this one starts.
        m_lockFd.reset(
            ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_lockFd)
            return Lock::impossible;
    }
    if (PosixFiles::retryInterrupted([this] { return ::flock(m_lockFd.get(), LOCK_EX | LOCK_NB); }) == 0)
        return Lock::taken;
    return errno == EWOULDBLOCK ? Lock::heldElsewhere : Lock::impossible;
}

SingleInstance::Claim SingleInstance::claim(int waitMs, const QString &activationToken)
{
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        switch (tryLock()) {
        case Lock::taken: return listenHoldingClaim() ? Claim::first : Claim::unavailable;
        case Lock::impossible: return Claim::unavailable; // no lock can be had here: start anyway, as without a claim
        case Lock::heldElsewhere: break;
        }
        // The holder listens at once after taking the lock.
        if (askRunningInstanceToShow(activationToken))
            return Claim::alreadyRunning;
        if (deadline.hasExpired())
            return Claim::alreadyRunning; // a holder that never answers still holds the claim
        QThread::msleep(10);
    }
}

bool SingleInstance::askRunningInstanceToShow(const QString &activationToken)
{
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray request = showLine + '\n';
    if (isAcceptableActivationToken(activationToken))
        request += tokenLinePrefix + activationToken.toLatin1() + '\n';
    socket.write(request);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

bool SingleInstance::isAcceptableActivationToken(const QString &token)
{
    if (token.isEmpty() || token.size() > maxTokenLength)
        return false;
    return std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

SingleInstance::Request SingleInstance::parseRequest(const QByteArray &received, bool ended)
{
    const auto incompleteOr = [&](Request::Kind atEnd) {
        return Request{ended || received.size() >= maxRequestSize ? atEnd : Request::Kind::incomplete, {}};
    };
    const qsizetype firstEnd = received.indexOf('\n');
    if (firstEnd < 0) {
        // Only the one short command is understood; anything else is ignored.
        if (received.size() > showLine.size() || !showLine.startsWith(received))
            return {Request::Kind::invalid, {}};
        return incompleteOr(Request::Kind::invalid);
    }
    if (received.left(firstEnd) != showLine)
        return {Request::Kind::invalid, {}};

    // "show" alone is a whole request from a sender that hangs up after it; a
    // second line that is not a usable token is left out, the dashboard still shows.
    const QByteArray rest = received.mid(firstEnd + 1);
    const qsizetype secondEnd = rest.indexOf('\n');
    if (secondEnd < 0)
        return incompleteOr(Request::Kind::show);
    const QByteArray second = rest.left(secondEnd);
    Request request{Request::Kind::show, {}};
    if (second.startsWith(tokenLinePrefix)) {
        const QString token = QString::fromLatin1(second.mid(tokenLinePrefix.size()));
        if (isAcceptableActivationToken(token))
            request.activationToken = token;
    }
    return request;
}

bool SingleInstance::listenHoldingClaim()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = socketName();
    // Holding the claim, no live instance listens here: a socket file left by one
    // that died is removed.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server->nextPendingConnection()) {
            // What this sender said so far; answered once, then it is hung up on.
            auto received = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            const auto take = [this, client, received, answered](bool ended) {
                if (*answered)
                    return;
                *received += client->read(maxRequestSize - received->size());
                const Request request = parseRequest(*received, ended);
                if (request.kind == Request::Kind::incomplete)
                    return;
                *answered = true;
                if (request.kind == Request::Kind::show)
                    emit showRequested(request.activationToken);
                client->disconnectFromServer();
            };
            connect(client, &QLocalSocket::readyRead, this, [take] { take(false); });
            connect(client, &QLocalSocket::disconnected, this, [take, client] {
                take(true);
                client->deleteLater();
            });
            if (client->bytesAvailable() > 0)
                take(false);
        }
    });
    return true;
}

// ---- UnixSignalQuit ----

UnixSignalQuit::UnixSignalQuit(QObject *parent) : QObject(parent)
{
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(signalPipe[0], F_SETFL, ::fcntl(signalPipe[0], F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalQuit::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

UnixSignalQuit::~UnixSignalQuit()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

void UnixSignalQuit::drain()
{
    unsigned char byte = 0;
    while (PosixFiles::readSome(signalPipe[0], reinterpret_cast<char *>(&byte), 1) == 1) {
        emit signalled(byte);
        QCoreApplication::quit();
    }
}
