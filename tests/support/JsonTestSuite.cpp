#include "JsonTestSuite.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace JsonTestSuite {

QString folder()
{
    const QByteArray source = qgetenv("TAMBREL_SOURCE_DIR");
    const QString root = source.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(source);
    const QString path = QDir(root).absoluteFilePath(QStringLiteral("../shared/testdata/JSONTestSuite/test_parsing"));
    return QDir(path).exists() ? QDir::cleanPath(path) : QString();
}

void addRows()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accept");
    const QString dir = folder();
    if (dir.isEmpty())
        QFAIL("JSONTestSuite's parsing cases are missing from the shared test data");
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("y_*.json"), QStringLiteral("n_*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(QDir(dir).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            QFAIL(qPrintable(QStringLiteral("cannot read ") + name));
        QTest::newRow(qPrintable(name)) << file.readAll() << name.startsWith(u'y');
    }
}

} // namespace JsonTestSuite
