#include "monitoring/codex/CodexLineReader.h"

#include "system/files/PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The bounded line reader: the marker search, the UTF-8 check and the reading.

namespace {

constexpr std::string_view rateLimitsKey = "rate_limits";

// "\u00" and two hex digits that may stand for a letter or "_" of the key:
// U+0050 to U+007F. Escapes of control characters (as in terminal output) never do.
inline bool letterEscape(const char *q, const char *end)
{
    return end - q >= 6 && q[1] == 'u' && q[2] == '0' && q[3] == '0' && q[4] >= '5' && q[4] <= '7';
}

} // namespace

#if defined(__SSE2__)
namespace {

inline __m128i load(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The reader's one vector scan, shared by the marker search and the UTF-8 check:
// from `p`, 16 bytes at a time while `reach` more bytes follow a block's start,
// `mask(block)` gives one bit per byte of the block worth a closer look, and
// `found(block, bits)` tells where the scan ends (nullptr: it goes on). Returns
// that place, or nullptr with `p` where the plain loop takes over.
template <typename Mask, typename Found>
const char *scanBlocks(const char *&p, const char *end, std::size_t reach, Mask mask, Found found)
{
    while (std::size_t(end - p) >= 16 + reach) {
        if (const unsigned bits = mask(p))
            if (const char *q = found(p, bits))
                return q;
        p += 16;
    }
    return nullptr;
}

} // namespace
#endif

const char *CodexLineReader::findMarker(const char *p, const char *end)
{
    const auto isMarker = [end](const char *q) {
        return *q == '\\' ? letterEscape(q, end)
                          : std::size_t(end - q) >= rateLimitsKey.size()
                && std::memcmp(q, rateLimitsKey.data(), rateLimitsKey.size()) == 0;
    };
#if defined(__SSE2__)
    // A block's candidates: a backslash before "u", or an "r" before "a" with an "s" ten bytes on.
    const auto candidates = [](const char *b) {
        const __m128i b0 = load(b), b1 = load(b + 1), b10 = load(b + 10);
        const __m128i escape =
            _mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(b1, _mm_set1_epi8('u')));
        const __m128i key =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8('r')), _mm_cmpeq_epi8(b1, _mm_set1_epi8('a'))),
                          _mm_cmpeq_epi8(b10, _mm_set1_epi8('s')));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(escape, key)));
    };
    const auto firstMarker = [&](const char *b, unsigned bits) -> const char * {
        for (; bits; bits &= bits - 1)
            if (const char *q = b + __builtin_ctz(bits); isMarker(q))
                return q;
        return nullptr;
    };
    if (const char *q = scanBlocks(p, end, rateLimitsKey.size(), candidates, firstMarker))
        return q;
#endif
    for (; p < end; ++p)
        if ((*p == '\\' || *p == 'r') && isMarker(p))
            return p;
    return nullptr;
}

std::size_t CodexLineReader::validateUtf8(const unsigned char *data, std::size_t size, Utf8State &st)
{
    std::size_t i = 0;
    // Finish a sequence begun in the previous piece.
    while (st.need > 0 && i < size) {
        const unsigned char c = data[i];
        if (c < st.low || c > st.high)
            return i;
        st.low = 0x80, st.high = 0xBF;
        --st.need;
        ++i;
    }
    while (i < size) {
#if defined(__SSE2__)
        // Runs of plain ASCII: a block's bits are its bytes' high bits.
        const char *const bytes = reinterpret_cast<const char *>(data);
        const char *p = bytes + i;
        const char *const nonAscii = scanBlocks(
            p, bytes + size, 0, [](const char *b) { return unsigned(_mm_movemask_epi8(load(b))); },
            [](const char *b, unsigned bits) { return b + __builtin_ctz(bits); });
        i = std::size_t((nonAscii ? nonAscii : p) - bytes);
        if (i >= size)
            break;
#endif
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        unsigned need;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2, high = 0x9F;
        } else if (c == 0xF0) {
            need = 3, low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, high = 0x8F;
        } else {
            return i;
        }
        ++i;
        while (need > 0) {
            if (i >= size) {
                st.need = need, st.low = low, st.high = high; // continues in the next piece
                return size;
            }
            const unsigned char n = data[i];
            if (n < low || n > high)
                return i;
            low = 0x80, high = 0xBF;
            --need;
            ++i;
        }
    }
    return size;
}

CodexLineReader::CodexLineReader(std::shared_ptr<const std::atomic_bool> stop) : m_stop(std::move(stop))
{}

std::optional<std::string_view> CodexLineReader::rateLimitsOf(std::string_view line,
                                                              const CodexLineScan::LineScan &scan)
{
    if (!scan.isObject || !scan.rateLimits)
        return std::nullopt;
    const auto [begin, end] = *scan.rateLimits;
    if (end - begin > heldObjectLimit)
        return std::nullopt;
    return line.substr(begin, end - begin);
}

// Keeps the last bytes read in `result`, for the caller to know the file's end by:
// the piece's own, after those of the pieces before it when it is shorter.
void CodexLineReader::keepLastBytes(Result &result, const char *data, std::size_t n)
{
    if (n >= result.last.size()) {
        std::memcpy(result.last.data(), data + n - result.last.size(), result.last.size());
        result.lastLength = result.last.size();
    } else {
        const std::size_t older = std::min(result.lastLength, result.last.size() - n);
        std::memmove(result.last.data(), result.last.data() + result.lastLength - older, older);
        std::memcpy(result.last.data() + older, data, n);
        result.lastLength = older + n;
    }
}

// Hands over a scanned line; `inMemory` is where it starts when it lies whole in the
// buffer, else its rate-limit object is read from the file. False on a read error.
bool CodexLineReader::handOver(int fd, const LineHandler &line, const std::optional<CodexLineScan::LineScan> &scan,
                               std::int64_t start, bool isLast, const char *inMemory)
{
    if (!scan || !scan->isObject || !scan->rateLimits)
        return true;
    const auto [begin, end] = *scan->rateLimits;
    const std::size_t length = end - begin;
    if (length > heldObjectLimit)
        return true;
    std::string_view text;
    if (inMemory) {
        text = std::string_view(inMemory + begin, length);
    } else {
        m_line.resize(length);
        if (!PosixFiles::preadFully(fd, m_line.data(), length, start + std::int64_t(begin)))
            return false;
        text = m_line;
    }
    line(Line{start, isLast, &*scan, text});
    return true;
}

// Feeds the scanner [a, b) of the file again, a piece at a time, until the line can
// give nothing more (`scanDead`). False when reading ended (stopped, or a read error).
bool CodexLineReader::catchUp(int fd, std::int64_t a, std::int64_t b, Result &result, bool &scanDead)
{
    while (a < b && !scanDead) {
        if (stopped()) {
            result.stopped = true;
            return false;
        }
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(chunkSize), b - a));
        m_line.resize(n);
        if (!PosixFiles::preadFully(fd, m_line.data(), n, a)) {
            result.readError = true;
            return false;
        }
        scanDead = !m_scanner.feed(std::string_view(m_line.data(), n));
        a += std::int64_t(n);
    }
    return true;
}

CodexLineReader::Result CodexLineReader::read(int fd, std::int64_t from, std::int64_t to, const LineHandler &line)
{
    // [0, overlap) keeps the last bytes of the previous piece so that a marker
    // cut in two by a piece boundary is still seen.
    constexpr std::size_t overlap = 16;
    constexpr std::size_t keep = rateLimitsKey.size() - 1;
    if (m_buffer.size() != overlap + chunkSize + 32)
        m_buffer.assign(overlap + chunkSize + 32, 0);
    char *const data = m_buffer.data() + overlap;

    Result result;
    Utf8State utf8;
    std::int64_t offset = from;
    std::int64_t lineStart = from;
    bool lineMarked = false;
    bool scanning = false; // the scanner has been fed the line from its start up to where reading is
    bool scanDead = false; // the line can give nothing any more
    std::size_t carried = 0; // valid bytes just before `data`

    while (offset < to) {
        if (stopped()) {
            result.stopped = true;
            return result;
        }
        const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(chunkSize), to - offset));
        const ssize_t got = PosixFiles::preadSome(fd, data, want, offset);
        if (got < 0) {
            result.readError = true;
            return result;
        }
        if (got == 0)
            break; // the file shrank while it was read
        const std::size_t n = std::size_t(got);
        const std::size_t bad = validateUtf8(reinterpret_cast<const unsigned char *>(data), n, utf8);
        if (bad < n) {
            result.invalidAt = offset + std::int64_t(bad);
            result.end = offset + std::int64_t(bad);
            result.lastLineEnd = lineStart;
            return result;
        }
        const std::int64_t searchFrom = std::max<std::int64_t>(-std::int64_t(carried), lineStart - offset);
        const char *marker = findMarker(data + searchFrom, data + n);
        std::size_t pos = 0;
        for (;;) {
            const char *feed = static_cast<const char *>(std::memchr(data + pos, '\n', n - pos));
            const std::size_t segmentEnd = feed ? std::size_t(feed - data) : n;
            const std::int64_t segmentEndAt = offset + std::int64_t(segmentEnd);
            if (marker && marker < data + segmentEnd)
                lineMarked = true;
            if (lineMarked && lineStart < offset) {
                // A line begun in an earlier piece: scanned as it streams, from its start.
                if (!scanning) {
                    m_scanner.reset();
                    scanDead = false;
                    scanning = true;
                    if (!catchUp(fd, lineStart, offset, result, scanDead))
                        return result;
                }
                if (!scanDead)
                    scanDead = !m_scanner.feed(std::string_view(data, segmentEnd));
            }
            if (!feed) {
                if (lineMarked && !scanning && segmentEndAt > lineStart) {
                    m_scanner.reset();
                    scanDead = !m_scanner.feed(
                        std::string_view(data + (lineStart - offset), std::size_t(segmentEndAt - lineStart)));
                    scanning = true;
                }
                break;
            }
            if (lineMarked && segmentEndAt > lineStart) {
                bool ok = true;
                if (lineStart >= offset) {
                    const char *at = data + (lineStart - offset);
                    m_scanner.reset();
                    m_scanner.feed(std::string_view(at, std::size_t(segmentEndAt - lineStart)));
                    ok = handOver(fd, line, m_scanner.finish(), lineStart, false, at);
                } else if (!scanDead) {
                    ok = handOver(fd, line, m_scanner.finish(), lineStart, false, nullptr);
                }
                if (!ok) {
                    result.readError = true;
                    return result;
                }
            }
            lineMarked = false;
            scanning = false;
            scanDead = false;
            lineStart = segmentEndAt + 1;
            pos = segmentEnd + 1;
            if (marker && marker < data + pos)
                marker = findMarker(data + pos, data + n);
        }
        keepLastBytes(result, data, n);
        const std::size_t kept = std::min(keep, carried + n);
        std::memmove(data - kept, data + n - kept, kept);
        carried = kept;
        offset += std::int64_t(n);
    }
    result.end = offset;
    result.lastLineEnd = std::min(lineStart, offset);
    result.endsInsideCharacter = utf8.need != 0;
    if (lineMarked && offset > lineStart && scanning && !scanDead
        && !handOver(fd, line, m_scanner.finish(), lineStart, true, nullptr))
        result.readError = true;
    if (m_line.capacity() > chunkSize)
        std::string().swap(m_line);
    return result;
}
