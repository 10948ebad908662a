#pragma once

#include "WaitLimits.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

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
    bool change(uint scheme)
    {
        m_process.write(QByteArray::number(scheme) + '\n');
        return nextLine() == "sent " + QByteArray::number(scheme);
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
    QByteArray nextLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(WaitLimits::hangMilliseconds))
                return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};
