#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QSocketNotifier;

// One running instance per user: the first start listens on a per-user local
// socket; a later start asks it to show its dashboard and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);

    // The per-user socket: in $XDG_RUNTIME_DIR when set, else in the temp folder.
    static QString socketName();

    // True when another instance answered and was asked to show its dashboard.
    bool askRunningInstanceToShow();
    // Starts listening; false when the socket cannot be made (start anyway).
    bool listen();

signals:
    void showRequested();

private:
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
