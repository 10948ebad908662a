/*
 * Turns JSON text into a flat Document. Document::parse runs the streaming Grammar with a
 * TreeBuilder handler. The builder appends a node to doc.nodes as each value starts, and moves a
 * container's children from pending lists into doc.elements or doc.members only when the container
 * closes. Value reads that layout back by index: a node's first and count select one contiguous
 * block, and each object's members are sorted by key so member() can binary-search. isValid runs
 * the same grammar with a handler that takes no text, compactText walks a tree with an explicit
 * stack, and the parse functions check standalone numeric texts.
 */
#include "system/StrictJson.h"

#include "system/StrictJsonGrammar.h"

#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace StrictJson {

namespace {

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

locale_t cLocale()
{
    // Created once for the process, so strtod_l always reads "." as the decimal point whatever
    // locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

double toReal(std::string_view literal)
{
    const std::string text(literal); // strtod needs a terminator
    return strtod_l(text.c_str(), nullptr, cLocale());
}

// `node.text` holds the number as written.
void fillNumber(Node &node)
{
    const std::string_view literal = node.text;
    // A literal without '.', 'e' or 'E' is tried as a 64-bit integer first. "-9223372036854775808"
    // fits and sets isInteger, while "9223372036854775808" overflows from_chars and falls through
    // to strtod with isInteger left false. Only that real path can clear finite: "1e400" reads as
    // infinity.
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
    // The Value must have a document set, an index inside its nodes, and a Document that outlives
    // it.
    return m_document->nodes[m_index];
}

Value Value::at(std::size_t i) const
{
    const Node &n = node();
    // Any kind other than Array is read as an object, so at() is only meaningful on arrays and
    // objects with i below size().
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
    // Relies on closeContainer having sorted each object's block bytewise by key; the equality
    // test then rejects the first larger key that lower_bound returns for an absent key.
    const auto it = std::lower_bound(begin, end, key,
                                     [](const Member &m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it == end || it->key != key)
        return std::nullopt;
    return Value(m_document, it->value);
}

// ---------------------------------------------------------------- Document

namespace {

// Builds a Document from the grammar's events. Containers keep their children
// pending until they close, then take them in one block (members sorted by key,
// the last of equal keys kept).
class TreeBuilder
{
public:
    explicit TreeBuilder(Document &doc) : m_doc(doc) {}

    bool haveRoot() const { return m_haveRoot; }
    std::uint32_t root() const { return m_root; }

    bool openContainer(bool object, std::size_t)
    {
        // The node is created when the container opens, so its index is smaller than any of its
        // children's; pendingStart marks where its children will begin in the pending list of its
        // kind.
        const std::uint32_t index = newNode(object ? Kind::Object : Kind::Array);
        m_frames.push_back(Frame{object, index, object ? m_pendingMembers.size() : m_pendingElements.size(), {}});
        return true;
    }

    bool closeContainer(bool, std::size_t)
    {
        // The children are exactly the tail of the pending list from pendingStart, because every
        // nested container has already cut its own children off with resize.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        Node &n = m_doc.nodes[frame.node];
        if (frame.object) {
            auto first = m_pendingMembers.begin() + std::ptrdiff_t(frame.pendingStart);
            // A stable sort keeps equal keys in arrival order, so the last of each run is the one
            // written last. For {"b":1,"a":2,"b":3} the block becomes a:2, b:1, b:3; b:1 is
            // skipped, leaving a and b:3 with count 2.
            std::stable_sort(first, m_pendingMembers.end(),
                             [](const Member &a, const Member &b) { return a.key < b.key; });
            n.first = std::uint32_t(m_doc.members.size());
            for (auto it = first; it != m_pendingMembers.end(); ++it) {
                auto next = it + 1;
                if (next != m_pendingMembers.end() && next->key == it->key)
                    continue; // a later duplicate replaces this one
                m_doc.members.push_back(std::move(*it));
            }
            n.count = std::uint32_t(m_doc.members.size() - n.first);
            m_pendingMembers.resize(frame.pendingStart);
        } else {
            n.first = std::uint32_t(m_doc.elements.size());
            n.count = std::uint32_t(m_pendingElements.size() - frame.pendingStart);
            m_doc.elements.insert(m_doc.elements.end(), m_pendingElements.begin() + std::ptrdiff_t(frame.pendingStart),
                                  m_pendingElements.end());
            m_pendingElements.resize(frame.pendingStart);
        }
        // Attached only after its block is filled, so the whole container joins its parent as one
        // child, or becomes the root.
        attach(frame.node);
        return true;
    }

    bool beginString(bool isKey, std::size_t)
    {
        if (isKey) {
            // A key's text collects in the open object's frame and is moved into a Member when
            // that key's value attaches.
            m_target = &m_frames.back().key;
            m_target->clear();
        } else {
            m_scalar = newNode(Kind::String);
            m_target = &m_doc.nodes[m_scalar].text;
        }
        return true;
    }

    bool endString(bool isKey, std::size_t)
    {
        if (!isKey)
            attach(m_scalar);
        return true;
    }

    bool beginNumber(std::size_t)
    {
        m_scalar = newNode(Kind::Number);
        m_target = &m_doc.nodes[m_scalar].text;
        return true;
    }

    bool endNumber(std::size_t)
    {
        // The number is converted only once the grammar has handed over its whole literal, which
        // may arrive in several pieces.
        fillNumber(m_doc.nodes[m_scalar]);
        attach(m_scalar);
        return true;
    }

    bool literal(Literal which, std::size_t, std::size_t)
    {
        const std::uint32_t index = newNode(which == Literal::Null ? Kind::Null : Kind::Boolean);
        // boolean stays false for both null and false.
        m_doc.nodes[index].boolean = which == Literal::True;
        attach(index);
        return true;
    }

    // No node is added while a token's text comes in, so `m_target` stays valid.
    void text(const char *bytes, std::size_t size) { m_target->append(bytes, size); }

private:
    struct Frame
    {
        bool object;
        std::uint32_t node;
        std::size_t pendingStart;
        std::string key;
    };

    std::uint32_t newNode(Kind kind)
    {
        // Growing nodes can move every Node, so the builder keeps indices rather than references
        // across calls.
        m_doc.nodes.emplace_back();
        m_doc.nodes.back().kind = kind;
        return std::uint32_t(m_doc.nodes.size() - 1);
    }

    void attach(std::uint32_t index)
    {
        // With no open frame the value is the top-level one.
        if (m_frames.empty()) {
            m_root = index;
            m_haveRoot = true;
        } else if (m_frames.back().object) {
            m_pendingMembers.push_back(Member{std::move(m_frames.back().key), index});
            // A moved-from string has an unspecified value, so the key is cleared for the next
            // member.
            m_frames.back().key.clear();
        } else {
            m_pendingElements.push_back(index);
        }
    }

    Document &m_doc;
    std::vector<Frame> m_frames;
    std::vector<std::uint32_t> m_pendingElements;
    std::vector<Member> m_pendingMembers;
    std::string *m_target = nullptr;
    std::uint32_t m_scalar = 0;
    std::uint32_t m_root = 0;
    bool m_haveRoot = false;
};

// The syntax check: no event is wanted.
struct NoEvents
{
    bool openContainer(bool, std::size_t) { return true; }
    bool closeContainer(bool, std::size_t) { return true; }
    // Returning false from beginString and beginNumber tells the grammar to send no text, so the
    // check copies nothing; the other events return true to keep reading.
    bool beginString(bool, std::size_t) { return false; }
    bool endString(bool, std::size_t) { return true; }
    bool beginNumber(std::size_t) { return false; }
    bool endNumber(std::size_t) { return true; }
    bool literal(Literal, std::size_t, std::size_t) { return true; }
    void text(const char *, std::size_t) {}
};

} // namespace

std::optional<Document> Document::parse(std::string_view text)
{
    Document doc;
    TreeBuilder builder(doc);
    Grammar grammar;
    grammar.feed(builder, text);
    // A grammar error or a handler stop leaves the grammar in its error state, so finish then
    // reports false and no Document is returned.
    if (!grammar.finish(builder) || !builder.haveRoot())
        return std::nullopt;
    doc.m_root = builder.root();
    return doc;
}

// ---------------------------------------------------------------- texts

bool isValid(std::string_view text)
{
    NoEvents none;
    Grammar grammar;
    grammar.feed(none, text);
    return grammar.finish(none);
}

std::string numberText(const Node &n)
{
    // Integers print from their exact value; a non-finite number keeps the text as written, such
    // as "1e400".
    if (n.isInteger)
        return std::to_string(n.integer);
    if (!n.finite)
        return n.text;
    // Whole reals below 1e21 print without an exponent, so "1.5e3" becomes "1500".
    if (n.real == std::trunc(n.real) && std::fabs(n.real) < 1e21) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.0f", n.real);
        // A negative zero, as from "-0.0", prints as "-0" here and is written "0".
        return std::string(buffer[0] == '-' && buffer[1] == '0' && buffer[2] == 0 ? "0" : buffer);
    }
    // Other reals use Qt's shortest form that reads back to the same double.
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
    // Containers are written by compactText, not here.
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
    // Each Step holds an open container and the index of its next child, so nesting depth costs
    // heap, not stack. For [1,{"a":2}] the output grows as "[", "1", ",", "{", "\"a\":", "2", "}",
    // "]".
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
        // All children written: the container closes, so an empty one gives "{}" or "[]".
        if (top.next >= n.count) {
            out.push_back(n.kind == Kind::Object ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (top.next > 0)
            out.push_back(',');
        // The counter advances before open() because a push may reallocate the stack and leave
        // `top` dangling.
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
    // Looser than JSON: a leading '+', leading zeros, "5." and ".5" are accepted. At least one
    // mantissa digit is required, so "." and "1e" give none.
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
    // An out-of-range literal such as "1e400" reads as infinity and is rejected.
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<qint64> parseInteger(std::string_view t)
{
    std::size_t i = 0;
    bool negative = false;
    // Only a sign followed by one or more digits passes, so "" and "+" give none, and "-0" gives
    // 0.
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
    // Too many digits for 64 bits, as in "9223372036854775808", make from_chars fail and give
    // none.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() falls back to its default for a fraction or a value outside
    // 64 bits; two different defaults tell that case apart from a real value.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // For 2.5, a is 0 and b is 1, so none is returned; for 7 both are 7.
    if (a != b)
        return std::nullopt;
    return a;
}

} // namespace StrictJson
