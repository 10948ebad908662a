#include "monitoring/history/HistoryDates.h"

#include "monitoring/HistoryStores.h"

#include <QDate>

#include <cstdio>

namespace HistoryDetail {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool digits(QStringView text, qsizetype from, qsizetype count, int &value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}
} // namespace

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch, checked as decodeDate checks it.
std::optional<qint64> zuluSeconds(const char *t)
{
    const auto num = [&](int from, int count, int &value) {
        value = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!num(0, 4, year) || t[4] != '-' || !num(5, 2, month) || t[7] != '-' || !num(8, 2, day) || t[10] != 'T'
        || !num(11, 2, hour) || t[13] != ':' || !num(14, 2, minute) || t[16] != ':' || !num(17, 2, second) || t[19] != 'Z')
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59
        || !QDate::isValid(year, month, day))
        return std::nullopt;
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

// The date as encodeDate writes it; years outside 0...9999 go through encodeDate.
void appendDate(QByteArray &out, const QDateTime &date)
{
    const qint64 secs = floorDiv(date.toMSecsSinceEpoch(), 1000);
    const qint64 days = floorDiv(secs, 86400);
    const qint64 rest = secs - days * 86400;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) {
        out += SnapshotJson::encodeDate(date).toLatin1();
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
    two(11, unsigned(rest / 3600));
    b[13] = ':';
    two(14, unsigned(rest / 60 % 60));
    b[16] = ':';
    two(17, unsigned(rest % 60));
    b[19] = 'Z';
    out.append(b, 20);
}

} // namespace HistoryDetail

namespace SnapshotJson {

using namespace HistoryDetail;

QString encodeDate(const QDateTime &date)
{
    const qint64 secs = floorDiv(date.toMSecsSinceEpoch(), 1000);
    const qint64 days = floorDiv(secs, 86400);
    const qint64 rest = secs - days * 86400;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m,
                                d, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                                static_cast<long long>(rest % 60));
    return QString::fromLatin1(buffer, n);
}

std::optional<QDateTime> decodeDate(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text[4] != u'-' || !digits(text, 5, 2, month) || text[7] != u'-'
        || !digits(text, 8, 2, day) || text[10] != u'T' || !digits(text, 11, 2, hour) || text[13] != u':'
        || !digits(text, 14, 2, minute) || text[16] != u':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    qint64 offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z')
            return std::nullopt;
    } else {
        int oh, om;
        const QChar sign = text[19];
        if ((sign != u'+' && sign != u'-') || !digits(text, 20, 2, oh) || text[22] != u':' || !digits(text, 23, 2, om)
            || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (sign == u'+' ? 1 : -1);
    }
    const qint64 secs = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second
        - offsetSeconds;
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

} // namespace SnapshotJson
