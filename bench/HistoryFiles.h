#pragma once

// History files for the benchmarks: one record a second, written in the stores'
// own form, and the records the generated homes hold.

#include "monitoring/HistoryStores.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <fstream>

namespace benchhistory {

inline QDateTime at(qint64 s)
{
    return QDateTime::fromSecsSinceEpoch(s, Qt::UTC);
}
inline DiskSnapshot diskAt(qint64 s)
{
    return {at(s), 412'000'000'000ULL - quint64(s % 100000) * 4096, 1'000'000'000'000ULL};
}
inline DiskIOTotalSnapshot ioAt(qint64 s)
{
    return {at(s), 90'000'000'000ULL + quint64(s) * 8192, 40'000'000'000ULL + quint64(s) * 16384};
}
inline CacheSnapshot cacheAt(qint64 s)
{
    return {at(s), 21'000'000'000ULL + quint64(s % 5000) * 1000};
}

// `records` records a second apart, the last at `end` (Unix seconds); the file is
// replaced whole once written.
template <typename Make>
void generateHistory(const QString &path, qint64 end, long long records, Make make)
{
    std::ofstream out(QFile::encodeName(path + ".tmp").toStdString(), std::ios::binary);
    out << "[\n";
    constexpr long long batch = 4096;
    for (long long from = 0; from < records; from += batch) {
        QList<decltype(make(qint64()))> list;
        for (long long i = from; i < std::min(records, from + batch); ++i)
            list.append(make(end - records + 1 + i));
        QByteArray text = SnapshotJson::encodeSnapshots(list); // "[\n" records "\n]\n"
        text = text.mid(2, text.size() - 5);
        if (from > 0)
            out << ",\n";
        out.write(text.constData(), text.size());
    }
    out << "\n]\n";
    out.close();
    QFile::remove(path);
    QFile::rename(path + ".tmp", path);
}

} // namespace benchhistory
