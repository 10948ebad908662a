#pragma once

// The folders from where a depth-first walk began down to the one it reads, holding
// only a few of them open: however deep the walk goes, it keeps at most `openLimit`
// descriptors (and the first folder's). A folder closed on the way down has its
// unread entries kept in memory; when the walk comes back to it, it is opened again
// from the nearest folder still open, one name at a time without following a link,
// and only if it is still the folder that was left (same device, inode and mount):
// one swapped meanwhile is lost to the walk (`lost()`), as a folder that vanished is.

#include "system/files/DirectoryReader.h"
#include "system/files/FolderPlace.h"
#include "system/files/UniqueFd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class FolderStack
{
public:
    static constexpr std::size_t defaultOpenLimit = 32;

    explicit FolderStack(std::size_t openLimit = defaultOpenLimit);

    // An entry of the deepest folder; `name` stays valid until the next call.
    struct Entry
    {
        const char *name = nullptr;
        unsigned char type = DT_UNKNOWN;
    };

    // Goes down into the open folder `fd` (taken), named `name` in the deepest one
    // (anything for the first), which lies at `place`. With `read`, its entries are
    // read through next(); without, the caller lists it itself through fd(). False,
    // and nothing pushed, when a folder to read cannot be read.
    bool push(UniqueFd fd, std::string name, const FolderPlace &place, bool read = true);
    // Leaves the deepest folder; the one above is open again after it, or lost.
    void pop();
    void clear() { m_levels.clear(); }

    bool empty() const { return m_levels.empty(); }
    std::size_t size() const { return m_levels.size(); }
    // How many of the folders are open now (for tests of the bound).
    std::size_t openCount() const;

    // The deepest folder's descriptor; -1 when it is lost.
    int fd() const;
    // The deepest folder could not be opened again as itself: gone or replaced.
    bool lost() const;
    // The deepest folder's next entry other than "." and ".."; nothing at its end,
    // on a read error, or when it is lost.
    std::optional<Entry> next();

    // What the entry is, as DirectoryReader::kindOf tells it, and the subfolder
    // opened with DirectoryReader::folderFlags (-1, errno set, when it cannot be).
    DirectoryReader::Kind kindOf(const Entry &entry) const;
    int openFolder(const char *name) const;

private:
    struct Level
    {
        std::string name;
        FolderPlace place;
        bool reading = false; // its entries come from `reader` or `unread`
        DirectoryReader reader; // while open and read through next()
        UniqueFd fd; // while open otherwise
        bool drained = false; // the reader was closed: what it had not handed out is in `unread`
        std::vector<std::pair<std::string, unsigned char>> unread;
        std::size_t unreadAt = 0;
        bool lost = false;

        bool isOpen() const { return reader.isOpen() || fd.isOpen(); }
        int descriptor() const { return reader.isOpen() ? reader.fd() : fd.get(); }
    };

    // Closes folders above the deepest until the bound holds again.
    void keepBound();
    // Opens the deepest folder again, from the nearest open one above it.
    void reopenDeepest();

    std::size_t m_openLimit;
    std::vector<Level> m_levels;
};
