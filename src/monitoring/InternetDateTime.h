#pragma once

// An internet date-time as the Codex logs and the history files write it:
// "YYYY-MM-DDTHH:MM:SS", an optional fraction of a second (a dot and at least one
// digit), then "Z" or "+HH:MM"/"-HH:MM". One grammar for both readers; each says
// which of its forms it takes (the logs want a fraction, the history files
// whole seconds and a year from 0001 on).

#include <chrono>
#include <optional>
#include <string_view>

struct InternetDateTime
{
    int year = 0;
    std::chrono::sys_seconds time{}; // the whole seconds, in UTC
    int milliseconds = 0; // the fraction's first three digits
    int fractionDigits = 0; // 0 when the text has no fraction

    // A real calendar day (proleptic Gregorian, year 0000 included) and a time of
    // day with seconds up to 59; nothing for any other text.
    static std::optional<InternetDateTime> parse(std::string_view text);

    bool operator==(const InternetDateTime &) const = default;
};
