#pragma once

// The one JSON grammar of StrictJson (RFC 8259, nothing more). It is fed a text
// in pieces, as it is read, and can stop and resume anywhere, even inside a
// token; it holds no text, only the kinds of the containers open at the moment
// (one bit each) and the state of the token being read. What it finds goes to
// a handler as events; the tree parser and the syntax check are such handlers,
// and so is any scanner that looks for something while a text streams.
//
// A handler has these members (offsets count bytes from the start of the text;
// those but beginString and beginNumber return false to stop reading, which
// makes the text give nothing):
//   bool openContainer(bool object, std::size_t at);
//   bool closeContainer(bool object, std::size_t end);     // just past "}" or "]"
//   bool beginString(bool isKey, std::size_t at);          // true: its text is wanted
//   bool endString(bool isKey, std::size_t end);           // just past the closing quote
//   bool beginNumber(std::size_t at);                      // true: its text is wanted
//   bool endNumber(std::size_t end);
//   bool literal(Literal which, std::size_t begin, std::size_t end);
//   void text(const char *bytes, std::size_t size);
// text() hands over, piece by piece, a wanted string's decoded UTF-8 or a wanted
// number's literal as written. The handler is a template parameter, so its
// members are called directly.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace StrictJson {

enum class Literal : std::uint8_t { Null, True, False };

namespace grammar {

// Bytes that end the fast run inside a string: quote, backslash, control characters.
struct StringStops
{
    bool stop[256] = {};
    constexpr StringStops()
    {
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        stop[int('"')] = true;
        stop[int('\\')] = true;
    }
};
inline constexpr StringStops stringStops{};

} // namespace grammar

class Grammar
{
public:
    // Starts a new text.
    void reset()
    {
        m_expect = Expect::Value;
        m_offset = 0;
        m_depth = 0;
        m_kinds.clear();
        m_stopped = false;
    }

    // The next piece; false once the text can give nothing any more.
    template <class Handler>
    bool feed(Handler &handler, std::string_view piece)
    {
        if (m_expect != Expect::Error)
            run(handler, piece.data(), piece.data(), piece.data() + piece.size());
        m_offset += piece.size();
        return m_expect != Expect::Error;
    }

    // The end of the text: whether it was exactly one value, blanks around it allowed.
    template <class Handler>
    bool finish(Handler &handler)
    {
        if (m_expect == Expect::Number) {
            // A number ends with the text where its form allows it.
            if (m_num == Num::Zero || m_num == Num::Int || m_num == Num::Frac || m_num == Num::Exp) {
                if (!handler.endNumber(m_offset))
                    return stop(), false;
                valueEnded();
            } else {
                fail();
            }
        }
        return m_expect == Expect::Done;
    }

    // Whether the handler stopped the reading (rather than the text breaking the grammar).
    bool stopped() const { return m_stopped; }
    // Containers open at the moment.
    std::size_t depth() const { return m_depth; }

private:
    enum class Expect : std::uint8_t {
        Value,
        ValueOrClose,
        KeyOrClose,
        Key,
        Colon,
        After,
        String,
        Number,
        Literal,
        Done,
        Error
    };
    // Number states: at its first byte, after "-", after a leading "0", in the integer
    // digits, after ".", in the fraction, after "e", after the exponent's sign, in the exponent.
    enum class Num : std::uint8_t { Start, Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::size_t at(const char *base, const char *q) const { return m_offset + std::size_t(q - base); }
    void fail() { m_expect = Expect::Error; }
    void stop()
    {
        m_stopped = true;
        m_expect = Expect::Error;
    }

    void push(bool object)
    {
        const std::size_t word = m_depth / 64, bit = m_depth % 64;
        if (m_kinds.size() <= word)
            m_kinds.push_back(0);
        if (object)
            m_kinds[word] |= std::uint64_t(1) << bit;
        else
            m_kinds[word] &= ~(std::uint64_t(1) << bit);
        ++m_depth;
        m_expect = object ? Expect::KeyOrClose : Expect::ValueOrClose;
    }
    bool topIsObject() const
    {
        const std::size_t level = m_depth - 1;
        return (m_kinds[level / 64] >> (level % 64)) & 1;
    }
    void valueEnded() { m_expect = m_depth == 0 ? Expect::Done : Expect::After; }

    template <class Handler>
    void open(Handler &h, bool object, std::size_t where)
    {
        push(object);
        if (!h.openContainer(object, where))
            stop();
    }

    template <class Handler>
    void close(Handler &h, std::size_t end)
    {
        const bool object = topIsObject();
        --m_depth;
        if (m_kinds.size() > m_depth / 64 + 1)
            m_kinds.pop_back();
        valueEnded();
        if (!h.closeContainer(object, end))
            stop();
    }

    template <class Handler>
    void startString(Handler &h, bool isKey, std::size_t where)
    {
        m_isKey = isKey;
        m_escape = 0;
        m_expect = Expect::String;
        m_wantText = h.beginString(isKey, where);
    }

    template <class Handler>
    void keepCodePoint(Handler &h, unsigned cp)
    {
        char out[4];
        std::size_t n = 0;
        if (cp < 0x80) {
            out[n++] = char(cp);
        } else if (cp < 0x800) {
            out[n++] = char(0xC0 | (cp >> 6));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[n++] = char(0xE0 | (cp >> 12));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else {
            out[n++] = char(0xF0 | (cp >> 18));
            out[n++] = char(0x80 | ((cp >> 12) & 0x3F));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        }
        h.text(out, n);
    }

    template <class Handler>
    void run(Handler &h, const char *base, const char *p, const char *end);
    template <class Handler>
    void runString(Handler &h, const char *base, const char *&p, const char *end);
    template <class Handler>
    void runNumber(Handler &h, const char *base, const char *&p, const char *end);
    // Moves over the number's bytes; true when it ended just before `p` (which is not taken).
    bool stepNumber(const char *&p, const char *end);

    Expect m_expect = Expect::Value;
    bool m_stopped = false;
    std::size_t m_offset = 0; // bytes fed before the current piece
    std::size_t m_depth = 0;
    std::vector<std::uint64_t> m_kinds; // per open container, bit set for an object

    // The token being read.
    std::size_t m_tokenBegin = 0;
    bool m_isKey = false;
    bool m_wantText = false;
    // 0 none, 1 after "\", 2-5 hex digits of \u, 6 "\" and 7 "u" of a low surrogate, 8-11 its digits
    std::uint8_t m_escape = 0;
    Num m_num = Num::Start;
    Literal m_literal = Literal::Null;
    std::uint8_t m_wordAt = 0;
    unsigned m_hex = 0, m_high = 0;
};

template <class Handler>
void Grammar::runString(Handler &h, const char *base, const char *&p, const char *const end)
{
    while (p < end && m_expect == Expect::String) {
        if (m_escape == 0) {
            // The run is scanned with a local pointer: `p` is the caller's, and a store
            // through it at every byte would keep the loop from running in registers.
            const char *run = p;
            const char *q = p;
            while (q < end && !grammar::stringStops.stop[static_cast<unsigned char>(*q)])
                ++q;
            p = q;
            if (m_wantText && p > run)
                h.text(run, std::size_t(p - run));
            if (p >= end)
                return;
            const char c = *p++;
            if (c == '"') {
                m_expect = Expect::Colon; // a key's; a value's is set below
                if (!m_isKey)
                    valueEnded();
                if (!h.endString(m_isKey, at(base, p)))
                    return stop();
            } else if (c == '\\') {
                m_escape = 1;
            } else {
                return fail(); // a raw control character
            }
            continue;
        }
        const char c = *p++;
        if (m_escape == 1) {
            char plain = 0;
            switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u':
                m_escape = 2;
                m_hex = 0;
                continue;
            default: return fail();
            }
            if (m_wantText)
                h.text(&plain, 1);
            m_escape = 0;
        } else if ((m_escape >= 2 && m_escape <= 5) || (m_escape >= 8 && m_escape <= 11)) {
            const int v = hexValue(c);
            if (v < 0)
                return fail();
            m_hex = (m_hex << 4) | unsigned(v);
            if (m_escape == 5) {
                // An unpaired surrogate escape is an error, as in strict parsers.
                if (m_hex >= 0xDC00 && m_hex <= 0xDFFF)
                    return fail();
                if (m_hex >= 0xD800 && m_hex <= 0xDBFF) {
                    m_high = m_hex;
                    m_escape = 6;
                } else {
                    if (m_wantText)
                        keepCodePoint(h, m_hex);
                    m_escape = 0;
                }
            } else if (m_escape == 11) {
                if (m_hex < 0xDC00 || m_hex > 0xDFFF)
                    return fail();
                if (m_wantText)
                    keepCodePoint(h, 0x10000 + ((m_high - 0xD800) << 10) + (m_hex - 0xDC00));
                m_escape = 0;
            } else {
                ++m_escape;
            }
        } else if (m_escape == 6) {
            if (c != '\\')
                return fail();
            m_escape = 7;
        } else { // 7
            if (c != 'u')
                return fail();
            m_escape = 8;
            m_hex = 0;
        }
    }
}

inline bool Grammar::stepNumber(const char *&p, const char *const end)
{
    while (p < end) {
        const char c = *p;
        const bool digit = isDigit(c);
        switch (m_num) {
        case Num::Start:
            m_num = c == '-' ? Num::Minus : c == '0' ? Num::Zero : Num::Int;
            ++p;
            continue;
        case Num::Minus:
            if (!digit)
                return fail(), false;
            m_num = c == '0' ? Num::Zero : Num::Int;
            ++p;
            continue;
        case Num::Dot:
            if (!digit)
                return fail(), false;
            m_num = Num::Frac;
            ++p;
            continue;
        case Num::E:
            if (c == '+' || c == '-') {
                m_num = Num::ESign;
                ++p;
                continue;
            }
            [[fallthrough]];
        case Num::ESign:
            if (!digit)
                return fail(), false;
            m_num = Num::Exp;
            ++p;
            continue;
        case Num::Int:
            while (p < end && isDigit(*p))
                ++p;
            if (p >= end)
                return false;
            [[fallthrough]];
        case Num::Zero:
            if (*p == '.') {
                m_num = Num::Dot;
                ++p;
                continue;
            }
            if (*p == 'e' || *p == 'E') {
                m_num = Num::E;
                ++p;
                continue;
            }
            return true;
        case Num::Frac:
            while (p < end && isDigit(*p))
                ++p;
            if (p >= end)
                return false;
            if (*p == 'e' || *p == 'E') {
                m_num = Num::E;
                ++p;
                continue;
            }
            return true;
        case Num::Exp:
            while (p < end && isDigit(*p))
                ++p;
            return p < end;
        }
    }
    return false;
}

template <class Handler>
void Grammar::runNumber(Handler &h, const char *base, const char *&p, const char *const end)
{
    const char *const start = p;
    const bool ended = stepNumber(p, end);
    if (m_expect == Expect::Error)
        return;
    if (m_wantText && p > start)
        h.text(start, std::size_t(p - start));
    if (ended) {
        valueEnded();
        if (!h.endNumber(at(base, p)))
            stop();
    }
}

template <class Handler>
void Grammar::run(Handler &h, const char *base, const char *p, const char *const end)
{
    while (p < end) {
        switch (m_expect) {
        case Expect::Error: return;
        case Expect::String: runString(h, base, p, end); continue;
        case Expect::Number: runNumber(h, base, p, end); continue;
        case Expect::Literal: {
            static constexpr std::string_view words[] = {"null", "true", "false"};
            const std::string_view word = words[int(m_literal)];
            if (*p != word[m_wordAt])
                return fail();
            ++p;
            if (++m_wordAt == word.size()) {
                valueEnded();
                if (!h.literal(m_literal, m_tokenBegin, at(base, p)))
                    return stop();
            }
            continue;
        }
        default: break;
        }
        while (p < end && isBlank(*p))
            ++p;
        if (p >= end)
            return;
        const char c = *p;
        switch (m_expect) {
        case Expect::Done: return fail();
        case Expect::Colon:
            if (c != ':')
                return fail();
            ++p;
            m_expect = Expect::Value;
            continue;
        case Expect::KeyOrClose:
            if (c == '}') {
                ++p;
                close(h, at(base, p));
                continue;
            }
            [[fallthrough]];
        case Expect::Key:
            if (c != '"')
                return fail();
            startString(h, true, at(base, p));
            ++p;
            continue;
        case Expect::After:
            if (c == ',') {
                ++p;
                m_expect = topIsObject() ? Expect::Key : Expect::Value;
            } else if (c == (topIsObject() ? '}' : ']')) {
                ++p;
                close(h, at(base, p));
            } else {
                return fail();
            }
            continue;
        case Expect::ValueOrClose:
            if (c == ']') {
                ++p;
                close(h, at(base, p));
                continue;
            }
            [[fallthrough]];
        default: // a value
            if (c == '{' || c == '[') {
                open(h, c == '{', at(base, p));
                ++p;
            } else if (c == '"') {
                startString(h, false, at(base, p));
                ++p;
            } else if (c == '-' || isDigit(c)) {
                m_num = Num::Start;
                m_expect = Expect::Number;
                m_wantText = h.beginNumber(at(base, p));
            } else if (c == 't' || c == 'f' || c == 'n') {
                m_tokenBegin = at(base, p);
                m_literal = c == 't' ? Literal::True : c == 'f' ? Literal::False : Literal::Null;
                m_wordAt = 1;
                m_expect = Expect::Literal;
                ++p;
            } else {
                return fail();
            }
        }
    }
}

} // namespace StrictJson
