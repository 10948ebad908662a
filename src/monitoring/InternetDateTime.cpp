/*
 * Parses an internet date-time by fixed character positions. The date and time fields are read as
 * digit runs at set offsets and checked as a real calendar day and time of day. An optional
 * fraction and a required zone suffix follow, and the text must end exactly there. The result's
 * time is the UTC instant.
 */
#include "monitoring/InternetDateTime.h"

namespace {

// `count` decimal digits at `from`, when the text has them there.
bool digits(std::string_view text, std::size_t from, std::size_t count, int &value)
{
    // The bounds check comes first, so a short text is refused before any character past its end
    // is read.
    if (from + count > text.size())
        return false;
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

std::optional<InternetDateTime> InternetDateTime::parse(std::string_view text)
{
    using namespace std::chrono;
    // The shortest accepted form, "YYYY-MM-DDTHH:MM:SSZ", has 20 characters, so positions 0 to 19
    // can be read below without further size checks.
    if (text.size() < 20)
        return std::nullopt;
    int y, m, d, hour, minute, second;
    if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-' || !digits(text, 8, 2, d)
        || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute)
        || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    const year_month_day date{std::chrono::year(y), month(unsigned(m)), day(unsigned(d))};
    // date.ok() refuses days such as February 30.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    InternetDateTime result;
    result.year = y;
    std::size_t i = 19;
    if (text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Only the first three digits are kept, though every digit is counted; "12" gives 12,
            // then 120 after the scale-up below.
            if (result.fractionDigits < 3)
                result.milliseconds = result.milliseconds * 10 + (text[i] - '0');
            ++result.fractionDigits;
            ++i;
        }
        if (result.fractionDigits == 0)
            return std::nullopt;
        for (int k = result.fractionDigits; k < 3; ++k)
            result.milliseconds *= 10;
    }

    seconds offset{0};
    if (i < text.size() && text[i] == 'Z') {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int oh, om;
        // Once the two hour digits are read, the explicit size check makes sure the colon's
        // position exists before it is indexed.
        if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' || !digits(text, i + 4, 2, om)
            || oh > 23 || om > 59)
            return std::nullopt;
        offset = (hours(oh) + minutes(om)) * (text[i] == '+' ? 1 : -1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    // The offset is subtracted, so "10:00:00+02:00" becomes 08:00:00 UTC.
    result.time = sys_seconds(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) - offset;
    return result;
}
