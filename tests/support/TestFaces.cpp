/*
 * Makes a test row run under one face's fontconfig file. Where the process is not already under
 * that file, it starts this executable again for that row alone, with FONTCONFIG_FILE set to the
 * file. It then prints the child's output between markers, and fails the row here unless the child
 * finished in time, exited with 0 and reported a PASS for the row.
 */
#include "TestFaces.h"

#include "WaitLimits.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace TestFaces {

QStringList faces()
{
    return {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
}

QString configuration(const QString &face)
{
    QString name = face.toLower();
    // "Noto Sans" becomes "noto-sans", so its file is noto-sans.conf in the build's fonts folder.
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    return QStringLiteral(TAMBREL_TEST_FONTS_DIR "/%1.conf").arg(name);
}

bool ranInItsOwnProcess(const QString &face)
{
    const QString wanted = configuration(face);
    const QString current = qEnvironmentVariable("FONTCONFIG_FILE");
    // Canonical paths are compared, so a relative or linked path naming the same file counts as
    // already here; the child started below takes this branch and does not start another.
    if (!current.isEmpty() && QFileInfo(current).canonicalFilePath() == QFileInfo(wanted).canonicalFilePath())
        return false;
    if (!QFileInfo::exists(wanted)) {
        QTest::qFail(qPrintable(QStringLiteral("%1 is missing: configure the build again").arg(wanted)), __FILE__,
                     __LINE__);
        // True even on failure, so the caller returns and the row's body never runs under the
        // wrong face.
        return true;
    }

    // QTest takes "function:tag" as an argument that selects that single row.
    const QString row = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':')
        + QString::fromLocal8Bit(QTest::currentDataTag());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), wanted);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {row});
    const bool finished = child.waitForFinished(WaitLimits::hangMilliseconds);
    if (!finished)
        child.kill();
    // Reaps the child after a kill, so its exit state and output are final before they are read.
    child.waitForFinished();
    const QByteArray output = child.readAll();
    std::fprintf(stdout, "--- %s under %s ---\n%s--- end of %s ---\n", qPrintable(row), qPrintable(wanted),
                 output.constData(), qPrintable(row));
    std::fflush(stdout);
    // The row itself passed there, not only the process.
    const QByteArray passLine = QByteArray("::") + QTest::currentTestFunction() + '(' + QTest::currentDataTag() + ")\n";
    bool rowPassed = false;
    // The appended newline anchors the match at the line's end, so a PASS for tag "ab" does not
    // count for tag "a".
    for (const QByteArray &line : output.split('\n'))
        rowPassed = rowPassed || (line.startsWith("PASS   : ") && (line + '\n').endsWith(passLine));
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && rowPassed;
    if (!passed)
        QTest::qFail(qPrintable(QStringLiteral("%1 failed under %2's fonts (its output is above)").arg(row, face)),
                     __FILE__, __LINE__);
    return true;
}

} // namespace TestFaces
