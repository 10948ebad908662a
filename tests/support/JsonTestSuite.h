#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The parsing cases of JSONTestSuite that the tree carries in tests/data
// (y_: must be accepted, n_: must be rejected, i_: either).
namespace JsonTestSuite {

// The folder that holds the y_, n_ and i_ files; empty when it is missing or holds no y_ or n_ case.
QString folder();

// Adds one `_data` row per y_ and n_ file: columns "content" (QByteArray) and
// "accept" (bool). Fails the calling test when the folder is missing.
void addRows();

} // namespace JsonTestSuite
