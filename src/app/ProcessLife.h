#pragma once

#include "system/files/UniqueFd.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QSocketNotifier;

// One running instance per user. The claim is a lock on a per-user file, held
// for the life of the process and released by the system however the process
// ends (even by SIGKILL); only its holder listens on the per-user local socket,
// and only its holder may remove a socket file left by an instance that died.
// A later start, finding the lock taken, asks the holder to show its dashboard,
// handing on the activation token it was started with (Wayland), if any.
//
// The request is a line "show", then, with a token, a line
// "activation-token <token>". An instance that knows only the first line
// reads it alone and still shows its dashboard.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // What a request to the holder asks, as far as it has been received.
    struct Request
    {
        enum class Kind {
            incomplete, // wait for more (or for the sender to hang up)
            show, // show the dashboard, with `activationToken` when one came
            invalid, // not a request: ignore it
        };
        Kind kind = Kind::incomplete;
        QString activationToken;
    };

    enum class Claim {
        first, // this process holds the claim and listens
        alreadyRunning, // another process holds it (and was asked to show when it answered)
        unavailable, // no lock or no socket could be made: run without the claim
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The per-user socket: in $XDG_RUNTIME_DIR when set, else in the temp folder.
    static QString socketName();
    // The claim's lock file, beside the socket.
    static QString lockPath();

    // Takes the claim, or asks its holder to show, handing it `activationToken`.
    // A holder that has taken the lock but does not listen yet is waited for up
    // to `waitMs`; one that dies meanwhile leaves the claim to this process.
    Claim claim(int waitMs = 5000, const QString &activationToken = {});

    // True when a process listens on the socket and was asked to show its dashboard.
    static bool askRunningInstanceToShow(const QString &activationToken = {});

    // The request in the bytes received so far; `ended` once the sender hung up.
    static Request parseRequest(const QByteArray &received, bool ended);
    // A token that can travel in the request: 1 to 1024 printable ASCII
    // characters, no spaces. Any other is not handed on.
    static bool isAcceptableActivationToken(const QString &token);

signals:
    // `activationToken` is empty when the later start had none.
    void showRequested(const QString &activationToken);

private:
    enum class Lock { taken, heldElsewhere, impossible };
    Lock tryLock();
    bool listenHoldingClaim();

    UniqueFd m_lockFd;
    QLocalServer *m_server = nullptr;
};

// SIGTERM, SIGINT and SIGHUP become a normal quit of the event loop through a
// self-pipe, so the stop sequence runs.
class UnixSignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalQuit(QObject *parent = nullptr);
    ~UnixSignalQuit() override;

signals:
    void signalled(int signal);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
