/*
 * Keeps the chain of folders a walk is inside as Levels. Each level holds a reader for next(), a
 * plain descriptor, or nothing once it is closed. push adds the deepest, and keepBound then closes
 * middle levels, first saving a reader's remaining entries in memory. pop removes the deepest; if
 * the new deepest was closed, reopenDeepest opens it again by name from the nearest open level and
 * checks its FolderPlace. When that fails, the deepest level is marked lost: fd() is then -1 and
 * next() gives nothing.
 */
#include "system/files/FolderStack.h"

#include "system/files/OpenBeneath.h"

#include <algorithm>

namespace {

// All three must match: the same inode number on another device, or the same folder seen through
// another mount, counts as a different place.
bool samePlace(const FolderPlace &a, const FolderPlace &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.mount == b.mount;
}

} // namespace

// Raised to at least 2, since keepBound never closes the first folder or the deepest.
FolderStack::FolderStack(std::size_t openLimit) : m_openLimit(std::max<std::size_t>(openLimit, 2))
{}

bool FolderStack::push(UniqueFd fd, std::string name, const FolderPlace &place, bool read)
{
    Level level;
    level.name = std::move(name);
    level.place = place;
    level.reading = read;
    if (read) {
        // The reader takes the descriptor and closes it when it cannot read it, so a failed push
        // leaves nothing open.
        level.reader = DirectoryReader(fd.release());
        if (!level.reader.isOpen())
            return false;
    } else {
        // Without read, an invalid descriptor is refused as well.
        if (!fd)
            return false;
        level.fd = std::move(fd);
    }
    m_levels.push_back(std::move(level));
    // Closing happens after the push, so the new deepest is open and counted.
    keepBound();
    return true;
}

void FolderStack::pop()
{
    if (m_levels.empty())
        return;
    m_levels.pop_back();
    // Only a closed level that is not already lost is opened again; a lost one stays lost.
    if (!m_levels.empty() && !m_levels.back().isOpen() && !m_levels.back().lost)
        reopenDeepest();
}

std::size_t FolderStack::openCount() const
{
    return std::size_t(std::count_if(m_levels.begin(), m_levels.end(), [](const Level &l) { return l.isOpen(); }));
}

int FolderStack::fd() const
{
    return m_levels.empty() ? -1 : m_levels.back().descriptor();
}

bool FolderStack::lost() const
{
    return !m_levels.empty() && m_levels.back().lost;
}

std::optional<FolderStack::Entry> FolderStack::next()
{
    if (m_levels.empty())
        return std::nullopt;
    Level &level = m_levels.back();
    // A level pushed without read gives no entries; its caller lists it through fd().
    if (level.lost || !level.reading)
        return std::nullopt;
    // A drained level hands out the entries keepBound saved, even after it is open again, because
    // its reader is gone.
    if (level.drained) {
        if (level.unreadAt >= level.unread.size())
            return std::nullopt;
        const auto &[name, type] = level.unread[level.unreadAt++];
        return Entry{name.c_str(), type};
    }
    const dirent *entry = level.reader.next();
    if (!entry)
        return std::nullopt;
    return Entry{entry->d_name, entry->d_type};
}

DirectoryReader::Kind FolderStack::kindOf(const Entry &entry) const
{
    // Uses the deepest folder's descriptor. When that is -1, an entry reported as a folder is
    // still a Folder and everything else is Other.
    return DirectoryReader::kindAt(fd(), entry.name, entry.type);
}

int FolderStack::openFolder(const char *name) const
{
    const int at = fd();
    if (at < 0) {
        errno = EBADF;
        return -1;
    }
    return ::openat(at, name, DirectoryReader::folderFlags);
}

void FolderStack::keepBound()
{
    std::size_t open = openCount();
    // The first folder stays open: every other is found again from it at worst.
    for (std::size_t i = 1; open > m_openLimit && i + 1 < m_levels.size(); ++i) {
        Level &level = m_levels[i];
        // Levels already closed do not count toward the bound.
        if (!level.isOpen())
            continue;
        if (level.reader.isOpen()) {
            // A folder's read position goes with its descriptor, so the rest of its entries are
            // read now; e.g. a folder left after 3 of its 10 entries keeps the other 7 as names
            // and types.
            while (const dirent *entry = level.reader.next())
                level.unread.emplace_back(entry->d_name, entry->d_type);
            // Assigning an empty reader closes the descriptor and frees the buffer.
            level.reader = {};
            level.drained = true;
        }
        level.fd.reset();
        --open;
    }
}

void FolderStack::reopenDeepest()
{
    const std::size_t deepest = m_levels.size() - 1;
    std::size_t from = deepest;
    // from stops at the nearest open level above the deepest, or at level 0.
    while (from > 0 && !m_levels[from].isOpen())
        --from;
    // With no open level above to start from, there is no way down, and the deepest is lost.
    if (!m_levels[from].isOpen() || m_levels[from].lost) {
        m_levels[deepest].lost = true;
        return;
    }
    // The folders nearest the deepest stay open, up to the bound, so that the walk's
    // way back up opens each folder again once, not once for each below it.
    const std::size_t keepFrom = deepest + 2 > m_openLimit ? deepest + 2 - m_openLimit : 0;
    // keepFrom worked through: with a limit of 32 and the deepest at 40, keepFrom is 40 + 2 - 32 =
    // 10. Levels from+1 to 9 are closed once the level below them is open, and levels 10 to 39
    // stay open.
    for (std::size_t i = from + 1; i <= deepest; ++i) {
        Level &level = m_levels[i];
        // Each level is opened by its recorded name under the level just above it, which the
        // previous step left open.
        UniqueFd fd = openBeneath(m_levels[i - 1].descriptor(), level.name, DirectoryReader::folderFlags);
        const auto place = fd ? FolderPlace::of(fd.get()) : std::nullopt;
        if (i - 1 > from && i - 1 < keepFrom)
            m_levels[i - 1].fd.reset(); // only the way to this one
        // A folder that is missing, or that has another device, inode or mount than when it was
        // pushed, ends the climb. The deepest level is marked lost, not the level that failed.
        if (!place || !samePlace(*place, level.place)) {
            m_levels[deepest].lost = true;
            return;
        }
        // Kept as a plain descriptor, because a level closed by keepBound was drained and its
        // entries now come from unread.
        level.fd = std::move(fd);
    }
    // Those far above the deepest go again first.
    keepBound();
}
