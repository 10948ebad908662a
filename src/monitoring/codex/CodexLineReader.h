#pragma once

#include "monitoring/codex/CodexLineScan.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads [from, to) of an open file in fixed-size pieces and scans each line
// (split at line feeds, empty ones dropped) in which findMarker() finds
// something, as strict JSON, while it streams: no line is ever held whole, a
// line that began in an earlier piece is read again from its start only when
// its marker comes late. Each line that is a JSON object holding a rate-limit
// object of at most `heldObjectLimit` bytes is handed over with that object's
// text. Lines that would need more than `scanLimits` give nothing.
class CodexLineReader
{
public:
    struct Result
    {
        bool readError = false;
        bool stopped = false; // the stop flag was raised; reading ended short
        std::optional<std::int64_t> invalidAt; // first byte that is not UTF-8; reading stopped there
        bool endsInsideCharacter = false; // the range ends inside a UTF-8 sequence
        std::int64_t lastLineEnd = 0; // just past the last line feed read (or `from`)
        std::int64_t end = 0; // where reading ended (short of `to` when the file shrank)
        // The last bytes read, up to `end` (fewer when fewer were read); what they are
        // when reading stopped short of `end` is not told.
        std::array<char, 64> last{};
        std::size_t lastLength = 0;
    };
    struct Line
    {
        std::int64_t start = 0;
        bool isLast = false; // no line feed ends it yet
        const CodexLineScan::LineScan *scan = nullptr;
        std::string_view rateLimits; // the text of scan->rateLimits
    };
    using LineHandler = std::function<void(const Line &)>;

    explicit CodexLineReader(std::shared_ptr<const std::atomic_bool> stop = {});
    Result read(int fd, std::int64_t from, std::int64_t to, const LineHandler &line);

    static constexpr std::size_t chunkSize = 256 * 1024;
    static constexpr std::size_t heldObjectLimit = 256 * 1024;
    static constexpr CodexLineScan::LineScanner::Limits scanLimits{std::size_t(1) << 24, std::size_t(4) << 20,
                                                                   64 * 1024};

    // The line's record text as the reader sees it, for a whole line in memory.
    static std::optional<std::string_view> rateLimitsOf(std::string_view line, const CodexLineScan::LineScan &scan);

    // Whether the bytes [begin, end) may hold a rate-limit key: they contain
    // "rate_limits" or a "\u00XX" escape that could spell one of its characters.
    // Returns the first place.
    static const char *findMarker(const char *begin, const char *end);

    // UTF-8 validation that can be fed piece by piece.
    struct Utf8State
    {
        unsigned need = 0; // continuation bytes still due
        unsigned char low = 0x80, high = 0xBF; // range of the next continuation byte
    };
    // Index of the first byte that cannot be UTF-8, or `size`.
    static std::size_t validateUtf8(const unsigned char *data, std::size_t size, Utf8State &state);

private:
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    static void keepLastBytes(Result &result, const char *data, std::size_t n);
    bool handOver(int fd, const LineHandler &line, const std::optional<CodexLineScan::LineScan> &scan,
                  std::int64_t start, bool isLast, const char *inMemory);
    bool catchUp(int fd, std::int64_t a, std::int64_t b, Result &result, bool &scanDead);
    std::shared_ptr<const std::atomic_bool> m_stop;
    std::vector<char> m_buffer;
    std::string m_line;
    CodexLineScan::LineScanner m_scanner{scanLimits};
};
