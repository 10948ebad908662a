#pragma once

// The history file read as text: its top-level elements, and its records as the
// writer wrote them.

#include "monitoring/history/HistoryDates.h"
#include "monitoring/history/RecordFields.h"
#include "monitoring/history/RecordJson.h"

#include <QByteArray>

#include <cstring>
#include <string_view>

namespace HistoryDetail {

// The elements of a text that is one JSON array: each element's byte range, found
// without building anything, for `each` to judge (a strict parse of each element
// with this exact text around them is a strict parse of the whole). False when
// `each` refuses one, or the text around the elements is not an array's: "[",
// commas, "]", blanks.
template <typename Each>
bool forEachElement(std::string_view text, Each each)
{
    std::size_t p = 0;
    const auto blank = [&] {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
            ++p;
    };
    blank();
    if (p >= text.size() || text[p] != '[')
        return false;
    ++p;
    blank();
    const auto closed = [&] {
        ++p; // "]"
        blank();
        return p == text.size();
    };
    if (p < text.size() && text[p] == ']')
        return closed();
    for (;;) {
        const std::size_t start = p;
        std::size_t depth = 0;
        for (; p < text.size(); ++p) {
            const char c = text[p];
            if (c == '"') {
                for (++p; p < text.size() && text[p] != '"'; ++p)
                    if (text[p] == '\\')
                        ++p;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        if (p >= text.size())
            return false;
        std::size_t end = p;
        while (end > start
               && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
            --end;
        if (!each(text.substr(start, end - start)))
            return false;
        if (text[p] == ']')
            return closed();
        if (text[p] != ',')
            return false;
        ++p;
        blank();
    }
}

// Follows the writer's own form of the file line by line, and gives each record's
// text ("    {" to "    }") with its time. That text is exactly what the writer
// writes for the record, so a fold copies it as it stands. Anything else (another
// layout, escapes, offsets, fractions) stops it, and the file is then read in full
// by the strict JSON reader.
template <typename Record>
class CanonicalChunks
{
public:
    enum class Step { more, record, bad };

    // One line without its "\n".
    Step line(const char *b, const char *e)
    {
        const auto is = [&](const char *text) {
            return std::size_t(e - b) == std::strlen(text) && std::memcmp(b, text, std::size_t(e - b)) == 0;
        };
        // A line that is only `text`, then `next`.
        const auto expect = [&](const char *text, State next) {
            if (!is(text))
                return Step::bad;
            m_state = next;
            return Step::more;
        };
        static constexpr auto keys = fileKeys<Record>();
        switch (m_state) {
        case State::start: return expect("[", State::open);
        case State::open:
        case State::between:
            if (!is("    {")) // the writer never writes an empty list
                return Step::bad;
            m_state = State::field;
            m_field = 0;
            m_chunk.resize(0);
            m_chunk.append("    {", 5);
            return Step::more;
        case State::field: {
            const bool last = m_field + 1 == int(keys.size());
            const char *key = keys[std::size_t(m_field)];
            const std::size_t keyLen = std::strlen(key);
            const std::size_t lead = 9 + keyLen + 3; // 8 spaces, quote, key, quote, colon, space
            if (std::size_t(e - b) < lead + 1 || std::memcmp(b, "        \"", 9) != 0
                || std::memcmp(b + 9, key, keyLen) != 0 || std::memcmp(b + 9 + keyLen, "\": ", 3) != 0)
                return Step::bad;
            const char *v = b + lead;
            const char *end = e;
            if (!last) {
                if (end[-1] != ',')
                    return Step::bad;
                --end;
            }
            if (m_field == int(timestampSlot<Record>())) {
                if (end - v != 22 || v[0] != '"' || end[-1] != '"')
                    return Step::bad;
                const auto secs = parseDate(std::string_view(v + 1, 20));
                if (!secs)
                    return Step::bad;
                m_ms = secs->time_since_epoch().count() * 1000;
            } else {
                quint64 value = 0;
                if (!plainCount(v, end, value))
                    return Step::bad;
            }
            m_chunk.append('\n');
            m_chunk.append(b, e - b);
            if (++m_field == int(keys.size()))
                m_state = State::close;
            return Step::more;
        }
        case State::close:
            if (is("    },")) {
                m_state = State::between;
            } else if (is("    }")) {
                m_state = State::end;
            } else {
                return Step::bad;
            }
            m_chunk.append("\n    }", 6);
            return Step::record;
        case State::end: return expect("]", State::done);
        case State::done: return Step::bad;
        }
        return Step::bad;
    }
    bool finished() const { return m_state == State::done; }
    qint64 ms() const { return m_ms; }
    const QByteArray &chunk() const { return m_chunk; }

private:
    enum class State { start, open, field, close, between, end, done };
    State m_state = State::start;
    int m_field = 0;
    qint64 m_ms = 0;
    QByteArray m_chunk;
};

} // namespace HistoryDetail
