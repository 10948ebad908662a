#pragma once

// The file side of reading Codex session logs: the folder walk and a streamed
// line reader with a bounded buffer.

#include "monitoring/codex/CodexLineScan.h"

#include <QString>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CodexLogFiles {

struct Entry
{
    std::string path; // local 8-bit (file-system) encoding
    bool statOk = false; // `info` holds what the entry leads to (links followed)
    struct stat info{};
};

// Whether the walk lists an entry of that name: it ends in ".jsonl" (exactly, lower case).
bool isJsonlName(std::string_view name);

// Every entry below `folder` whose name ends in ".jsonl" (exactly, lower case),
// folders included. Hidden entries are skipped; links to folders are not
// followed. Depth first, each folder's names in byte order. A folder that cannot
// be listed contributes nothing; when it is `folder` itself the list is empty.
std::vector<Entry> list(const QString &folder);

// list() for repeated walks of the same tree. The result is always the one
// list() gives.
//
// A watching lister keeps the whole tree (names and the *.jsonl entries' status)
// and follows it through inotify: each folder's watch is added before the folder
// is listed, the pending events are read without blocking at the start of each
// walk, and only the folders and files they name are listed or looked up again.
// Entries that events cannot vouch for (links, folders, files with more than one
// link, entries that could not be looked up) are looked up on every walk. An
// overflowing queue, a change of the root folder or a failed watch makes that
// walk a full one, after which the watches are set up again; a tree whose
// watches cannot all be added is walked without them for `watchRetryDelay`.
//
// Without watching (or in that wait), each folder's sorted names are kept with
// the folder's identity and times and read again only when those changed
// (adding, removing or renaming an entry moves them). A listing read while the
// folder's times were recent is not kept, since a change in the same clock tick
// would not move them. Each *.jsonl entry is then looked up on every walk.
class Lister
{
public:
    enum class Watch { Off, On };
    explicit Lister(Watch watch = Watch::Off);
    ~Lister();
    Lister(const Lister &) = delete;
    Lister &operator=(const Lister &) = delete;

    // With `unchanged`: when the walk is served from the watched tree, no event
    // named anything in it and no entry in it has to be looked up on every walk,
    // *unchanged is set and nothing is returned: the previous list() still stands.
    std::vector<Entry> list(const QString &folder, bool *unchanged = nullptr);

    // list() as changes since the previous call. `full`: `entries` is the whole
    // list (the first call, and whenever the tree had to be walked again).
    // Otherwise `entries` holds, in no particular order, the entries that may
    // have changed or been added since then, each with its status now, and
    // `gone` the paths listed then and not now; everything else is as it was.
    // A walk that named nothing gives neither. Calling list() in between, or
    // resetChanges(), makes the next call a full one.
    struct Changes
    {
        bool full = true;
        std::vector<Entry> entries;
        std::vector<std::string> gone;
    };
    Changes listChanges(const QString &folder);
    void resetChanges();

    // Test hooks: act as if the event queue overflowed, and refuse more than
    // `limit` watches in all (as a full max_user_watches would); -1 lifts it.
    void simulateOverflow();
    void setWatchLimit(int limit);

    struct Counters
    {
        int fullWalks = 0;      // walks that listed every folder and looked up every entry
        int folderListings = 0; // folders whose names were read
        int entryLookups = 0;   // *.jsonl entries looked up
        int watches = 0;        // watches held now
    };
    Counters counters() const;

    static constexpr int watchRetryDelaySeconds = 600;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// True at the first such entry.
bool containsAny(const QString &folder);

// Whether the bytes [begin, end) may hold a rate-limit key: they contain
// "rate_limits" or a "\u00XX" escape that could spell one of its characters.
// Returns the first place.
const char *findMarker(const char *begin, const char *end);

// UTF-8 validation that can be fed piece by piece.
struct Utf8State
{
    unsigned need = 0; // continuation bytes still due
    unsigned char low = 0x80, high = 0xBF; // range of the next continuation byte
};
// Index of the first byte that cannot be UTF-8, or `size`.
std::size_t validateUtf8(const unsigned char *data, std::size_t size, Utf8State &state);

// Reads [from, to) of an open file in fixed-size pieces and scans each line
// (split at line feeds, empty ones dropped) in which findMarker() finds
// something, as strict JSON, while it streams: no line is ever held whole, a
// line that began in an earlier piece is read again from its start only when
// its marker comes late. Each line that is a JSON object holding a rate-limit
// object of at most `heldObjectLimit` bytes is handed over with that object's
// text. Lines that would need more than `scanLimits` give nothing.
class LineReader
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

    explicit LineReader(std::shared_ptr<const std::atomic_bool> stop = {});
    Result read(int fd, std::int64_t from, std::int64_t to, const LineHandler &line);

    static constexpr std::size_t chunkSize = 256 * 1024;
    static constexpr std::size_t heldObjectLimit = 256 * 1024;
    static constexpr CodexLineScan::LineScanner::Limits scanLimits{std::size_t(1) << 24, std::size_t(4) << 20, 64 * 1024};

    // The line's record text as the reader sees it, for a whole line in memory.
    static std::optional<std::string_view> rateLimitsOf(std::string_view line, const CodexLineScan::LineScan &scan);

private:
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    std::shared_ptr<const std::atomic_bool> m_stop;
    std::vector<char> m_buffer;
    std::string m_line;
    CodexLineScan::LineScanner m_scanner{scanLimits};
};

} // namespace CodexLogFiles
