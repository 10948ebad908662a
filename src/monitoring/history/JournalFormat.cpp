#include "monitoring/history/JournalFormat.h"

#include "monitoring/history/RecordJson.h"

namespace HistoryDetail {

quint32 fnv1a(const char *b, std::size_t n)
{
    quint32 h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= quint8(b[i]);
        h *= 16777619u;
    }
    return h;
}

QByteArray checkedLine(QByteArray body)
{
    const quint32 h = fnv1a(body.constData(), std::size_t(body.size()));
    body += ' ';
    body += QByteArray::number(h, 16);
    body += '\n';
    return body;
}

namespace {
void appendNumber(QByteArray &out, qint64 v)
{
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr - b);
}
} // namespace

void appendJournalCounts(QByteArray &out, qint64 ms, qint64 cutoff, const quint64 *counts, std::size_t n)
{
    appendNumber(out, ms), out += ' ', appendNumber(out, cutoff);
    for (std::size_t i = 0; i < n; ++i)
        out += ' ', appendCount(out, counts[i]);
}

} // namespace HistoryDetail
