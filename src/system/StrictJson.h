#pragma once

// A small strict JSON reader (RFC 8259, nothing more): the one syntax check
// for Codex log lines, community answers and history files. The tree parser
// and the syntax check are handlers of the one grammar (StrictJsonGrammar.h),
// which scanners that read a text while it streams use too. Nothing here
// recurses: deep nesting costs heap, never stack.

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QJsonValue;

namespace StrictJson {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

struct Node
{
    Kind kind = Kind::Null;
    bool boolean = false;
    bool isInteger = false; // `integer` holds the exact value
    bool finite = true; // a number within the range of a 64-bit real
    qint64 integer = 0;
    double real = 0;
    std::string text; // a string's decoded UTF-8, or a number as written
    std::uint32_t first = 0; // index of the first element or member
    std::uint32_t count = 0;
};

struct Member
{
    std::string key; // decoded UTF-8; members sorted by it, bytewise (= code-point order)
    std::uint32_t value = 0;
};

class Document;

// A view of one value inside a Document.
class Value
{
public:
    Value() = default;
    Value(const Document *document, std::uint32_t index) : m_document(document), m_index(index) {}

    const Node &node() const;
    Kind kind() const { return node().kind; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isString() const { return kind() == Kind::String; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isBoolean() const { return kind() == Kind::Boolean; }

    std::size_t size() const { return node().count; }
    // Arrays: the i-th element. Objects: the i-th member's value, keys ascending.
    Value at(std::size_t i) const;
    // Objects: the i-th key, ascending.
    const std::string &keyAt(std::size_t i) const;
    std::optional<Value> member(std::string_view key) const;

    const Document *document() const { return m_document; }
    std::uint32_t index() const { return m_index; }
    bool operator==(const Value &) const = default;

private:
    const Document *m_document = nullptr;
    std::uint32_t m_index = 0;
};

class Document
{
public:
    // Strict JSON (one value, blanks around it allowed). Duplicate keys: the last one wins.
    static std::optional<Document> parse(std::string_view text);
    Value root() const { return Value(this, m_root); }

    std::vector<Node> nodes;
    std::vector<std::uint32_t> elements;
    std::vector<Member> members;

private:
    std::uint32_t m_root = 0;
};

// Whether the text is exactly one strict JSON value, blanks around it allowed,
// checked in one pass without building anything.
bool isValid(std::string_view text);

// Compact JSON text: no blanks, keys ascending, every "/" written "\/".
std::string compactText(Value value);

// A number's decimal text: whole numbers without a fraction point.
std::string numberText(const Node &number);

// A text that is one decimal floating-point literal and nothing else, finite.
std::optional<double> parseReal(std::string_view text);
// A text that is an optional sign and decimal digits, within 64 bits.
std::optional<qint64> parseInteger(std::string_view text);

// The exact 64-bit integer of a number that Qt's JSON holds (a text that passed
// the strict check, read into QJsonValue), or none for any other value, a number
// with a fraction and one outside 64 bits.
std::optional<qint64> exactInteger(const QJsonValue &value);

} // namespace StrictJson
