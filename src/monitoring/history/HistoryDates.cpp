#include "monitoring/history/HistoryDates.h"

#include "monitoring/HistoryStores.h"
#include "monitoring/InternetDateTime.h"

#include <cstdio>

namespace HistoryDetail {

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void appendDate(QByteArray &out, std::chrono::sys_seconds time)
{
    using namespace std::chrono;
    // The calendar repeats every 400 years (146,097 days), so the day is taken within
    // one such era, which `year` holds whatever the time, and its years added back.
    constexpr qint64 eraDays = 146'097;
    const qint64 day = floorDiv(time.time_since_epoch().count(), 86'400);
    const qint64 eras = floorDiv(day, eraDays);
    const year_month_day date{sys_days{days{day - eras * eraDays}}};
    const hh_mm_ss<seconds> clock{time - sys_seconds(seconds(day * 86'400))};
    const long long y = (long long)int(date.year()) + eras * 400;
    const unsigned m = unsigned(date.month()), d = unsigned(date.day());
    const auto hour = clock.hours().count(), minute = clock.minutes().count(), second = clock.seconds().count();
    if (y < 0 || y > 9999) {
        char buffer[40];
        const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d,
                                    (long long)hour, (long long)minute, (long long)second);
        out.append(buffer, n);
        return;
    }
    char b[20];
    auto two = [&](int at, unsigned v) {
        b[at] = char('0' + v / 10);
        b[at + 1] = char('0' + v % 10);
    };
    two(0, unsigned(y / 100));
    two(2, unsigned(y % 100));
    b[4] = '-';
    two(5, m);
    b[7] = '-';
    two(8, d);
    b[10] = 'T';
    two(11, unsigned(hour));
    b[13] = ':';
    two(14, unsigned(minute));
    b[16] = ':';
    two(17, unsigned(second));
    b[19] = 'Z';
    out.append(b, 20);
}

std::optional<std::chrono::sys_seconds> parseDate(std::string_view text)
{
    const std::optional<InternetDateTime> date = InternetDateTime::parse(text);
    // Year 0 is none in the calendar the dates are read in (1 BC comes before 1 AD).
    if (!date || date->fractionDigits != 0 || date->year == 0)
        return std::nullopt;
    return date->time;
}

} // namespace HistoryDetail

namespace SnapshotJson {

QString encodeDate(const QDateTime &date)
{
    QByteArray text;
    HistoryDetail::appendDate(text, HistoryDetail::secondsOf(date));
    return QString::fromLatin1(text);
}

std::optional<QDateTime> decodeDate(QStringView text)
{
    // A character beyond ASCII is in no date: it stands as one that no place takes.
    char latin[25];
    if (text.size() > qsizetype(sizeof latin))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i)
        latin[i] = text[i].unicode() < 0x80 ? char(text[i].unicode()) : '\x7f';
    const auto time = HistoryDetail::parseDate(std::string_view(latin, std::size_t(text.size())));
    if (!time)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(time->time_since_epoch().count(), Qt::UTC);
}

} // namespace SnapshotJson
