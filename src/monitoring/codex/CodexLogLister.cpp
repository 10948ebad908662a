#include "monitoring/codex/CodexLogLister.h"

#include "system/files/DirectoryReader.h"
#include "system/files/InotifyWatches.h"
#include "system/files/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The watching walk: CodexLogLister.

using CodexLogFiles::Entry;
using CodexLogFiles::isJsonlName;

// ------------------------------------------------------------------ CodexLogLister

namespace {

constexpr uint32_t watchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

struct FolderName
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool jsonl = false;
};

} // namespace

struct CodexLogLister::State
{
    using Name = FolderName;
    struct Folder
    {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        timespec changed{};
        bool kept = false; // `names` may be used again while the times stay
        std::vector<Name> names;
        std::uint64_t generation = 0;
    };
    std::unordered_map<std::string, Folder> folders;
    std::uint64_t generation = 0;
    std::size_t plainCount = 0; // entries of the last unwatched walk

    std::vector<Entry> listPlain(const std::string &top);

    // ---- watching
    struct Node;
    struct Item
    {
        std::string name;
        unsigned char type = DT_UNKNOWN;
        bool jsonl = false;
        bool statOk = false;
        struct stat info
        {
        };
        std::unique_ptr<Node> folder; // for a subfolder
    };
    struct Node
    {
        Node *parent = nullptr;
        std::string path;
        int depth = 0;
        int wd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool listed = false; // opened, watched and listed; otherwise it contributes nothing
        bool dead = false; // taken out of the tree during this walk
        std::vector<Item> items; // sorted by name
    };

    bool watching = false;
    bool hasVolatile = true; // the last collect() met entries looked up on every walk
    bool armed = false; // `root` is complete and every listed folder is watched
    bool watchFailed = false;
    timespec retryAt{};
    std::string rootPath;
    std::unique_ptr<Node> root;
    InotifyWatches<Node> watches{watchMask};
    std::vector<std::unique_ptr<Node>> graveyard;
    CodexLogLister::Counters counters;
    // For listChanges(): the *.jsonl paths whose entries this walk listed, looked
    // up or took out, and those looked up on every walk.
    std::vector<std::string> touched;
    std::set<std::string> volatiles;
    bool deltaBase = false; // the consumer of listChanges() holds the whole list as of the last walk

    ~State() { closeQueue(); }
    void closeQueue();
    void forget(Node *node);
    bool load(Node *node, std::vector<Node *> *later);
    bool relist(Node *node, std::vector<Node *> &pending);
    void lookUp(const std::string &path, Item &item);
    // The entry `name` of the listed folder `node` (open as `fd`); a log file's entry
    // is looked up at once.
    Item itemFor(Node *node, int fd, FolderName &&name);
    bool rebuild(const std::string &top);
    bool applyEvents();
    // Brings the watched tree of `top` up to date: true when the kept tree took
    // its events, false when a new one was built, nothing when the folder is to
    // be listed plainly.
    std::optional<bool> follow(const std::string &top);
    void collect(Node *node, std::vector<Entry> &out);
    Item *find(const std::string &path);
};

namespace {

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Strictly before `limit`.
bool before(const timespec &t, const timespec &limit)
{
    return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

// The sorted names of the folder `fd` (which may be an O_PATH one), hidden ones
// left out; `fd` stays open. Fails where the folder may not be read.
bool readNames(int fd, std::vector<FolderName> &out)
{
    out.clear();
    DirectoryReader dir = DirectoryReader::reopen(fd);
    if (!dir.isOpen())
        return false;
    while (const dirent *e = dir.next()) {
        if (e->d_name[0] == '.')
            continue; // hidden
        FolderName n{e->d_name, e->d_type, false};
        if (n.type == DT_UNKNOWN) {
            struct stat st
            {
            };
            n.type = dir.statEntry(e->d_name, st) && S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        n.jsonl = isJsonlName(n.name);
        out.push_back(std::move(n));
    }
    std::sort(out.begin(), out.end(), [](const FolderName &a, const FolderName &b) { return a.name < b.name; });
    return true;
}

} // namespace

CodexLogLister::CodexLogLister(Watch watch) : m_state(std::make_unique<State>())
{
    m_state->watching = watch == Watch::On;
}

CodexLogLister::~CodexLogLister() = default;

std::vector<Entry> CodexLogLister::State::listPlain(const std::string &topPath)
{
    State &state = *this;
    ++state.counters.fullWalks;
    const std::uint64_t generation = ++state.generation;
    // A listing is kept only when the folder's status-change time is well
    // before this moment: any later change to the folder (even one that puts
    // the modification time back) then gives it a later one, also where the
    // file system's clock is coarse.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec settled{now.tv_sec - 3, now.tv_nsec};

    struct Frame
    {
        std::string path;
        const std::vector<State::Name> *names = nullptr;
        std::vector<std::pair<bool, struct stat>> looked; // per name; *.jsonl ones only
        std::size_t next = 0;
    };
    // Opens the folder, brings its names up to date and looks up its *.jsonl entries.
    auto load = [&](Frame &frame) -> bool {
        // A path-only handle is enough to look the folder and its entries up; it
        // is opened for reading only when its names are read again.
        const UniqueFd folderFd(::open(frame.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int fd = folderFd.get();
        if (fd < 0) {
            state.folders.erase(frame.path);
            return false;
        }
        struct stat st
        {
        };
        if (fstat(fd, &st) != 0) {
            state.folders.erase(frame.path);
            return false;
        }
        State::Folder &f = state.folders[frame.path];
        const bool reuse = f.kept && f.device == st.st_dev && f.inode == st.st_ino && sameTime(f.modified, st.st_mtim)
            && sameTime(f.changed, st.st_ctim);
        if (!reuse) {
            ++state.counters.folderListings;
            if (!readNames(fd, f.names)) {
                state.folders.erase(frame.path);
                return false;
            }
            f.device = st.st_dev;
            f.inode = st.st_ino;
            f.modified = st.st_mtim;
            f.changed = st.st_ctim;
            f.kept = before(st.st_ctim, settled);
        }
        f.generation = generation;
        frame.names = &f.names;
        frame.looked.assign(f.names.size(), {false, {}});
        for (std::size_t i = 0; i < f.names.size(); ++i)
            if (f.names[i].jsonl && ++state.counters.entryLookups)
                frame.looked[i].first = fstatat(fd, f.names[i].name.c_str(), &frame.looked[i].second, 0) == 0;
        return true;
    };

    std::vector<Entry> out;
    out.reserve(state.plainCount); // as many as last time, most likely
    std::vector<Frame> stack;
    Frame top;
    top.path = topPath;
    if (!top.path.empty() && load(top)) {
        stack.push_back(std::move(top));
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.next >= f.names->size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t i = f.next++;
            const State::Name &n = (*f.names)[i];
            std::string path = f.path == "/" ? "/" + n.name : f.path + "/" + n.name;
            if (n.jsonl) {
                Entry e;
                e.path = path;
                e.statOk = f.looked[i].first;
                e.info = f.looked[i].second;
                out.push_back(std::move(e));
            }
            if (n.type == DT_DIR) {
                Frame child;
                child.path = std::move(path);
                if (load(child))
                    stack.push_back(std::move(child)); // `f` is not used after this
            }
        }
    }
    for (auto it = state.folders.begin(); it != state.folders.end();) {
        if (it->second.generation != generation)
            it = state.folders.erase(it);
        else
            ++it;
    }
    state.plainCount = out.size();
    return out;
}

// ------------------------------------------------------------------ watching

namespace {

std::string childPath(const std::string &parent, const std::string &name)
{
    return parent == "/" ? "/" + name : parent + "/" + name;
}

timespec monotonicNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

} // namespace

void CodexLogLister::State::closeQueue()
{
    watches.closeQueue();
    armed = false;
}

// Takes `node`'s contents and watch out of the tree; the node itself is marked dead.
void CodexLogLister::State::forget(Node *node)
{
    for (Item &item : node->items) {
        if (item.jsonl)
            touched.push_back(childPath(node->path, item.name));
        if (item.folder) {
            forget(item.folder.get());
            graveyard.push_back(std::move(item.folder));
        }
    }
    node->items.clear();
    if (node->wd >= 0) {
        watches.release(node->wd, node);
        node->wd = -1;
    }
    node->listed = false;
    node->dead = true;
}

void CodexLogLister::State::lookUp(const std::string &path, Item &item)
{
    ++counters.entryLookups;
    item.statOk = ::stat(path.c_str(), &item.info) == 0;
    if (!item.statOk)
        item.info = {};
}

// Watches and lists the folder at `node->path`, then its subfolders (now, or
// later through `later`). False when a watch could not be added.
auto CodexLogLister::State::itemFor(Node *node, int fd, FolderName &&name) -> Item
{
    Item item;
    item.name = std::move(name.name);
    item.type = name.type;
    item.jsonl = name.jsonl;
    if (item.jsonl) {
        touched.push_back(childPath(node->path, item.name));
        ++counters.entryLookups;
        item.statOk = fstatat(fd, item.name.c_str(), &item.info, 0) == 0;
        if (!item.statOk)
            item.info = {};
    }
    return item;
}

bool CodexLogLister::State::load(Node *node, std::vector<Node *> *later)
{
    node->dead = false;
    node->listed = false;
    node->items.clear();
    UniqueFd folderFd(::open(node->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int fd = folderFd.get();
    if (fd < 0)
        return true; // contributes nothing; an event in its parent brings it back
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        return true;
    node->device = st.st_dev;
    node->inode = st.st_ino;
    // The watch comes first, so that whatever changes after the listing is reported.
    int wd = -1;
    if (watches.hasRoom())
        wd = watches.addWatch(fd);
    std::vector<FolderName> names;
    ++counters.folderListings;
    if (!readNames(fd, names)) {
        // Unreadable: nothing to watch; a change of its permissions shows in its parent.
        if (wd >= 0 && !watches.isHeld(wd))
            watches.removeWatch(wd);
        return true;
    }
    if (wd < 0 || watches.isHeld(wd)) {
        // No watch left, or the same folder reached twice (a bind mount).
        watchFailed = true;
        return false;
    }
    node->wd = wd;
    watches.hold(wd, node);
    node->items.reserve(names.size());
    for (FolderName &n : names) {
        Item item = itemFor(node, fd, std::move(n));
        node->items.push_back(std::move(item));
    }
    folderFd.reset(); // not held while the subfolders are loaded
    node->listed = true;
    for (Item &item : node->items) {
        if (item.type != DT_DIR)
            continue;
        item.folder = std::make_unique<Node>();
        Node *child = item.folder.get();
        child->parent = node;
        child->path = childPath(node->path, item.name);
        child->depth = node->depth + 1;
        if (later)
            later->push_back(child);
        else if (!load(child, nullptr))
            return false;
    }
    return true;
}

// Reads a watched folder's names again; kept subfolders stay, new ones go to
// `pending`. False when the folder at the path is no longer this one.
bool CodexLogLister::State::relist(Node *node, std::vector<Node *> &pending)
{
    const UniqueFd folderFd(::open(node->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int fd = folderFd.get();
    struct stat st
    {
    };
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != node->device || st.st_ino != node->inode)
        return false;
    std::vector<FolderName> names;
    ++counters.folderListings;
    if (!readNames(fd, names))
        return false;
    auto drop = [this](std::unique_ptr<Node> &folder) {
        if (folder) {
            forget(folder.get());
            graveyard.push_back(std::move(folder));
        }
    };
    std::vector<Item> old = std::move(node->items);
    for (const Item &item : old)
        if (item.jsonl)
            touched.push_back(childPath(node->path, item.name));
    node->items.clear();
    node->items.reserve(names.size());
    std::size_t j = 0;
    for (FolderName &n : names) {
        while (j < old.size() && old[j].name < n.name)
            drop(old[j++].folder);
        std::unique_ptr<Node> kept;
        if (j < old.size() && old[j].name == n.name)
            kept = std::move(old[j++].folder);
        Item item = itemFor(node, fd, std::move(n));
        if (item.type == DT_DIR) {
            struct stat cs
            {
            };
            // A kept folder must still be watched: one deleted and made again may
            // get the old inode number back, and its watch is gone with the old one.
            if (kept && kept->listed && kept->wd >= 0 && fstatat(fd, item.name.c_str(), &cs, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(cs.st_mode) && cs.st_dev == kept->device && cs.st_ino == kept->inode)
                item.folder = std::move(kept);
            drop(kept);
            if (!item.folder) {
                item.folder = std::make_unique<Node>();
                item.folder->parent = node;
                item.folder->path = childPath(node->path, item.name);
                item.folder->depth = node->depth + 1;
                pending.push_back(item.folder.get());
            }
        } else {
            drop(kept);
        }
        node->items.push_back(std::move(item));
    }
    while (j < old.size())
        drop(old[j++].folder);
    return true;
}

// Reads the pending events and brings what they name up to date. False when
// the tree has to be walked in full instead.
bool CodexLogLister::State::applyEvents()
{
    if (!watches.isOpen())
        return false;
    bool overflow = false;
    std::unordered_set<Node *> relists, reloads;
    std::vector<std::pair<Node *, std::string>> lookups;
    if (watches.drain([&](const struct inotify_event &event) {
            Node *node = watches.owner(event.wd);
            if (!node)
                return;
            if (event.len > 0 && event.name[0]) {
                if (event.name[0] == '.')
                    return; // hidden entries are never listed
                if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                    relists.insert(node);
                else
                    lookups.emplace_back(node, event.name);
                return;
            }
            if (!(event.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)))
                return;
            if (!node->parent) {
                overflow = true; // the root itself changed
                return;
            }
            if (event.mask & IN_IGNORED) {
                watches.forget(event.wd);
                node->wd = -1;
            }
            if (event.mask & IN_ATTRIB)
                reloads.insert(node); // its permissions may decide what can be read below it
            else
                relists.insert(node->parent);
        }))
        overflow = true;
    if (overflow)
        return false;

    struct Step
    {
        Node *node;
        bool reload;
    };
    std::vector<Step> steps;
    for (Node *node : relists)
        if (!reloads.contains(node))
            steps.push_back({node, false});
    for (Node *node : reloads)
        steps.push_back({node, true});
    std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.node->depth < b.node->depth; });
    std::vector<Node *> pending;
    for (const Step &step : steps) {
        if (step.node->dead)
            continue;
        if (step.reload) {
            forget(step.node);
            step.node->dead = false;
            pending.push_back(step.node);
        } else if (step.node->listed && !relist(step.node, pending)) {
            return false;
        }
    }
    // New folders are watched once every folder of this round has let go of what left it.
    for (Node *node : pending)
        if (!node->dead && !load(node, nullptr))
            return false;

    std::sort(lookups.begin(), lookups.end());
    lookups.erase(std::unique(lookups.begin(), lookups.end()), lookups.end());
    for (const auto &[node, name] : lookups) {
        if (node->dead || !node->listed)
            continue;
        const auto it = std::lower_bound(node->items.begin(), node->items.end(), name,
                                         [](const Item &item, const std::string &n) { return item.name < n; });
        if (it == node->items.end() || it->name != name)
            continue;
        if (it->jsonl) {
            touched.push_back(childPath(node->path, name));
            lookUp(touched.back(), *it);
        }
        if (it->folder && !it->folder->listed && !load(it->folder.get(), nullptr))
            return false; // a folder that could not be read before may be readable now
    }
    return true;
}

// A full walk that sets up the watches. False when they could not all be added.
bool CodexLogLister::State::rebuild(const std::string &top)
{
    closeQueue();
    if (root) {
        forget(root.get());
        graveyard.push_back(std::move(root));
    }
    rootPath = top;
    watchFailed = false;
    const timespec now = monotonicNow();
    if (now.tv_sec < retryAt.tv_sec)
        return false;
    if (!watches.openQueue()) {
        retryAt = {now.tv_sec + watchRetryDelaySeconds, 0};
        return false;
    }
    ++counters.fullWalks;
    root = std::make_unique<Node>();
    root->path = top;
    if (!load(root.get(), nullptr)) {
        closeQueue();
        forget(root.get());
        graveyard.push_back(std::move(root));
        retryAt = {now.tv_sec + watchRetryDelaySeconds, 0};
        return false;
    }
    folders.clear(); // the unwatched walk's listings are of no more use
    if (!root->listed) {
        closeQueue(); // missing or unreadable: looked for again next time
        return true;
    }
    armed = true;
    return true;
}

void CodexLogLister::State::collect(Node *node, std::vector<Entry> &out)
{
    for (Item &item : node->items) {
        if (item.jsonl || (item.folder && item.folder->listed)) {
            std::string path = childPath(node->path, item.name);
            if (item.jsonl) {
                // Links, folders and files with several names may change without an
                // event in this folder.
                if (!item.statOk || !S_ISREG(item.info.st_mode) || item.info.st_nlink > 1 || item.type == DT_LNK) {
                    hasVolatile = true;
                    lookUp(path, item);
                    volatiles.insert(path);
                }
                Entry e;
                e.path = path;
                e.statOk = item.statOk;
                e.info = item.info;
                out.push_back(std::move(e));
            }
            if (item.folder && item.folder->listed)
                collect(item.folder.get(), out);
        }
    }
}

namespace {

bool isVolatile(const CodexLogLister::State::Item &item)
{
    return !item.statOk || !S_ISREG(item.info.st_mode) || item.info.st_nlink > 1 || item.type == DT_LNK;
}

} // namespace

CodexLogLister::State::Item *CodexLogLister::State::find(const std::string &path)
{
    if (!root || !root->listed || path.size() <= rootPath.size() || path.compare(0, rootPath.size(), rootPath) != 0)
        return nullptr;
    std::size_t at = rootPath.size();
    if (rootPath != "/") {
        if (path[at] != '/')
            return nullptr;
        ++at;
    }
    Node *node = root.get();
    for (;;) {
        const std::size_t slash = path.find('/', at);
        const std::string_view name =
            std::string_view(path).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const auto it =
            std::lower_bound(node->items.begin(), node->items.end(), name,
                             [](const Item &item, std::string_view n) { return std::string_view(item.name) < n; });
        if (it == node->items.end() || it->name != name)
            return nullptr;
        if (slash == std::string::npos)
            return &*it;
        if (!it->folder || !it->folder->listed)
            return nullptr;
        node = it->folder.get();
        at = slash + 1;
    }
}

std::optional<bool> CodexLogLister::State::follow(const std::string &top)
{
    bool ready = false;
    if (armed && rootPath == top && root) {
        struct stat st
        {
        };
        if (::stat(top.c_str(), &st) == 0 && st.st_dev == root->device && st.st_ino == root->inode)
            ready = applyEvents();
    }
    const bool built = ready || rebuild(top);
    graveyard.clear();
    if (!built)
        return std::nullopt;
    return ready;
}

namespace {

// The folder's path as the walk names it: no trailing slashes.
std::string topPath(const QString &folder)
{
    std::string top = QFile::encodeName(folder).toStdString();
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    return top;
}

} // namespace

CodexLogLister::Changes CodexLogLister::listChanges(const QString &folder)
{
    Changes changes;
    State &s = *m_state;
    const std::string top = topPath(folder);
    std::optional<bool> followed;
    if (s.watching && !top.empty()) {
        s.touched.clear();
        followed = s.follow(top);
    }
    if (!followed) {
        s.deltaBase = false;
        changes.entries = s.listPlain(top);
        return changes;
    }
    const bool ready = *followed;
    if (!ready || !s.deltaBase) {
        s.volatiles.clear();
        s.hasVolatile = false;
        if (s.root && s.root->listed)
            s.collect(s.root.get(), changes.entries);
        s.touched.clear();
        s.deltaBase = true;
        return changes;
    }
    // Only what the events named, and what is looked up on every walk.
    for (const std::string &path : s.volatiles) {
        if (State::Item *item = s.find(path)) {
            s.lookUp(path, *item);
            s.touched.push_back(path);
        }
    }
    std::sort(s.touched.begin(), s.touched.end());
    s.touched.erase(std::unique(s.touched.begin(), s.touched.end()), s.touched.end());
    for (std::string &path : s.touched) {
        const State::Item *item = s.find(path);
        if (item && item->jsonl) {
            if (isVolatile(*item))
                s.volatiles.insert(path);
            else
                s.volatiles.erase(path);
            Entry e;
            e.statOk = item->statOk;
            e.info = item->info;
            e.path = std::move(path);
            changes.entries.push_back(std::move(e));
        } else {
            s.volatiles.erase(path);
            changes.gone.push_back(std::move(path));
        }
    }
    s.touched.clear();
    changes.full = false;
    return changes;
}

void CodexLogLister::resetChanges()
{
    m_state->deltaBase = false;
}

std::vector<Entry> CodexLogLister::list(const QString &folder, bool *unchanged)
{
    if (unchanged)
        *unchanged = false;
    State &s = *m_state;
    s.deltaBase = false;
    s.touched.clear();
    const std::string top = topPath(folder);
    if (!s.watching || top.empty())
        return s.listPlain(top);
    const Counters before = s.counters;
    const std::optional<bool> followed = s.follow(top);
    if (!followed)
        return s.listPlain(top);
    const bool ready = *followed;
    if (unchanged && ready && !s.hasVolatile && s.counters.fullWalks == before.fullWalks
        && s.counters.folderListings == before.folderListings && s.counters.entryLookups == before.entryLookups) {
        *unchanged = true;
        return {};
    }
    std::vector<Entry> out;
    s.hasVolatile = false;
    if (s.root && s.root->listed)
        s.collect(s.root.get(), out);
    return out;
}

void CodexLogLister::simulateOverflow()
{
    m_state->watches.simulateOverflow();
}

void CodexLogLister::setWatchLimit(int limit)
{
    m_state->watches.setLimit(limit);
    m_state->retryAt = {}; // the next walk tries again
}

CodexLogLister::Counters CodexLogLister::counters() const
{
    Counters c = m_state->counters;
    c.watches = m_state->watches.count();
    return c;
}
