#include "monitoring/history/HistoryDates.h"

#include "monitoring/HistoryStores.h"

#include <cstdio>

namespace HistoryDetail {

namespace {

// `count` decimal digits at `from`.
bool digits(std::string_view text, std::size_t from, std::size_t count, int &value)
{
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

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
        const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, (long long)hour,
                                    (long long)minute, (long long)second);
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
    using namespace std::chrono;
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int y, m, d, hour, minute, second;
    if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-' || !digits(text, 8, 2, d)
        || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute)
        || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    const year_month_day date{year(y), month(unsigned(m)), day(unsigned(d))};
    // Year 0 is none in the calendar the dates are read in (1 BC comes before 1 AD).
    if (y == 0 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    seconds offset{0};
    if (text.size() == 20) {
        if (text[19] != 'Z')
            return std::nullopt;
    } else {
        int oh, om;
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || !digits(text, 20, 2, oh) || text[22] != ':' || !digits(text, 23, 2, om) || oh > 23
            || om > 59)
            return std::nullopt;
        offset = (hours(oh) + minutes(om)) * (sign == '+' ? 1 : -1);
    }
    return sys_seconds(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) - offset;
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
