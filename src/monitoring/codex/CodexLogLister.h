#pragma once

#include "monitoring/codex/CodexLogFiles.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

// CodexLogFiles::list() for repeated walks of the same tree. The result is
// always the one CodexLogFiles::list() gives.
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
class CodexLogLister
{
public:
    enum class Watch { Off, On };
    explicit CodexLogLister(Watch watch = Watch::Off);
    ~CodexLogLister();
    CodexLogLister(const CodexLogLister &) = delete;
    CodexLogLister &operator=(const CodexLogLister &) = delete;

    // With `unchanged`: when the walk is served from the watched tree, no event
    // named anything in it and no entry in it has to be looked up on every walk,
    // *unchanged is set and nothing is returned: the previous list() still stands.
    std::vector<CodexLogFiles::Entry> list(const QString &folder, bool *unchanged = nullptr);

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
        std::vector<CodexLogFiles::Entry> entries;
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
        int fullWalks = 0; // walks that listed every folder and looked up every entry
        int folderListings = 0; // folders whose names were read
        int entryLookups = 0; // *.jsonl entries looked up
        int watches = 0; // watches held now
    };
    Counters counters() const;

    static constexpr int watchRetryDelaySeconds = 600;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
