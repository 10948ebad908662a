/*
 * Strict JSON parsing in two forms. Document::parse builds a flat tree: nodes are numbered in
 * pre-order, each container's children form one contiguous run in elements or members, and object
 * members are sorted by key with later duplicates winning, so Value::member can binary-search.
 * LineScanner instead checks text fed in any number of pieces without building a tree. It keeps
 * just enough state to report byte ranges for a root "timestamp" string and for an object reached
 * through "rate_limits" keys, within limits on depth, key length and held memory. The other
 * helpers decode one string token, print a Value back compactly, and parse plain numeric text in
 * the C locale.
 */
#include "platform/StrictJson.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <memory>

namespace StrictJson {

namespace {

// Bytes that end the fast run inside a string: quote, backslash, control characters.
struct StringStops
{
    // Built at compile time as a 256-entry lookup indexed by the unsigned byte value. It is true
    // for bytes 0x00 to 0x1F, the quote and the backslash.
    bool stop[256] = {};
    constexpr StringStops()
    {
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        stop[int('"')] = true;
        stop[int('\\')] = true;
    }
};
constexpr StringStops stringStops;

inline void skipBlanks(const char *&p, const char *end)
{
    // Only the four JSON whitespace bytes count; a form feed or vertical tab is not skipped and so
    // fails the parse.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs four hex digits in place, and p does not move on failure. Example: "00e9" gives 0xE9.
bool readHex4(const char *&p, const char *end, unsigned &out)
{
    if (end - p < 4)
        return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(p[i]);
        if (h < 0)
            return false;
        v = (v << 4) | unsigned(h);
    }
    p += 4;
    out = v;
    return true;
}

// Writes cp as one to four UTF-8 bytes. Example: 0xE9 is below 0x800, giving 0xC0|(0xE9>>6) = 0xC3
// and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// `p` is at the opening quote; on success it is just past the closing one.
// An unpaired surrogate escape is an error, as in strict parsers.
bool scanString(const char *&p, const char *end, bool &escaped, std::string *out)
{
    ++p;
    escaped = false;
    // run marks the start of unescaped bytes. They are appended in one call when a quote or an
    // escape ends them, instead of byte by byte.
    const char *run = p;
    for (;;) {
        while (p < end && !stringStops.stop[static_cast<unsigned char>(*p)])
            ++p;
        if (p >= end)
            return false;
        const char c = *p;
        if (c == '"') {
            if (out)
                out->append(run, p);
            ++p;
            return true;
        }
        if (c != '\\')
            return false; // a raw control character
        // escaped tells callers the decoded text differs from the raw bytes between the quotes.
        escaped = true;
        if (out)
            out->append(run, p);
        ++p;
        if (p >= end)
            return false;
        const char e = *p++;
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            unsigned cp = 0;
            if (!readHex4(p, end, cp))
                return false;
            // A low surrogate without a high one before it is rejected.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned low = 0;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                    return false;
                p += 2;
                if (!readHex4(p, end, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out)
                appendUtf8(*out, cp);
            run = p;
            // continue skips the single-byte append below, since the code point was already
            // written.
            continue;
        }
        default:
            return false;
        }
        if (out)
            out->push_back(plain);
        run = p;
    }
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Advances over the JSON number grammar only. A leading zero ends the integer part, so in "01"
// only "0" is taken and the "1" is left for the caller to reject.
bool scanNumber(const char *&p, const char *end)
{
    if (p < end && *p == '-')
        ++p;
    if (p >= end)
        return false;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && isDigit(*p))
            ++p;
    } else {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    return true;
}

// Compares the bytes in place, and p moves only on a full match, so the caller can try "true" and
// then "false" from the same spot.
bool scanLiteral(const char *&p, const char *end, std::string_view word)
{
    if (std::size_t(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
}

// Created once. With it, strtod_l reads '.' as the decimal point whatever locale the process has
// set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

double toReal(std::string_view literal)
{
    const std::string text(literal); // strtod needs a terminator
    return strtod_l(text.c_str(), nullptr, cLocale());
}

void fillNumber(Node &node, std::string_view literal)
{
    node.kind = Kind::Number;
    node.text.assign(literal);
    // Text without '.', 'e' or 'E' is tried as a 64-bit integer first. One that does not fit, such
    // as 9223372036854775808, falls through to the double path.
    const bool plainInteger = literal.find_first_of(".eE") == std::string_view::npos;
    if (plainInteger) {
        qint64 v = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (r.ec == std::errc() && r.ptr == literal.data() + literal.size()) {
            node.isInteger = true;
            node.integer = v;
            node.real = double(v);
            return;
        }
    }
    node.real = toReal(literal);
    // A literal like 1e400 overflows to infinity and is kept with finite set to false, while text
    // still holds the written digits.
    node.finite = std::isfinite(node.real);
}

} // namespace

// ---------------------------------------------------------------- Value

const Node &Value::node() const
{
    return m_document->nodes[m_index];
}

// For an array, i picks the i-th element. For anything else it picks the i-th member's value in
// sorted key order, not source order.
Value Value::at(std::size_t i) const
{
    const Node &n = node();
    if (n.kind == Kind::Array)
        return Value(m_document, m_document->elements[n.first + i]);
    return Value(m_document, m_document->members[n.first + i].value);
}

const std::string &Value::keyAt(std::size_t i) const
{
    return m_document->members[node().first + i].key;
}

std::optional<Value> Value::member(std::string_view key) const
{
    const Node &n = node();
    if (n.kind != Kind::Object)
        return std::nullopt;
    const auto begin = m_document->members.begin() + n.first;
    const auto end = begin + n.count;
    // Each object's members are sorted by key when it closes, so a binary search finds the key.
    // Since duplicates were removed, at most one match exists.
    const auto it = std::lower_bound(begin, end, key, [](const Member &m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it == end || it->key != key)
        return std::nullopt;
    return Value(m_document, it->value);
}

// ---------------------------------------------------------------- Document

std::optional<Document> Document::parse(std::string_view text)
{
    // Parses without recursion: frames holds the open containers, and children wait on the shared
    // pending stacks until their container closes. A syntax error, an empty text or bytes after
    // the root give nullopt.
    Document doc;
    const char *p = text.data();
    const char *const end = p + text.size();

    struct Frame
    {
        bool object;
        std::uint32_t node;
        // Where this container's children begin on its pending stack; every entry above that index
        // belongs to it.
        std::size_t pendingStart;
        // The key last read in an object, moved into its member when the value arrives.
        std::string key;
    };
    std::vector<Frame> frames;
    std::vector<std::uint32_t> pendingElements;
    std::vector<Member> pendingMembers;
    bool haveRoot = false;

    // Nodes are numbered in the order their values start, so a container's index is below those of
    // its children.
    auto newNode = [&doc](Kind kind) {
        doc.nodes.emplace_back();
        doc.nodes.back().kind = kind;
        return std::uint32_t(doc.nodes.size() - 1);
    };
    // Hands a finished value to its owner. With no container open it becomes the root; otherwise
    // it goes to the open object under its pending key, or to the open array.
    auto attach = [&](std::uint32_t index) {
        if (frames.empty()) {
            doc.m_root = index;
            haveRoot = true;
        } else if (frames.back().object) {
            pendingMembers.push_back(Member{std::move(frames.back().key), index});
            frames.back().key.clear();
        } else {
            pendingElements.push_back(index);
        }
    };
    auto close = [&]() {
        Frame frame = std::move(frames.back());
        frames.pop_back();
        Node &n = doc.nodes[frame.node];
        if (frame.object) {
            auto first = pendingMembers.begin() + std::ptrdiff_t(frame.pendingStart);
            // stable_sort keeps equal keys in source order, so the loop below can keep the last of
            // each run. Example: {"a":1,"a":2} sorts to a:1, a:2; the first is skipped and a maps
            // to 2.
            std::stable_sort(first, pendingMembers.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
            n.first = std::uint32_t(doc.members.size());
            for (auto it = first; it != pendingMembers.end(); ++it) {
                auto next = it + 1;
                if (next != pendingMembers.end() && next->key == it->key)
                    continue; // a later duplicate replaces this one
                doc.members.push_back(std::move(*it));
            }
            n.count = std::uint32_t(doc.members.size() - n.first);
            // Trimming the pending stacks to the frame's start leaves them as they were when the
            // container opened, ready for its parent's next child.
            pendingMembers.resize(frame.pendingStart);
        } else {
            n.first = std::uint32_t(doc.elements.size());
            n.count = std::uint32_t(pendingElements.size() - frame.pendingStart);
            // Nested containers copy their runs when they close, before their parent does, so each
            // container's children end up contiguous.
            doc.elements.insert(doc.elements.end(), pendingElements.begin() + std::ptrdiff_t(frame.pendingStart), pendingElements.end());
            pendingElements.resize(frame.pendingStart);
        }
        attach(frame.node);
    };

    enum class Want { Value, Key, AfterValue };
    Want want = Want::Value;
    for (;;) {
        skipBlanks(p, end);
        if (want == Want::Value) {
            if (p >= end)
                return std::nullopt;
            const char c = *p;
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                const std::uint32_t index = newNode(object ? Kind::Object : Kind::Array);
                frames.push_back(Frame{object, index, object ? pendingMembers.size() : pendingElements.size(), {}});
                ++p;
                skipBlanks(p, end);
                // An empty container closes at once, since the Key and Value states do not accept
                // a closing bracket.
                if (p < end && *p == (object ? '}' : ']')) {
                    ++p;
                    close();
                    want = Want::AfterValue;
                } else {
                    want = object ? Want::Key : Want::Value;
                }
                continue;
            }
            if (c == '"') {
                const std::uint32_t index = newNode(Kind::String);
                bool escaped = false;
                std::string decoded;
                if (!scanString(p, end, escaped, &decoded))
                    return std::nullopt;
                doc.nodes[index].text = std::move(decoded);
                attach(index);
            } else if (c == '-' || isDigit(c)) {
                const char *start = p;
                if (!scanNumber(p, end))
                    return std::nullopt;
                const std::uint32_t index = newNode(Kind::Number);
                fillNumber(doc.nodes[index], std::string_view(start, std::size_t(p - start)));
                attach(index);
            } else if (scanLiteral(p, end, "true") || scanLiteral(p, end, "false")) {
                const std::uint32_t index = newNode(Kind::Boolean);
                // Both literals end in 'e', but only "true" has 'u' before it; "false" has 's'.
                doc.nodes[index].boolean = (p[-1] == 'e' && p[-2] == 'u');
                attach(index);
            } else if (scanLiteral(p, end, "null")) {
                attach(newNode(Kind::Null));
            } else {
                return std::nullopt;
            }
            want = Want::AfterValue;
        } else if (want == Want::Key) {
            if (p >= end || *p != '"')
                return std::nullopt;
            bool escaped = false;
            std::string key;
            if (!scanString(p, end, escaped, &key))
                return std::nullopt;
            skipBlanks(p, end);
            if (p >= end || *p != ':')
                return std::nullopt;
            ++p;
            frames.back().key = std::move(key);
            want = Want::Value;
        } else {
            // With no open container the root is finished, and after the blanks p must be at the
            // end.
            if (frames.empty()) {
                if (p != end || !haveRoot)
                    return std::nullopt;
                return doc;
            }
            if (p >= end)
                return std::nullopt;
            const bool object = frames.back().object;
            if (*p == ',') {
                ++p;
                want = object ? Want::Key : Want::Value;
            } else if (*p == (object ? '}' : ']')) {
                ++p;
                close();
            } else {
                return std::nullopt;
            }
        }
    }
}

// ---------------------------------------------------------------- line scan

namespace {

// Byte range of a rate-limit object found below some member.
struct Candidate
{
    std::size_t begin = 0;
    std::size_t end = 0;
    bool direct = false; // the object is this object's own "rate_limits" member
};

// A container within the tracked depth.
struct ScanFrame
{
    bool object = false;
    std::string key; // the current member's key, decoded (objects)
    bool keyLong = false; // longer than the key cap: only its first bytes are in `key`
    std::size_t valueBegin = 0; // where this container starts
    std::unique_ptr<std::map<std::string, Candidate>> members; // objects: members that lead to a rate-limit object
    std::optional<std::pair<std::size_t, std::size_t>> found; // arrays: the first element that does
};

enum class Expect : std::uint8_t { Value, ValueOrClose, KeyOrClose, Key, Colon, After, String, Number, Literal, Done, Error };
enum class Capture : std::uint8_t { None, Key, Timestamp };
// Number states: after "-", after a leading "0", in the integer digits, after ".",
// in the fraction, after "e", after the exponent's sign, in the exponent.
enum class Num : std::uint8_t { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

constexpr std::size_t memberCost = 96; // what a held member costs beside its key
constexpr std::size_t timestampCap = 64; // longer (once fraction digits are folded) is no date

} // namespace

// Everything the scanner keeps between pieces, so a token or escape cut at a piece boundary
// resumes where it stopped. Result offsets are byte positions in the whole fed text: offset plus
// the position within the current piece.
struct LineScanner::State
{
    Limits limits;
    bool syntaxOnly = false; // only whether the text is JSON: nothing is looked for
    Expect expect = Expect::Value;
    std::size_t offset = 0; // bytes fed before the current piece
    std::vector<ScanFrame> frames; // the tracked containers
    // Levels beyond trackedDepth keep only one bit each in kinds, set for an object, so deep
    // nesting costs a bit per level rather than a frame.
    std::size_t untracked = 0; // open containers below them
    std::vector<std::uint64_t> kinds; // per untracked level, bit set for an object
    std::size_t untrackedBegin = 0; // where the outermost untracked container starts
    bool haveRoot = false;
    bool rootIsObject = false;
    bool gaveUp = false;
    // Bytes of pending keys and held members across all tracked frames, checked against
    // limits.heldBudget.
    std::size_t held = 0;
    LineScan result;
    std::optional<std::string> pendingTimestamp; // the top-level string value being read, when its key is "timestamp"

    // The token being read.
    std::size_t tokenBegin = 0;
    bool stringIsKey = false;
    Capture capture = Capture::None;
    std::string text;
    bool textLong = false;
    int fraction = -1; // timestamps: fraction digits kept so far, -1 outside the fraction
    int escape = 0; // 0 none, 1 after "\", 2-5 hex digits of \u, 6 "\" and 7 "u" of a low surrogate, 8-11 its digits
    unsigned hex = 0, high = 0;
    Num num = Num::Minus;
    const char *word = nullptr;
    std::size_t wordAt = 0;

    // All open containers, tracked and untracked, compared with limits.maxDepth.
    std::size_t depth() const { return frames.size() + untracked; }

    void fail() { expect = Expect::Error; }

    // fail marks the text as not JSON, while giveUp marks it as over a limit. Callers tell the two
    // apart through gaveUp().
    void giveUp()
    {
        gaveUp = true;
        expect = Expect::Error;
    }

    void keep(const char *s, std::size_t n)
    {
        // A key beyond limits.keyCap keeps only its first keyCap bytes and sets textLong, so later
        // bytes are dropped.
        if (capture == Capture::Key) {
            if (textLong)
                return;
            if (text.size() + n > limits.keyCap) {
                text.append(s, limits.keyCap - text.size());
                textLong = true;
                return;
            }
            text.append(s, n);
            return;
        }
        // A timestamp: digits of the fraction after its fourth change nothing of the date it spells.
        for (std::size_t i = 0; i < n && !textLong; ++i) {
            const char c = s[i];
            if (fraction >= 0) {
                if (c >= '0' && c <= '9') {
                    if (fraction >= 4)
                        continue;
                    ++fraction;
                } else {
                    fraction = -1;
                }
            }
            // Past timestampCap the text is marked long and stops growing; stringDone then records
            // an empty text for it.
            if (text.size() >= timestampCap) {
                textLong = true;
                return;
            }
            text.push_back(c);
            // A date-time shaped like YYYY-MM-DDTHH:MM:SS fills 19 characters, so a '.' as the
            // 20th starts the fraction count, and a non-digit after it ends the count. Example:
            // ".1234567Z" is kept as ".1234Z".
            if (text.size() == 20 && text[19] == '.')
                fraction = 0;
        }
    }

    // Escaped code points are kept as UTF-8 through keep, so the caps count encoded bytes.
    void keepCodePoint(unsigned cp)
    {
        std::string out;
        appendUtf8(out, cp);
        keep(out.data(), out.size());
    }

    // A value [begin, end) just ended; `inner` is the rate-limit object it leads to.
    void valueDone(std::size_t begin, std::size_t end, bool wasObject, bool wasString,
                   const std::optional<std::pair<std::size_t, std::size_t>> &inner)
    {
        // The root ended: whatever rate-limit range it led to becomes the result, and any later
        // non-blank byte fails.
        if (frames.empty() && untracked == 0) {
            haveRoot = true;
            rootIsObject = wasObject;
            result.rateLimits = inner;
            expect = Expect::Done;
            return;
        }
        expect = Expect::After;
        // Untracked levels and syntax-only scans record nothing.
        if (untracked > 0 || syntaxOnly)
            return;
        ScanFrame &f = frames.back();
        if (!f.object) {
            // An array keeps the first element that leads to a rate-limit object and ignores later
            // ones.
            if (!f.found && inner)
                f.found = inner;
            return;
        }
        // Only a member of the root object named "timestamp" is read. A later duplicate that is
        // not a string clears the earlier result.
        if (frames.size() == 1 && !f.keyLong && f.key == "timestamp") {
            if (wasString && pendingTimestamp) {
                result.timestamp = std::make_pair(begin, end);
                result.timestampText = std::move(*pendingTimestamp);
            } else {
                result.timestamp.reset();
                result.timestampText.reset();
            }
            pendingTimestamp.reset();
        }
        const bool isDirect = wasObject && !f.keyLong && f.key == "rate_limits";
        // With nothing to hold or replace, no map is allocated.
        if (!inner && !isDirect && !f.members)
            return;
        if (f.keyLong) {
            // Equal to no held key; where it leads somewhere, its order among the
            // keys cannot be told from what is held.
            if (inner)
                giveUp();
            return;
        }
        if (!f.members)
            f.members = std::make_unique<std::map<std::string, Candidate>>();
        // Its cost comes off held before the new member's cost is added.
        if (f.members->erase(f.key)) // a later duplicate replaces the earlier member
            held -= f.key.size() + memberCost;
        if (isDirect || inner) {
            held += f.key.size() + memberCost;
            if (held > limits.heldBudget) {
                giveUp();
                return;
            }
            // A direct member records the object itself; any other member records the inner range
            // its value led to.
            if (isDirect)
                (*f.members)[f.key] = Candidate{begin, end, true};
            else
                (*f.members)[f.key] = Candidate{inner->first, inner->second, false};
        }
    }

    void open(bool object, std::size_t at)
    {
        // Nesting at limits.maxDepth gives up rather than failing, in syntax-only scans too.
        if (depth() >= limits.maxDepth) {
            giveUp();
            return;
        }
        // The first trackedDepth levels get frames. Once a level is untracked every deeper one is
        // too, and untrackedBegin remembers where the outermost of them began.
        if (untracked == 0 && frames.size() < trackedDepth) {
            frames.emplace_back();
            frames.back().object = object;
            frames.back().valueBegin = at;
        } else {
            if (untracked == 0)
                untrackedBegin = at;
            // Level n's kind is bit n % 64 of word n / 64, and a new word is added only when the
            // level reaches it.
            const std::size_t word = untracked / 64, bit = untracked % 64;
            if (kinds.size() <= word)
                kinds.push_back(0);
            if (object)
                kinds[word] |= std::uint64_t(1) << bit;
            else
                kinds[word] &= ~(std::uint64_t(1) << bit);
            ++untracked;
        }
        expect = object ? Expect::KeyOrClose : Expect::ValueOrClose;
    }

    bool topIsObject() const
    {
        if (untracked > 0) {
            const std::size_t level = untracked - 1;
            return (kinds[level / 64] >> (level % 64)) & 1;
        }
        return frames.back().object;
    }

    void close(std::size_t end)
    {
        if (untracked > 0) {
            const bool object = topIsObject();
            --untracked;
            if (kinds.size() > untracked / 64 + 1)
                kinds.pop_back();
            // Only the outermost untracked container's start is known, so inner closes pass 0 as
            // begin. Untracked values never lead to a rate-limit object.
            valueDone(untracked == 0 ? untrackedBegin : 0, end, object, false, std::nullopt);
            return;
        }
        ScanFrame f = std::move(frames.back());
        frames.pop_back();
        // The closed frame's pending key stops counting toward held, as do its held members below.
        held -= f.key.size();
        std::optional<std::pair<std::size_t, std::size_t>> inner;
        if (f.object) {
            if (f.members && !f.members->empty()) {
                const auto direct = f.members->find("rate_limits");
                // A direct "rate_limits" member wins. Otherwise the member with the smallest key,
                // the map's first, supplies the range.
                const Candidate &c = (direct != f.members->end() && direct->second.direct) ? direct->second : f.members->begin()->second;
                inner = std::make_pair(c.begin, c.end);
                for (const auto &m : *f.members)
                    held -= m.first.size() + memberCost;
            }
        } else {
            inner = f.found;
        }
        valueDone(f.valueBegin, end, f.object, false, inner);
    }

    void startString(std::size_t at, bool isKey)
    {
        tokenBegin = at;
        stringIsKey = isKey;
        escape = 0;
        textLong = false;
        fraction = -1;
        text.clear();
        capture = Capture::None;
        // Only strings directly in a tracked object are captured: keys, and the value of a root
        // member named "timestamp".
        if (!syntaxOnly && untracked == 0 && !frames.empty() && frames.back().object) {
            if (isKey)
                capture = Capture::Key;
            else if (frames.size() == 1 && !frames.back().keyLong && frames.back().key == "timestamp")
                capture = Capture::Timestamp;
        }
        expect = Expect::String;
    }

    void stringDone(std::size_t end)
    {
        if (stringIsKey) {
            expect = Expect::Colon;
            if (untracked > 0 || syntaxOnly)
                return;
            ScanFrame &f = frames.back();
            // Swaps the old key's length for the new one's in held.
            held = held - f.key.size() + text.size();
            f.key.assign(text);
            f.keyLong = textLong;
            if (held > limits.heldBudget)
                giveUp();
            return;
        }
        if (capture == Capture::Timestamp)
            pendingTimestamp = textLong ? std::optional<std::string>(std::string()) : std::optional<std::string>(text);
        valueDone(tokenBegin, end, false, true, std::nullopt);
    }

    void run(const char *base, const char *p, const char *end);
    void runString(const char *base, const char *&p, const char *end);
    void runNumber(const char *base, const char *&p, const char *end);
};

void LineScanner::State::runString(const char *base, const char *&p, const char *const end)
{
    // Converts a pointer in this piece to a position in the whole fed text.
    auto at = [&](const char *q) { return offset + std::size_t(q - base); };
    while (p < end && expect == Expect::String) {
        // The do/while(false) lets continue inside the switch leave this block and return to the
        // outer loop, skipping the steps after the switch.
        do {
            if (escape == 0) {
                const char *run = p;
                while (p < end && !stringStops.stop[static_cast<unsigned char>(*p)])
                    ++p;
                if (capture != Capture::None && p > run)
                    keep(run, std::size_t(p - run));
                // A piece that ends inside a string returns with escape and the kept text intact,
                // and the next feed resumes here.
                if (p >= end)
                    return;
                const char c = *p++;
                if (c == '"') {
                    stringDone(at(p));
                } else if (c == '\\') {
                    escape = 1;
                } else {
                    return fail(); // a raw control character
                }
                break;
            }
            const char c = *p++;
            if (escape == 1) {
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
                    escape = 2;
                    hex = 0;
                    continue;
                default:
                    return fail();
                }
                if (capture != Capture::None)
                    keep(&plain, 1);
                escape = 0;
            } else if ((escape >= 2 && escape <= 5) || (escape >= 8 && escape <= 11)) {
                const int h = hexValue(c);
                if (h < 0)
                    return fail();
                hex = (hex << 4) | unsigned(h);
                if (escape == 5) {
                    if (hex >= 0xDC00 && hex <= 0xDFFF)
                        return fail();
                    if (hex >= 0xD800 && hex <= 0xDBFF) {
                        high = hex;
                        escape = 6;
                    } else {
                        if (capture != Capture::None)
                            keepCodePoint(hex);
                        escape = 0;
                    }
                } else if (escape == 11) {
                    if (hex < 0xDC00 || hex > 0xDFFF)
                        return fail();
                    if (capture != Capture::None)
                        keepCodePoint(0x10000 + ((high - 0xD800) << 10) + (hex - 0xDC00));
                    escape = 0;
                } else {
                    ++escape;
                }
            } else if (escape == 6) {
                if (c != '\\')
                    return fail();
                escape = 7;
            } else { // 7
                if (c != 'u')
                    return fail();
                escape = 8;
                hex = 0;
            }
        } while (false);
    }
}

// Runs the grammar of scanNumber as a state machine, since a number may be split between pieces. A
// run of digits at the piece end returns in its state to continue with the next piece.
void LineScanner::State::runNumber(const char *base, const char *&p, const char *const end)
{
    auto at = [&](const char *q) { return offset + std::size_t(q - base); };
    while (p < end && expect == Expect::Number) {
        do {
            const char c = *p;
            const bool digit = isDigit(c);
            switch (num) {
            case Num::Minus:
                if (!digit)
                    return fail();
                num = c == '0' ? Num::Zero : Num::Int;
                ++p;
                continue;
            case Num::Dot:
                if (!digit)
                    return fail();
                num = Num::Frac;
                ++p;
                continue;
            case Num::E:
                if (c == '+' || c == '-') {
                    num = Num::ESign;
                    ++p;
                    continue;
                }
                [[fallthrough]];
            case Num::ESign:
                if (!digit)
                    return fail();
                num = Num::Exp;
                ++p;
                continue;
            case Num::Int:
                while (p < end && isDigit(*p))
                    ++p;
                if (p >= end)
                    return;
                [[fallthrough]];
            case Num::Zero:
                if (*p == '.') {
                    num = Num::Dot;
                    ++p;
                    continue;
                }
                if (*p == 'e' || *p == 'E') {
                    num = Num::E;
                    ++p;
                    continue;
                }
                break;
            case Num::Frac:
                while (p < end && isDigit(*p))
                    ++p;
                if (p >= end)
                    return;
                if (*p == 'e' || *p == 'E') {
                    num = Num::E;
                    ++p;
                    continue;
                }
                break;
            case Num::Exp:
                while (p < end && isDigit(*p))
                    ++p;
                if (p >= end)
                    return;
                break;
            }
            // Reached on the first byte that cannot extend the number. That byte is left for the
            // After state to judge, so "01" fails there.
            valueDone(tokenBegin, at(p), false, false, std::nullopt); // `p` is not taken
        } while (false);
    }
}

void LineScanner::State::run(const char *base, const char *p, const char *const end)
{
    auto at = [&](const char *q) { return offset + std::size_t(q - base); };
    while (p < end) {
        switch (expect) {
        case Expect::Error:
            return;
        case Expect::Done:
        case Expect::Value:
        case Expect::ValueOrClose:
        case Expect::KeyOrClose:
        case Expect::Key:
        case Expect::Colon:
        case Expect::After: {
            skipBlanks(p, end);
            if (p >= end)
                return;
            const char c = *p;
            switch (expect) {
            // Any non-blank byte after the root fails.
            case Expect::Done:
                fail();
                return;
            case Expect::Colon:
                if (c != ':')
                    return fail();
                ++p;
                expect = Expect::Value;
                break;
            case Expect::KeyOrClose:
                if (c == '}') {
                    ++p;
                    close(at(p));
                    break;
                }
                [[fallthrough]];
            case Expect::Key:
                if (c != '"')
                    return fail();
                startString(at(p), true);
                ++p;
                runString(base, p, end);
                break;
            case Expect::After:
                if (c == ',') {
                    ++p;
                    // topIsObject reads the innermost open container, tracked or not. It decides
                    // what follows a comma and which closing bracket matches.
                    expect = topIsObject() ? Expect::Key : Expect::Value;
                } else if (c == (topIsObject() ? '}' : ']')) {
                    ++p;
                    close(at(p));
                } else {
                    return fail();
                }
                break;
            case Expect::ValueOrClose:
                if (c == ']') {
                    ++p;
                    close(at(p));
                    break;
                }
                [[fallthrough]];
            default: // a value
                if (c == '{' || c == '[') {
                    open(c == '{', at(p));
                    ++p;
                } else if (c == '"') {
                    startString(at(p), false);
                    ++p;
                    runString(base, p, end);
                } else if (c == '-' || isDigit(c)) {
                    tokenBegin = at(p);
                    num = c == '-' ? Num::Minus : c == '0' ? Num::Zero : Num::Int;
                    expect = Expect::Number;
                    ++p;
                    runNumber(base, p, end);
                } else if (c == 't' || c == 'f' || c == 'n') {
                    tokenBegin = at(p);
                    // Literals are matched byte by byte against the remaining letters, which may
                    // arrive in later pieces; the first letter is already checked.
                    word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    wordAt = 1;
                    expect = Expect::Literal;
                    ++p;
                } else {
                    return fail();
                }
            }
            break;
        }
        case Expect::String:
            runString(base, p, end);
            break;
        case Expect::Number:
            runNumber(base, p, end);
            break;
        case Expect::Literal:
            if (*p != word[wordAt])
                return fail();
            ++p;
            // The literal's terminating zero shows the whole word matched.
            if (word[++wordAt] == 0)
                valueDone(tokenBegin, at(p), false, false, std::nullopt);
            break;
        }
    }
}

LineScanner::LineScanner()
    : LineScanner(Limits{})
{
}

LineScanner::LineScanner(Limits limits)
    : m(std::make_unique<State>())
{
    m->limits = limits;
}

LineScanner::~LineScanner() = default;
LineScanner::LineScanner(LineScanner &&) noexcept = default;
LineScanner &LineScanner::operator=(LineScanner &&) noexcept = default;

// Restores a fresh state with the same limits while keeping the buffers of text and frames, so
// their allocations are reused for the next line.
void LineScanner::reset()
{
    const Limits limits = m->limits;
    State &s = *m;
    std::string text = std::move(s.text);
    std::vector<ScanFrame> frames = std::move(s.frames);
    frames.clear();
    s = State{};
    s.limits = limits;
    s.text = std::move(text);
    s.frames = std::move(frames);
}

bool LineScanner::feed(std::string_view piece)
{
    State &s = *m;
    if (s.expect != Expect::Error)
        s.run(piece.data(), piece.data(), piece.data() + piece.size());
    // offset grows even after an error, so positions stay absolute for any later call.
    s.offset += piece.size();
    return s.expect != Expect::Error;
}

bool LineScanner::gaveUp() const
{
    return m->gaveUp;
}

std::optional<LineScan> LineScanner::finish()
{
    State &s = *m;
    // A number at the very end has no following byte to end it, so it is closed here if its state
    // allows an end. A number stopped after '-', '.', 'e' or the exponent's sign fails.
    if (s.expect == Expect::Number) {
        // A number ends with the text where its form allows it.
        if (s.num == Num::Zero || s.num == Num::Int || s.num == Num::Frac || s.num == Num::Exp)
            s.valueDone(s.tokenBegin, s.offset, false, false, std::nullopt);
        else
            s.fail();
    }
    if (s.expect != Expect::Done || !s.haveRoot)
        return std::nullopt;
    LineScan result = std::move(s.result);
    result.isObject = s.rootIsObject;
    // Only an object root can carry results, so any found for another root are dropped.
    if (!s.rootIsObject) {
        result.rateLimits.reset();
        result.timestamp.reset();
        result.timestampText.reset();
    }
    return result;
}

std::optional<LineScan> scanLine(std::string_view line)
{
    LineScanner scanner;
    scanner.feed(line);
    return scanner.finish();
}

// ---------------------------------------------------------------- texts

bool isValid(std::string_view text)
{
    LineScanner scanner;
    // syntaxOnly skips capturing and the held budget, but the depth limit still applies, so
    // nesting beyond limits.maxDepth counts as not valid.
    scanner.m->syntaxOnly = true;
    scanner.feed(text);
    return scanner.finish().has_value();
}

std::optional<std::string> decodeStringToken(std::string_view token)
{
    const char *p = token.data();
    const char *end = p + token.size();
    if (p >= end || *p != '"')
        return std::nullopt;
    bool escaped = false;
    std::string out;
    // The token must be exactly one string, so bytes after the closing quote make it fail.
    if (!scanString(p, end, escaped, &out) || p != end)
        return std::nullopt;
    return out;
}

std::string numberText(const Node &n)
{
    // Integers print exactly, and a non-finite value keeps the digits it was written with.
    if (n.isInteger)
        return std::to_string(n.integer);
    if (!n.finite)
        return n.text;
    // Whole values below 1e21 print as plain digits, so 1e3 gives "1000", and a negative zero's
    // "-0" becomes "0". Other values use the shortest text that reads back to the same double.
    if (n.real == std::trunc(n.real) && std::fabs(n.real) < 1e21) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.0f", n.real);
        return std::string(buffer[0] == '-' && buffer[1] == '0' && buffer[2] == 0 ? "0" : buffer);
    }
    return QString::number(n.real, 'g', QLocale::FloatingPointShortest).toStdString();
}

namespace {

void appendQuoted(std::string &out, const std::string &text)
{
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
                out += buffer;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void appendScalar(std::string &out, const Node &n)
{
    switch (n.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Boolean: out += n.boolean ? "true" : "false"; break;
    case Kind::Number: out += numberText(n); break;
    case Kind::String: appendQuoted(out, n.text); break;
    default: break;
    }
}

} // namespace

// Walks the tree with an explicit stack instead of recursion. Objects come out in their stored key
// order, sorted and free of duplicates, with no blanks between tokens.
std::string compactText(Value value)
{
    std::string out;
    const Document *doc = value.document();
    struct Step
    {
        std::uint32_t node;
        std::uint32_t next;
    };
    std::vector<Step> stack;
    auto open = [&](std::uint32_t index) {
        const Node &n = doc->nodes[index];
        if (n.kind == Kind::Object || n.kind == Kind::Array) {
            out.push_back(n.kind == Kind::Object ? '{' : '[');
            stack.push_back(Step{index, 0});
        } else {
            appendScalar(out, n);
        }
    };
    open(value.index());
    while (!stack.empty()) {
        Step &top = stack.back();
        const Node &n = doc->nodes[top.node];
        // With all children written, the container is closed and its parent resumes.
        if (top.next >= n.count) {
            out.push_back(n.kind == Kind::Object ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (top.next > 0)
            out.push_back(',');
        const std::uint32_t i = top.next++;
        std::uint32_t child;
        if (n.kind == Kind::Object) {
            const Member &m = doc->members[n.first + i];
            appendQuoted(out, m.key);
            out.push_back(':');
            child = m.value;
        } else {
            child = doc->elements[n.first + i];
        }
        open(child); // may grow the stack: `top` is not used after this
    }
    return out;
}

// Accepts an optional sign, digits with an optional '.' (as in ".5" or "5."), and an exponent that
// must have digits. The whole text must match and the value must be finite, so "1e999" gives
// nullopt.
std::optional<double> parseReal(std::string_view t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(t[i])) {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    const double v = toReal(t);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Accepts an optional '+' or '-' followed only by digits. Empty text, a lone sign, other
// characters or a value outside qint64 give nullopt.
std::optional<qint64> parseInteger(std::string_view t)
{
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars rejects a leading '+'; a '-' is put back
    // before parsing.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i >= t.size())
        return std::nullopt;
    for (std::size_t j = i; j < t.size(); ++j)
        if (!isDigit(t[j]))
            return std::nullopt;
    // Parse with the sign so that the most negative value fits.
    std::string text = negative ? "-" : "";
    text.append(t.substr(i));
    qint64 v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

} // namespace StrictJson
