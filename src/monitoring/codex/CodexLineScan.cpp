#include "monitoring/codex/CodexLineScan.h"

#include "system/StrictJsonGrammar.h"

#include <map>
#include <vector>

namespace CodexLineScan {

namespace {

using Range = std::pair<std::size_t, std::size_t>;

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
    std::optional<Range> found; // arrays: the first element that does
};

enum class Capture : std::uint8_t { None, Key, Timestamp };

constexpr std::size_t memberCost = 96; // what a held member costs beside its key
constexpr std::size_t timestampCap = 64; // longer (once fraction digits are folded) is no date

// The grammar's handler: follows the containers and the keys that lead to
// rate-limit objects, and keeps the top-level timestamp.
struct Search
{
    LineScanner::Limits limits;
    std::vector<ScanFrame> frames; // the tracked containers
    std::size_t untracked = 0; // open containers below them
    std::size_t untrackedBegin = 0; // where the outermost untracked container starts
    bool haveRoot = false;
    bool rootIsObject = false;
    bool gaveUp = false;
    std::size_t held = 0;
    LineScan result;
    std::optional<std::string> pendingTimestamp; // the top-level string value being read, when its key is "timestamp"

    // The token being read.
    std::size_t tokenBegin = 0;
    Capture capture = Capture::None;
    std::string captured;
    bool textLong = false;
    int fraction = -1; // timestamps: fraction digits kept so far, -1 outside the fraction

    // Starts a new text, keeping the buffers.
    void reset()
    {
        frames.clear();
        untracked = 0;
        untrackedBegin = 0;
        haveRoot = false;
        rootIsObject = false;
        gaveUp = false;
        held = 0;
        result = LineScan{};
        pendingTimestamp.reset();
        tokenBegin = 0;
        capture = Capture::None;
        captured.clear();
        textLong = false;
        fraction = -1;
    }

    std::size_t depth() const { return frames.size() + untracked; }

    bool giveUp()
    {
        gaveUp = true;
        return false;
    }

    void keep(const char *s, std::size_t n)
    {
        if (capture == Capture::Key) {
            if (textLong)
                return;
            if (captured.size() + n > limits.keyCap) {
                captured.append(s, limits.keyCap - captured.size());
                textLong = true;
                return;
            }
            captured.append(s, n);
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
            if (captured.size() >= timestampCap) {
                textLong = true;
                return;
            }
            captured.push_back(c);
            if (captured.size() == 20 && captured[19] == '.')
                fraction = 0;
        }
    }

    // A value [begin, end) just ended; `inner` is the rate-limit object it leads to.
    bool valueDone(std::size_t begin, std::size_t end, bool wasObject, bool wasString,
                   const std::optional<Range> &inner)
    {
        if (frames.empty() && untracked == 0) {
            haveRoot = true;
            rootIsObject = wasObject;
            result.rateLimits = inner;
            return true;
        }
        if (untracked > 0)
            return true;
        ScanFrame &f = frames.back();
        if (!f.object) {
            if (!f.found && inner)
                f.found = inner;
            return true;
        }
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
        if (!inner && !isDirect && !f.members)
            return true;
        if (f.keyLong) {
            // Equal to no held key; where it leads somewhere, its order among the
            // keys cannot be told from what is held.
            return inner ? giveUp() : true;
        }
        if (!f.members)
            f.members = std::make_unique<std::map<std::string, Candidate>>();
        if (f.members->erase(f.key)) // a later duplicate replaces the earlier member
            held -= f.key.size() + memberCost;
        if (isDirect || inner) {
            held += f.key.size() + memberCost;
            if (held > limits.heldBudget)
                return giveUp();
            if (isDirect)
                (*f.members)[f.key] = Candidate{begin, end, true};
            else
                (*f.members)[f.key] = Candidate{inner->first, inner->second, false};
        }
        return true;
    }

    // ---- the grammar's events

    bool openContainer(bool object, std::size_t at)
    {
        if (depth() >= limits.maxDepth)
            return giveUp();
        if (untracked == 0 && frames.size() < trackedDepth) {
            frames.emplace_back();
            frames.back().object = object;
            frames.back().valueBegin = at;
        } else {
            if (untracked == 0)
                untrackedBegin = at;
            ++untracked;
        }
        return true;
    }

    bool closeContainer(bool object, std::size_t end)
    {
        if (untracked > 0) {
            --untracked;
            return valueDone(untracked == 0 ? untrackedBegin : 0, end, object, false, std::nullopt);
        }
        ScanFrame f = std::move(frames.back());
        frames.pop_back();
        held -= f.key.size();
        std::optional<Range> inner;
        if (f.object) {
            if (f.members && !f.members->empty()) {
                const auto direct = f.members->find("rate_limits");
                const Candidate &c =
                    (direct != f.members->end() && direct->second.direct) ? direct->second : f.members->begin()->second;
                inner = std::make_pair(c.begin, c.end);
                for (const auto &m : *f.members)
                    held -= m.first.size() + memberCost;
            }
        } else {
            inner = f.found;
        }
        return valueDone(f.valueBegin, end, f.object, false, inner);
    }

    bool beginString(bool isKey, std::size_t at)
    {
        tokenBegin = at;
        textLong = false;
        fraction = -1;
        captured.clear();
        capture = Capture::None;
        if (untracked == 0 && !frames.empty() && frames.back().object) {
            if (isKey)
                capture = Capture::Key;
            else if (frames.size() == 1 && !frames.back().keyLong && frames.back().key == "timestamp")
                capture = Capture::Timestamp;
        }
        return capture != Capture::None;
    }

    bool endString(bool isKey, std::size_t end)
    {
        if (isKey) {
            if (untracked > 0)
                return true;
            ScanFrame &f = frames.back();
            held = held - f.key.size() + captured.size();
            f.key.assign(captured);
            f.keyLong = textLong;
            return held > limits.heldBudget ? giveUp() : true;
        }
        if (capture == Capture::Timestamp)
            pendingTimestamp =
                textLong ? std::optional<std::string>(std::string()) : std::optional<std::string>(captured);
        return valueDone(tokenBegin, end, false, true, std::nullopt);
    }

    bool beginNumber(std::size_t at)
    {
        tokenBegin = at;
        return false;
    }

    bool endNumber(std::size_t end) { return valueDone(tokenBegin, end, false, false, std::nullopt); }

    bool literal(StrictJson::Literal, std::size_t begin, std::size_t end)
    {
        return valueDone(begin, end, false, false, std::nullopt);
    }

    void text(const char *s, std::size_t n) { keep(s, n); }
};

} // namespace

struct LineScanner::State
{
    StrictJson::Grammar grammar;
    Search search;
};

LineScanner::LineScanner() : LineScanner(Limits{})
{}

LineScanner::LineScanner(Limits limits) : m(std::make_unique<State>())
{
    m->search.limits = limits;
}

LineScanner::~LineScanner() = default;
LineScanner::LineScanner(LineScanner &&) noexcept = default;
LineScanner &LineScanner::operator=(LineScanner &&) noexcept = default;

void LineScanner::reset()
{
    m->grammar.reset();
    m->search.reset();
}

bool LineScanner::feed(std::string_view piece)
{
    return m->grammar.feed(m->search, piece);
}

bool LineScanner::gaveUp() const
{
    return m->search.gaveUp;
}

std::optional<LineScan> LineScanner::finish()
{
    Search &s = m->search;
    if (!m->grammar.finish(s) || !s.haveRoot)
        return std::nullopt;
    LineScan result = std::move(s.result);
    result.isObject = s.rootIsObject;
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

} // namespace CodexLineScan
