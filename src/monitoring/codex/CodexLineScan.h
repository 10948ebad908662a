#pragma once

// The rate-limit search of a Codex log line, made while the line streams past
// StrictJson's grammar: no tree of the line is built and no line is held.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace CodexLineScan {

// What one log line holds, found in a single pass without building the line's
// tree: the byte range of the rate-limit object a depth-first search in key
// order would find first, and the top-level "timestamp" string. Nothing when
// the line is not strict JSON.
struct LineScan
{
    bool isObject = false;
    std::optional<std::pair<std::size_t, std::size_t>> rateLimits; // [begin, end) of an object
    std::optional<std::pair<std::size_t, std::size_t>> timestamp; // [begin, end) of a string token, quotes included
    // The timestamp's decoded text with the digits of a fraction after its fourth
    // left out (they change no date); empty when even so it is longer than any date.
    std::optional<std::string> timestampText;
};
std::optional<LineScan> scanLine(std::string_view line);

// scanLine() for a text handed over in pieces, as it is read: it holds the
// containers open at the moment and the keys that lead to rate-limit objects,
// never the text. With limits, a text that would need more than they allow
// gives nothing (`gaveUp()` then tells why), as does one that is not JSON.
class LineScanner
{
public:
    struct Limits
    {
        std::size_t maxDepth = std::size_t(-1); // containers open at once
        std::size_t heldBudget = std::size_t(-1); // bytes of keys held
        std::size_t keyCap = std::size_t(-1); // a longer key is held cut; it may lead to no rate-limit object
    };
    LineScanner();
    explicit LineScanner(Limits limits);
    ~LineScanner();
    LineScanner(LineScanner &&) noexcept;
    LineScanner &operator=(LineScanner &&) noexcept;

    // Starts a new text.
    void reset();
    // The next piece; false once the text can give nothing any more.
    bool feed(std::string_view piece);
    // The end of the text.
    std::optional<LineScan> finish();
    bool gaveUp() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

// How deep the line scan follows containers looking for a rate-limit object;
// deeper ones count as not found (the line's syntax is still checked to the end).
inline constexpr std::size_t trackedDepth = 65536;

} // namespace CodexLineScan
