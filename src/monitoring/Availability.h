#pragma once

#include <QString>

#include <optional>

// Either a payload or the reason there is none.
template <typename T>
struct Availability
{
    std::optional<T> payload;
    QString reason; // set when unavailable

    static Availability available(T value) { return Availability{std::move(value), {}}; }
    static Availability unavailable(QString why) { return Availability{std::nullopt, std::move(why)}; }

    bool isAvailable() const { return payload.has_value(); }
    bool operator==(const Availability &) const = default;
};
