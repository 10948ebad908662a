/*
 * Turns the JSONTestSuite parsing cases into Qt data-driven test rows: folder() checks that the
 * case directory holds y_ or n_ files, and addRows() reads each into a row. i_ files never match
 * either pattern, so they get no rows.
 */
#include "JsonTestSuite.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace JsonTestSuite {

QString folder()
{
    // A folder that is there but holds no case is as broken a checkout as a missing one.
    const QDir dir(QStringLiteral(TAMBREL_JSONTESTSUITE_DIR));
    const QStringList cases = dir.entryList({QStringLiteral("y_*.json"), QStringLiteral("n_*.json")}, QDir::Files);
    return cases.isEmpty() ? QString() : dir.absolutePath();
}

void addRows()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accept");
    const QString dir = folder();
    if (dir.isEmpty())
        QFAIL("JSONTestSuite's parsing cases are missing from tests/data/JSONTestSuite/test_parsing");
    // QDir::Name sorting keeps the row order stable between runs and filesystems.
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("y_*.json"), QStringLiteral("n_*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(QDir(dir).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            QFAIL(qPrintable(QStringLiteral("cannot read ") + name));
        // The expected verdict comes from the prefix alone: "y_…" gives accept true, "n_…" false.
        QTest::newRow(qPrintable(name)) << file.readAll() << name.startsWith(u'y');
    }
}

} // namespace JsonTestSuite
