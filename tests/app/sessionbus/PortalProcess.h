#pragma once

#include "WaitLimits.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTest>

// The desktop portal in a process of its own (tambrel_fake_portal), as the
// desktop runs it: the application learns its types and signals only from the
// bus, never from a portal object in its own process.
class PortalProcess
{
public:
    // Owns the portal's name with the given colour scheme (0 none, 1 dark, 2 light).
    explicit PortalProcess(uint scheme)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TAMBREL_FAKE_PORTAL), {QString::number(scheme)});
        started = m_process.waitForStarted(WaitLimits::hangMilliseconds) && nextLine() == "ready";
    }
    ~PortalProcess() { stop(); }

    // Sets the scheme and has the portal emit SettingChanged; true once it did.
    bool change(uint scheme) { return change(QList<uint>{scheme}); }
    // As a portal with several backends: the first of `values` rules (Read
    // answers it), and each is emitted in turn as a backend's SettingChanged.
    bool change(const QList<uint> &values)
    {
        QByteArray line;
        for (uint s : values)
            line += (line.isEmpty() ? "" : " ") + QByteArray::number(s);
        return command(line) == "sent " + line;
    }

    // Keeps the answers to the Reads asked from now on...
    bool hold() { return command("hold") == "held"; }
    // ...until `reads` of them were asked; then answers them, the newest first,
    // each with the scheme of when it was asked. True once it did.
    bool release(int reads)
    {
        const QByteArray n = QByteArray::number(reads);
        return command("release " + n) == "released " + n;
    }

    // Ends the portal, which gives up its name; true when it ended by itself.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.closeWriteChannel(); // it ends when its input closes
        if (m_process.waitForFinished(WaitLimits::hangMilliseconds))
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.kill();
        m_process.waitForFinished(WaitLimits::hangMilliseconds);
        return false;
    }

    bool started = false;

private:
    QByteArray command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return nextLine();
    }
    // The portal's next line. The event loop runs meanwhile, so that the
    // application in this process answers the portal's signals (with its reads).
    QByteArray nextLine()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                             WaitLimits::hangMilliseconds)
            || !m_process.canReadLine())
            return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};
