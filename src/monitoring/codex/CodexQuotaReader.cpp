#include "monitoring/codex/CodexQuotaReader.h"

#include "monitoring/codex/CodexLineReader.h"
#include "monitoring/codex/CodexLogAccess.h"
#include "monitoring/codex/CodexLogFiles.h"
#include "monitoring/codex/CodexLogLister.h"
#include "monitoring/codex/CodexQuotaRecord.h"
#include "monitoring/codex/CodexQuotaRules.h"
#include "system/FolderGrant.h"
#include "system/files/PosixFiles.h"
#include "system/files/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace CodexQuotaRecord;

namespace {

constexpr qint64 distantPast = std::numeric_limits<qint64>::min();

// Whether `a` comes before `b` in the walk: folder by folder, each folder's
// names in byte order, an entry before what lies below it.
bool walkOrderLess(const std::string &a, const std::string &b)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == a.size())
        return i != b.size();
    if (i == b.size())
        return false;
    if (a[i] == '/')
        return true;
    if (b[i] == '/')
        return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

qint64 mtimeMs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

qint64 mtimeNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The status-change time moves with every write and every change of the
// modification time, so a rewrite that restores the old date still shows.
qint64 ctimeNs(const struct stat &st)
{
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

// ------------------------------------------------------------------ the cache

namespace {
constexpr std::int64_t sequentialReadBytes = 256 * 1024;
}

struct CodexQuotaReader::Cache
{
    // What one file's lines contributed, as of `size` bytes.
    struct File
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = 0;
        qint64 modified = 0; // ns
        qint64 changed = 0; // status change, ns
        bool invalid = false; // holds a byte that is not UTF-8: skipped for good
        bool endsInsideCharacter = false; // not UTF-8 as it stands; an append may complete it
        std::int64_t processed = 0; // just past the last line feed read
        // The freshest record with its own timestamp (the later line wins a tie),
        // and the last one without: that one takes the file's date, whatever it is by then.
        // Records are held apart so that the entries looked over on every refresh stay small.
        std::unique_ptr<Record> stamped;
        qint64 stampedStamp = distantPast; // stamped->stamp
        std::int64_t stampedAt = -1;
        std::unique_ptr<Record> unstamped;
        std::int64_t unstampedAt = -1;
        // The last line when no line feed ends it yet; re-read when the file grows.
        std::unique_ptr<Record> tail;
        std::int64_t tailAt = -1;
        // The bytes just before `size`, to tell an append from a rewrite.
        std::array<char, 64> check{};
        std::size_t checkLength = 0;
        bool known = false; // the fields above tell what the file held when it was last read
    };

    // One listed entry: what its file contributed, and where it stands among all.
    struct Slot
    {
        File file;
        const std::string *path = nullptr; // the key of this slot
        std::uint64_t generation = 0;
        qint64 fileDate = 0; // ms, the modification time the entry was listed with
        bool failed = false; // could not be read: tried again at every refresh
        bool ranked = false;
        qint64 rankFreshness = 0;
    };

    // The best record of each slot that has one, by freshness and then by the
    // order of the walk, so that the last one is the one a reading of every file
    // in list order keeps.
    struct Rank
    {
        qint64 freshness;
        const std::string *path;
        Slot *slot;
    };
    struct RankOrder
    {
        bool operator()(const Rank &a, const Rank &b) const
        {
            if (a.freshness != b.freshness)
                return a.freshness < b.freshness;
            return walkOrderLess(*a.path, *b.path);
        }
    };

    std::unordered_map<std::string, Slot> listed; // every entry listed, read or not
    std::set<Rank, RankOrder> ranks;
    std::unordered_map<std::string, CodexLogFiles::Entry> retry; // entries whose file could not be read
    std::shared_ptr<const std::atomic_bool> stop;
    CodexLineReader reader;
    CodexLogLister lister{CodexLogLister::Watch::On};
    CodexBookmarkCache grant; // the granted folder, found again only when it may have changed
    std::uint64_t generation = 0;
    bool synced = false; // `listed` holds the walk's whole list as of the last read
    // The previous result, while every file of that pass could be read: it still
    // stands when the walk finds nothing changed.
    std::optional<CodexQuotaSnapshot> last;
    QString lastFolder;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }

    // The logs read last, kept open for their next append (the newest logs grow by a
    // few lines at a time): one is used again only while the path, as the walk just
    // looked it up, still leads to it, and is closed once its entry goes.
    struct OpenLog
    {
        std::string path;
        UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<OpenLog> openLogs; // the most recent last
    static constexpr std::size_t keptOpen = 8;

    Cache() = default;
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;

    // `reused`: the descriptor is a kept one, of the file the entry's status is of.
    UniqueFd openLog(const CodexLogFiles::Entry &entry, bool reuse, bool &reused)
    {
        reused = false;
        for (auto it = openLogs.begin(); it != openLogs.end(); ++it) {
            if (it->path != entry.path)
                continue;
            OpenLog o = std::move(*it);
            openLogs.erase(it);
            if (reuse && entry.statOk && o.device == entry.info.st_dev && o.inode == entry.info.st_ino) {
                reused = true;
                return std::move(o.fd);
            }
            break;
        }
        return UniqueFd(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    }

    void keepLog(const std::string &path, UniqueFd fd, const struct stat &st)
    {
        if (openLogs.size() >= keptOpen)
            openLogs.erase(openLogs.begin());
        openLogs.push_back(OpenLog{path, std::move(fd), st.st_dev, st.st_ino});
    }

    void dropLog(const std::string &path)
    {
        for (auto it = openLogs.begin(); it != openLogs.end(); ++it) {
            if (it->path == path) {
                openLogs.erase(it);
                return;
            }
        }
    }

    // The record of the slot a reading of its lines in order keeps, with its freshness.
    static std::optional<std::pair<const Record *, qint64>> bestOf(const Slot &slot)
    {
        const File &file = slot.file;
        if (!file.known || file.invalid || file.endsInsideCharacter)
            return std::nullopt;
        struct Candidate
        {
            const Record *record;
            std::int64_t at;
            qint64 freshness;
        };
        std::array<Candidate, 3> candidates{{
            {file.stamped.get(), file.stampedAt, file.stamped ? file.stampedStamp : distantPast},
            {file.unstamped.get(), file.unstampedAt, slot.fileDate},
            {file.tail.get(), file.tailAt, file.tail ? file.tail->stamp.value_or(slot.fileDate) : distantPast},
        }};
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate &a, const Candidate &b) { return a.at < b.at; });
        std::optional<std::pair<const Record *, qint64>> best;
        for (const Candidate &c : candidates)
            if (c.record && (!best || c.freshness >= best->second))
                best = std::make_pair(c.record, c.freshness);
        return best;
    }

    void unrank(Slot &slot)
    {
        if (slot.ranked)
            ranks.erase(Rank{slot.rankFreshness, slot.path, &slot});
        slot.ranked = false;
    }

    void rank(Slot &slot)
    {
        if (const auto best = bestOf(slot)) {
            slot.rankFreshness = best->second;
            slot.ranked = true;
            ranks.insert(Rank{slot.rankFreshness, slot.path, &slot});
        }
    }

    void erase(const std::string &path)
    {
        const auto it = listed.find(path);
        if (it == listed.end())
            return;
        unrank(it->second);
        retry.erase(path);
        dropLog(path);
        listed.erase(it);
    }

    // Brings the entry's slot up to date; false when its file could not be read.
    // `fresh`: the entry's status was looked up just now (not one kept for a retry).
    bool apply(const CodexLogFiles::Entry &entry, bool fresh = true)
    {
        auto [it, added] = listed.try_emplace(entry.path);
        Slot &slot = it->second;
        slot.path = &it->first;
        slot.generation = generation;
        const File &known = slot.file;
        if (known.known && !slot.failed && entry.statOk && S_ISREG(entry.info.st_mode)
            && known.device == entry.info.st_dev && known.inode == entry.info.st_ino && known.size == entry.info.st_size
            && known.modified == mtimeNs(entry.info) && known.changed == ctimeNs(entry.info)
            && slot.fileDate == mtimeMs(entry.info))
            return true; // as it was: its rank stands
        unrank(slot);
        if (slot.failed) {
            retry.erase(entry.path);
            slot.failed = false;
        }
        if (!entry.statOk || !S_ISREG(entry.info.st_mode)) {
            slot.file = File{}; // listed and counted, never opened
            return true;
        }
        if (!update(entry, slot.file, fresh)) {
            slot.file = File{};
            slot.failed = true;
            retry.insert_or_assign(entry.path, entry);
            return false;
        }
        slot.fileDate = mtimeMs(entry.info);
        rank(slot);
        return true;
    }

    void take(File &f, std::optional<Record> record, std::int64_t at, bool isLast)
    {
        if (!record)
            return;
        if (isLast) {
            f.tail = std::make_unique<Record>(std::move(*record));
            f.tailAt = at;
        } else if (record->stamp) {
            if (!f.stamped || *record->stamp >= f.stampedStamp) {
                f.stampedStamp = *record->stamp;
                f.stamped = std::make_unique<Record>(std::move(*record));
                f.stampedAt = at;
            }
        } else {
            f.unstamped = std::make_unique<Record>(std::move(*record));
            f.unstampedAt = at;
        }
    }

    bool readCheck(int fd, File &f)
    {
        f.checkLength = std::size_t(std::min<std::int64_t>(f.size, std::int64_t(f.check.size())));
        return f.checkLength == 0
            || PosixFiles::preadFully(fd, f.check.data(), f.checkLength, f.size - std::int64_t(f.checkLength));
    }

    bool checkStillMatches(int fd, const File &f)
    {
        std::array<char, 64> now{};
        if (f.checkLength == 0)
            return true;
        return PosixFiles::preadFully(fd, now.data(), f.checkLength, f.size - std::int64_t(f.checkLength))
            && std::memcmp(now.data(), f.check.data(), f.checkLength) == 0;
    }

    // Brings what the file contributed up to date; false when it cannot be read.
    bool update(const CodexLogFiles::Entry &entry, File &f, bool fresh)
    {
        if (f.known && f.device == entry.info.st_dev && f.inode == entry.info.st_ino && f.size == entry.info.st_size
            && f.modified == mtimeNs(entry.info) && f.changed == ctimeNs(entry.info))
            return true; // unchanged
        bool reused = false;
        UniqueFd log = openLog(entry, fresh, reused);
        const int fd = log.get();
        if (fd < 0)
            return false;
        // A kept descriptor is of the file the walk looked up just now, after the
        // events that named it: that status is the file's (a later change names it again).
        struct stat st
        {
        };
        if (reused)
            st = entry.info;
        if ((!reused && fstat(fd, &st) != 0) || !S_ISREG(st.st_mode))
            return false;
        // A whole file read through is read ahead; an append of a few lines is one read.
        if (st.st_size - (f.known ? f.processed : 0) > sequentialReadBytes)
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

        const bool known = f.known;
        const bool appended =
            known && f.device == st.st_dev && f.inode == st.st_ino && st.st_size > f.size && checkStillMatches(fd, f);
        const bool same = known && f.device == st.st_dev && f.inode == st.st_ino && st.st_size == f.size
            && f.modified == mtimeNs(st) && f.changed == ctimeNs(st);
        if (!appended && !same)
            f = File{};
        f.known = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.modified = mtimeNs(st);
        f.changed = ctimeNs(st);
        bool ok = true;
        bool checked = false; // f.check already holds the bytes just before f.size
        if (!same && !f.invalid) {
            f.tail.reset();
            f.tailAt = -1;
            const auto result = reader.read(fd, f.processed, st.st_size, [&](const CodexLineReader::Line &line) {
                take(f, parseRecord(*line.scan, line.rateLimits), line.start, line.isLast);
            });
            if (result.readError || result.stopped) {
                ok = false;
            } else if (result.invalidAt) {
                f.invalid = true;
                f.stamped.reset();
                f.unstamped.reset();
                f.tail.reset();
            } else {
                f.processed = result.lastLineEnd;
                f.endsInsideCharacter = result.endsInsideCharacter;
                // A file that shrank while it was read is taken as read so far.
                f.size = result.end;
            }
            if (!result.invalidAt && result.end == st.st_size)
                f.size = st.st_size;
            // The bytes just read end the file: no need to read them again.
            const std::size_t length = std::size_t(std::min<std::int64_t>(f.size, std::int64_t(f.check.size())));
            if (ok && !result.invalidAt && !f.invalid && result.end == f.size && result.lastLength >= length) {
                std::memcpy(f.check.data(), result.last.data() + result.lastLength - length, length);
                f.checkLength = length;
                checked = true;
            }
        } else {
            f.size = st.st_size;
        }
        if (f.invalid)
            f.size = st.st_size;
        if (ok && !checked)
            ok = readCheck(fd, f);
        if (ok)
            keepLog(entry.path, std::move(log), st);
        if (!ok)
            f = File{};
        return ok;
    }
};

// ------------------------------------------------------------------ reader

CodexQuotaReader::CodexQuotaReader(std::optional<QString> root)
    : m_root(std::move(root)), m_cache(std::make_unique<Cache>())
{}

CodexQuotaReader::CodexQuotaReader(std::optional<QString> root, QString defaultCodexRoot)
    : m_root(std::move(root)), m_defaultCodexRoot(std::move(defaultCodexRoot)), m_cache(std::make_unique<Cache>())
{}

CodexQuotaReader::~CodexQuotaReader() = default;

CodexQuotaSnapshot CodexQuotaReader::readQuota()
{
    CodexLogAccess access;
    bool keptGrant = false; // the grant's answer was a kept one: its logs were not looked for
    if (m_root) {
        access.sessionsURL = *m_root;
    } else if (auto bookmarked = m_cache->grant.resolve(&keptGrant)) {
        access = *bookmarked;
    } else {
        const QString codexRoot = m_defaultCodexRoot.value_or(CodexLogAccess::defaultCodexRoot());
        access.sessionsURL = QDir::cleanPath(codexRoot + QStringLiteral("/sessions"));
    }
    const QString scope = access.scopeURL.value_or(access.sessionsURL);
    const bool entered = FolderGrant::startAccessing(scope);

    Cache &cache = *m_cache;
    if (!cache.synced || cache.lastFolder != access.sessionsURL)
        cache.lister.resetChanges();
    CodexLogLister::Changes changes = cache.lister.listChanges(access.sessionsURL);
    const bool nothingNew = !changes.full && changes.entries.empty() && changes.gone.empty() && cache.retry.empty();
    if (keptGrant && access.usesBookmark && nothingNew && cache.listed.empty()) {
        // A granted folder that lists no log: the grant is looked over again (and goes,
        // should the folder hold none).
        if (entered)
            FolderGrant::stopAccessing(scope);
        cache.grant.forget();
        return readQuota();
    }
    if (nothingNew && cache.last && cache.synced && cache.lastFolder == access.sessionsURL) {
        CodexQuotaSnapshot kept = *cache.last;
        if (entered)
            FolderGrant::stopAccessing(scope);
        return kept;
    }
    cache.last.reset();
    cache.lastFolder = access.sessionsURL;
    bool complete = true; // every entry of the list was taken in
    if (changes.full) {
        // The whole list: each entry is looked over, and the slots of entries no longer listed go.
        const std::uint64_t generation = ++cache.generation;
        for (const CodexLogFiles::Entry &entry : changes.entries) {
            if (cache.stopped()) {
                complete = false;
                break;
            }
            cache.apply(entry);
        }
        if (complete) {
            for (auto it = cache.listed.begin(); it != cache.listed.end();) {
                if (it->second.generation != generation) {
                    cache.unrank(it->second);
                    cache.retry.erase(it->first);
                    cache.dropLog(it->first);
                    it = cache.listed.erase(it);
                } else {
                    ++it;
                }
            }
        }
    } else {
        // Only what changed, and the files that could not be read before.
        for (const std::string &path : changes.gone)
            cache.erase(path);
        for (const CodexLogFiles::Entry &entry : changes.entries) {
            if (cache.stopped()) {
                complete = false;
                break;
            }
            cache.apply(entry);
        }
        if (complete && !cache.retry.empty()) {
            std::vector<CodexLogFiles::Entry> again;
            for (const auto &[path, entry] : cache.retry)
                again.push_back(entry);
            for (const CodexLogFiles::Entry &entry : again)
                cache.apply(entry, false);
        }
    }
    cache.synced = complete;

    CodexQuotaSnapshot result;
    if (cache.listed.empty()) {
        result = CodexQuotaRules::noFilesSnapshot(QDir::cleanPath(access.sessionsURL));
    } else if (cache.ranks.empty()) {
        result = CodexQuotaRules::noEventSnapshot(qsizetype(cache.listed.size()));
    } else {
        const Cache::Slot &slot = *cache.ranks.rbegin()->slot;
        const auto best = Cache::bestOf(slot);
        result = best->first->snapshot;
        result.freshness = best->second == distantPast ? std::nullopt : std::optional(fromMs(best->second));
    }
    if (keptGrant && access.usesBookmark && cache.listed.empty()) {
        if (entered)
            FolderGrant::stopAccessing(scope);
        cache.grant.forget();
        return readQuota();
    }
    if (complete && cache.retry.empty())
        cache.last = result;
    if (entered)
        FolderGrant::stopAccessing(scope);
    return result;
}

void CodexQuotaReader::setStopFlag(std::shared_ptr<const std::atomic_bool> stop)
{
    m_cache->stop = stop;
    m_cache->reader = CodexLineReader(std::move(stop));
}

void CodexQuotaReader::simulateOverflow()
{
    m_cache->lister.simulateOverflow();
}

void CodexQuotaReader::setWatchLimit(int limit)
{
    m_cache->lister.setWatchLimit(limit);
}

CodexLogLister::Counters CodexQuotaReader::walkCounters() const
{
    return m_cache->lister.counters();
}

// ------------------------------------------------------------------ the reading rules
//
