#include "text/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <memory>

namespace Graphemes {

namespace {

struct BreakIteratorClose
{
    void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorClose>;

// Opening an iterator loads the break rules; each thread opens one once and
// points it at every text it is asked about.
UBreakIterator *iteratorFor(QStringView text)
{
    thread_local BreakIterator iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator opened(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status))
            opened.reset();
        return opened;
    }();
    if (!iterator || text.size() > qsizetype(INT32_MAX))
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? iterator.get() : nullptr;
}

// Walks the boundaries after 0, calling visit(offset) until it returns false.
template <typename Visit>
void walk(QStringView text, Visit visit)
{
    if (text.isEmpty())
        return;
    UBreakIterator *iterator = iteratorFor(text);
    if (!iterator) {
        // Without ICU's rules (it failed to load, or a text beyond 2^31 units)
        // every code point is a character of its own.
        for (qsizetype i = 0; i < text.size();) {
            i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
            if (!visit(i))
                return;
        }
        return;
    }
    ubrk_first(iterator);
    for (int32_t next = ubrk_next(iterator); next != UBRK_DONE; next = ubrk_next(iterator)) {
        if (!visit(qsizetype(next)))
            return;
    }
}

} // namespace

qsizetype count(QStringView text)
{
    qsizetype clusters = 0;
    walk(text, [&](qsizetype) {
        ++clusters;
        return true;
    });
    return clusters;
}

qsizetype prefixEnd(QStringView text, qsizetype limit)
{
    if (limit <= 0)
        return 0;
    qsizetype clusters = 0;
    qsizetype end = text.size();
    walk(text, [&](qsizetype offset) {
        if (++clusters < limit)
            return true;
        end = offset;
        return false;
    });
    return end;
}

QString left(QStringView text, qsizetype limit)
{
    return text.left(prefixEnd(text, limit)).toString();
}

QString first(QStringView text)
{
    return left(text, 1);
}

std::vector<qsizetype> boundaries(QStringView text)
{
    std::vector<qsizetype> out{0};
    walk(text, [&](qsizetype offset) {
        out.push_back(offset);
        return true;
    });
    return out;
}

} // namespace Graphemes
