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

QByteArray journalLine(const DiskSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.availableBytes), b += ' ', appendCount(b, r.totalBytes);
    return checkedLine(std::move(b));
}
QByteArray journalLine(const DiskIOTotalSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.readBytes), b += ' ', appendCount(b, r.writeBytes);
    return checkedLine(std::move(b));
}
QByteArray journalLine(const CacheSnapshot &r, qint64 ms, qint64 cutoff)
{
    QByteArray b("r ");
    appendNumber(b, ms), b += ' ', appendNumber(b, cutoff), b += ' ', appendCount(b, r.totalBytes);
    return checkedLine(std::move(b));
}

DiskSnapshot recordOf(const DiskSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0], c[1]}; }
DiskIOTotalSnapshot recordOf(const DiskIOTotalSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0], c[1]}; }
CacheSnapshot recordOf(const CacheSnapshot *, qint64 ms, const quint64 *c) { return {QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), c[0]}; }

} // namespace HistoryDetail
