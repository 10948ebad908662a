#pragma once

// User-perceived characters (extended grapheme clusters, Unicode's default
// rules) counted and cut with ICU's character break iterator. Everything that
// counts or cuts text by characters goes through here.

#include <QString>
#include <QStringView>

#include <vector>

namespace Graphemes {

// The number of grapheme clusters in the text.
qsizetype count(QStringView text);

// The UTF-16 offset just after the first `limit` clusters; the whole length
// when the text holds no more than that.
qsizetype prefixEnd(QStringView text, qsizetype limit);

// The first `limit` clusters of the text.
QString left(QStringView text, qsizetype limit);

// The first cluster, or an empty text.
QString first(QStringView text);

// Every cluster boundary as a UTF-16 offset, 0 and the length included
// (just {0} for an empty text).
std::vector<qsizetype> boundaries(QStringView text);

} // namespace Graphemes
