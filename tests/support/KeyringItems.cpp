/*
 * Stores keyring items through the secret-tool command, reads one environment variable to tell the
 * private keyring apart, and numbers service names within the process.
 */
#include "KeyringItems.h"

#include <QProcess>

bool storeKeyringSecret(const QString &service, const QByteArray &secret, const QString &account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=Tambrel test token"), QStringLiteral("service"),
                service, QStringLiteral("account"), account});
    if (!tool.waitForStarted(10000))
        return false;
    // The secret goes in on standard input, not on the command line; closing the channel tells the
    // tool it has all of it.
    tool.write(secret);
    tool.closeWriteChannel();
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool inPrivateKeyring()
{
    return qEnvironmentVariable("TAMBREL_PRIVATE_KEYRING") == QLatin1String("1");
}

QString newKeyringService(const QString &prefix)
{
    static int serial = 0;
    // With prefix "p", the first call returns "p.1" and the next "p.2".
    return prefix + QLatin1Char('.') + QString::number(++serial);
}
