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

bool scanLiteral(const char *&p, const char *end, std::string_view word)
{
    if (std::size_t(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
}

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
    node.finite = std::isfinite(node.real);
}

} // namespace

// ---------------------------------------------------------------- Value

const Node &Value::node() const
{
    return m_document->nodes[m_index];
}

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
    const auto it = std::lower_bound(begin, end, key, [](const Member &m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it == end || it->key != key)
        return std::nullopt;
    return Value(m_document, it->value);
}

// ---------------------------------------------------------------- Document

std::optional<Document> Document::parse(std::string_view text)
{
    Document doc;
    const char *p = text.data();
    const char *const end = p + text.size();

    struct Frame
    {
        bool object;
        std::uint32_t node;
        std::size_t pendingStart;
        std::string key;
    };
    std::vector<Frame> frames;
    std::vector<std::uint32_t> pendingElements;
    std::vector<Member> pendingMembers;
    bool haveRoot = false;

    auto newNode = [&doc](Kind kind) {
        doc.nodes.emplace_back();
        doc.nodes.back().kind = kind;
        return std::uint32_t(doc.nodes.size() - 1);
    };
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
            std::stable_sort(first, pendingMembers.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
            n.first = std::uint32_t(doc.members.size());
            for (auto it = first; it != pendingMembers.end(); ++it) {
                auto next = it + 1;
                if (next != pendingMembers.end() && next->key == it->key)
                    continue; // a later duplicate replaces this one
                doc.members.push_back(std::move(*it));
            }
            n.count = std::uint32_t(doc.members.size() - n.first);
            pendingMembers.resize(frame.pendingStart);
        } else {
            n.first = std::uint32_t(doc.elements.size());
            n.count = std::uint32_t(pendingElements.size() - frame.pendingStart);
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

struct Candidate
{
    std::size_t begin = 0;
    std::size_t end = 0;
    bool direct = false; // the object is this object's own "rate_limits" member
};

struct ScanFrame
{
    bool object = false;
    bool untracked = false; // deeper than trackedDepth: only the syntax matters
    std::size_t keyBegin = 0, keyEnd = 0; // current member's key token, quotes included
    bool keyEscaped = false;
    std::size_t valueBegin = 0; // where this container starts
    std::unique_ptr<std::map<std::string, Candidate>> members; // objects: members that lead to a rate-limit object
    std::optional<std::pair<std::size_t, std::size_t>> found; // arrays: the first element that does
};

std::string keyText(std::string_view line, const ScanFrame &f)
{
    const std::string_view token = line.substr(f.keyBegin, f.keyEnd - f.keyBegin);
    if (!f.keyEscaped)
        return std::string(token.substr(1, token.size() - 2));
    return decodeStringToken(token).value_or(std::string());
}

} // namespace

std::optional<LineScan> scanLine(std::string_view line)
{
    const char *const base = line.data();
    const char *p = base;
    const char *const end = base + line.size();
    std::vector<ScanFrame> frames;
    LineScan result;
    bool haveRoot = false;
    bool rootIsObject = false;

    // A value [begin, p) just ended inside the top frame (or at the top level);
    // `container` tells whether it was an object, `inner` what it led to.
    auto valueDone = [&](std::size_t begin, bool wasObject, bool wasString,
                         const std::optional<std::pair<std::size_t, std::size_t>> &inner) {
        const std::size_t stop = std::size_t(p - base);
        if (frames.empty()) {
            haveRoot = true;
            rootIsObject = wasObject;
            result.rateLimits = inner;
            return;
        }
        ScanFrame &f = frames.back();
        if (f.untracked)
            return;
        if (!f.object) {
            if (!f.found && inner)
                f.found = inner;
            return;
        }
        const std::string_view rawKey = line.substr(f.keyBegin + 1, f.keyEnd - f.keyBegin - 2);
        const bool maybeRateLimits = f.keyEscaped || rawKey == "rate_limits";
        const bool maybeTimestamp = frames.size() == 1 && (f.keyEscaped || rawKey == "timestamp");
        const bool direct = wasObject && maybeRateLimits;
        if (!inner && !direct && !f.members && !maybeTimestamp)
            return;
        const std::string key = keyText(line, f);
        if (maybeTimestamp && key == "timestamp") {
            if (wasString)
                result.timestamp = std::make_pair(begin, stop);
            else
                result.timestamp.reset();
        }
        const bool isDirect = wasObject && key == "rate_limits";
        if (!inner && !isDirect && !f.members)
            return;
        if (!f.members)
            f.members = std::make_unique<std::map<std::string, Candidate>>();
        f.members->erase(key); // a later duplicate replaces the earlier member
        if (isDirect)
            (*f.members)[key] = Candidate{begin, stop, true};
        else if (inner)
            (*f.members)[key] = Candidate{inner->first, inner->second, false};
    };

    enum class Want { Value, Key, AfterValue };
    Want want = Want::Value;
    for (;;) {
        skipBlanks(p, end);
        if (want == Want::Value) {
            if (p >= end)
                return std::nullopt;
            const char c = *p;
            const std::size_t begin = std::size_t(p - base);
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                ScanFrame f;
                f.object = object;
                f.untracked = frames.size() >= trackedDepth || (!frames.empty() && frames.back().untracked);
                f.valueBegin = begin;
                frames.push_back(std::move(f));
                ++p;
                skipBlanks(p, end);
                if (p < end && *p == (object ? '}' : ']')) {
                    ++p;
                    frames.pop_back();
                    valueDone(begin, object, false, std::nullopt);
                    want = Want::AfterValue;
                } else {
                    want = object ? Want::Key : Want::Value;
                }
                continue;
            }
            if (c == '"') {
                bool escaped = false;
                if (!scanString(p, end, escaped, nullptr))
                    return std::nullopt;
                valueDone(begin, false, true, std::nullopt);
            } else if (c == '-' || isDigit(c)) {
                if (!scanNumber(p, end))
                    return std::nullopt;
                valueDone(begin, false, false, std::nullopt);
            } else if (scanLiteral(p, end, "true") || scanLiteral(p, end, "false") || scanLiteral(p, end, "null")) {
                valueDone(begin, false, false, std::nullopt);
            } else {
                return std::nullopt;
            }
            want = Want::AfterValue;
        } else if (want == Want::Key) {
            if (p >= end || *p != '"')
                return std::nullopt;
            ScanFrame &f = frames.back();
            const std::size_t keyBegin = std::size_t(p - base);
            bool escaped = false;
            if (!scanString(p, end, escaped, nullptr))
                return std::nullopt;
            f.keyBegin = keyBegin;
            f.keyEnd = std::size_t(p - base);
            f.keyEscaped = escaped;
            skipBlanks(p, end);
            if (p >= end || *p != ':')
                return std::nullopt;
            ++p;
            want = Want::Value;
        } else {
            if (frames.empty()) {
                if (p != end || !haveRoot)
                    return std::nullopt;
                result.isObject = rootIsObject;
                if (!rootIsObject) {
                    result.rateLimits.reset();
                    result.timestamp.reset();
                }
                return result;
            }
            if (p >= end)
                return std::nullopt;
            const bool object = frames.back().object;
            if (*p == ',') {
                ++p;
                want = object ? Want::Key : Want::Value;
            } else if (*p == (object ? '}' : ']')) {
                ++p;
                ScanFrame f = std::move(frames.back());
                frames.pop_back();
                std::optional<std::pair<std::size_t, std::size_t>> inner;
                if (!f.untracked) {
                    if (f.object) {
                        if (f.members && !f.members->empty()) {
                            const auto direct = f.members->find("rate_limits");
                            const Candidate &c = (direct != f.members->end() && direct->second.direct) ? direct->second
                                                                                                      : f.members->begin()->second;
                            inner = std::make_pair(c.begin, c.end);
                        }
                    } else {
                        inner = f.found;
                    }
                }
                valueDone(f.valueBegin, f.object, false, inner);
            } else {
                return std::nullopt;
            }
        }
    }
}

// ---------------------------------------------------------------- texts

bool isValid(std::string_view text)
{
    return scanLine(text).has_value();
}

std::optional<std::string> decodeStringToken(std::string_view token)
{
    const char *p = token.data();
    const char *end = p + token.size();
    if (p >= end || *p != '"')
        return std::nullopt;
    bool escaped = false;
    std::string out;
    if (!scanString(p, end, escaped, &out) || p != end)
        return std::nullopt;
    return out;
}

std::string numberText(const Node &n)
{
    if (n.isInteger)
        return std::to_string(n.integer);
    if (!n.finite)
        return n.text;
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

std::optional<qint64> parseInteger(std::string_view t)
{
    std::size_t i = 0;
    bool negative = false;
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
