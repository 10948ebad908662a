#include "monitoring/CacheSizeIndex.h"

#include "monitoring/CacheWalkBudget.h"
#include "platform/DirectoryReader.h"
#include "platform/FolderPlace.h"
#include "platform/InotifyWatches.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int directoryFlags = DirectoryReader::folderFlags;

// Everything that can change a folder's measured size: entries coming and going,
// sizes changing, and permissions deciding what can be read.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Totals are kept exactly; what is reported saturates like the full walk's sum.
using Wide = unsigned __int128;

quint64 saturated(Wide v) { return v > Wide(~quint64(0)) ? ~quint64(0) : quint64(v); }

bool stopped(const CacheSizeIndex::StopFlag &stop) { return stop && stop->load(std::memory_order_relaxed); }

bool hidden(const char *name) { return name[0] == '.'; }

using Clock = CacheWalkBudget::Clock;

} // namespace

struct CacheSizeIndex::Node
{
    Node *parent = nullptr;
    Tree *tree = nullptr;
    std::string name; // empty for a tree's root
    int wd = -1;
    quint64 dev = 0;
    quint64 ino = 0;
    quint64 mount = 0; // the mount the folder lies on; its subfolders on another are skipped
    int depth = 0;
    bool hardLinks = false; // holds a regular file with more than one link
    Wide direct = 0;        // the regular files directly inside
    Wide total = 0;         // direct plus every readable subfolder's total
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    // A folder without a watch is a part: it keeps no children, and `total` is the
    // figure of its last walk, walked again on the budget.
    bool part = false;
    quint64 partFolders = 0;  // folders the last walk met, itself included
    Clock::duration cost{};   // what the last walk took
    Clock::time_point dueAt{};
    qint64 scannedAtMs = 0; // when the last walk ended (wall clock)
    quint64 walkedIn = 0;   // the measurement that ended it
};

struct CacheSizeIndex::Tree
{
    QString path;
    QByteArray native;
    std::unique_ptr<Node> root; // absent: not measured yet, missing or unreadable
    bool rebuild = true;
};

// A walk of one part, which may take several measurements: the open folders from
// the part down to the one being read.
struct CacheSizeIndex::Walk
{
    Node *node = nullptr;
    std::vector<DirectoryReader> dirs;
    Wide sum = 0;
    quint64 folders = 0;
    Clock::duration spent{};

    void close()
    {
        dirs.clear();
        node = nullptr;
        sum = 0;
        folders = 0;
        spent = {};
    }
    ~Walk() { close(); }
};

struct CacheSizeIndex::Private
{
    StopFlag stop;
    InotifyWatches<Node> watches{watchMask};
    int mountsFd = -1; // the mount table, which reports every mount and unmount to poll()
    std::vector<std::unique_ptr<Tree>> trees;
    std::unordered_set<Node *> parts; // every folder measured by walks
    Walk walk;                        // the walk under way, if any
    CacheWalkBudget budget;
    Clock::duration clockOffset{}; // test hook: time moved ahead
    // An overflow lost events: every watched folder is listed again, on the budget.
    bool overflowPending = false;
    Clock::time_point overflowDueAt{};
    qint64 overflowStaleSinceMs = 0;
    qint64 lastMeasurementMs = 0;
    qint64 oldestFigureMs = 0; // of the last measurement; 0 when all are current
    quint64 measurement = 0;   // measurements made
    std::unordered_set<Node *> dirty; // folders to list again
    std::unordered_set<Node *> linked; // folders holding hard-linked files
    // Ownership: a node is owned by its parent's `children` (a tree's root by the
    // tree). A node leaving the index is moved here whole, with every node below it
    // still attached, and nothing is freed before the measurement ends: the lists of
    // one measurement (marked folders, the round being listed, folders waiting to be
    // measured) may hold any node of the index, and each of them stays readable until
    // then, so `stillIndexed` can always tell a node that left.
    std::vector<std::unique_ptr<Node>> graveyard;
    Counters counters;

    Clock::time_point now() const { return Clock::now() + clockOffset; }

    ~Private()
    {
        if (mountsFd >= 0)
            ::close(mountsFd);
    }

    // A mount made or removed anywhere may hide or uncover a folder below a tree, and
    // no watch reports it: then every watched folder is listed again, as after an
    // overflow (the parts find out at their next walk).
    bool mountsChanged()
    {
        if (mountsFd < 0)
            return false;
        pollfd p{mountsFd, POLLPRI, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
    }

    void openQueue()
    {
        watches.openQueue();
        dirty.clear();
        linked.clear();
        parts.clear();
        walk.close();
        overflowPending = false;
        for (auto &tree : trees) {
            if (tree->root)
                graveyard.push_back(std::move(tree->root));
            tree->rebuild = true;
        }
    }

    QByteArray pathOf(const Node *node) const
    {
        std::vector<const std::string *> names;
        for (const Node *n = node; n->parent; n = n->parent)
            names.push_back(&n->name);
        QByteArray path = node->tree->native;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            path += '/';
            path += (*it)->c_str();
        }
        return path;
    }

    // Drops `node` and everything below it from the index (and their watches, while
    // the tree is watched). The caller adjusts the totals above and hands the node to
    // the graveyard; the nodes below stay attached to it, so none is freed here.
    void forget(Node *node, bool removeWatches)
    {
        for (auto &[name, child] : node->children)
            forget(child.get(), removeWatches);
        if (node->wd >= 0) {
            watches.release(node->wd, node, removeWatches);
            node->wd = -1;
        }
        dirty.erase(node);
        linked.erase(node);
        if (node->part) {
            parts.erase(node);
            if (walk.node == node)
                walk.close();
        }
    }

    void addToAncestors(Node *from, Wide add, Wide remove)
    {
        for (Node *n = from; n; n = n->parent)
            n->total = n->total + add - remove;
    }

    // Takes `node` (and everything below it) out of its tree; the totals above lose it.
    void detach(Node *node)
    {
        forget(node, true);
        if (!node->parent) {
            Tree *tree = node->tree;
            tree->rebuild = true;
            if (tree->root.get() == node)
                graveyard.push_back(std::move(tree->root));
            return;
        }
        Node *parent = node->parent;
        auto owned = parent->children.find(node->name);
        if (owned == parent->children.end() || owned->second.get() != node)
            return;
        addToAncestors(parent, 0, node->total);
        graveyard.push_back(std::move(owned->second));
        parent->children.erase(owned);
    }

    static bool isAncestor(const Node *candidate, const Node *node)
    {
        for (const Node *n = node->parent; n; n = n->parent)
            if (n == candidate)
                return true;
        return false;
    }

    // Whether the folder kept for `node` is still at its path.
    bool stillAtItsPath(const Node *node) const
    {
        const int flags = node->parent ? directoryFlags : (O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        const int folderFd = ::open(pathOf(node).constData(), flags);
        if (folderFd < 0)
            return false;
        const bool same = samePlace(folderFd, node);
        ::close(folderFd);
        return same;
    }

    // Adds the watch of a new folder. False when it gets none: no watch left in this
    // index's share or the user's, or the folder is already watched at another place
    // where it still is (reached twice); the folder is then measured as a part.
    bool watch(Node *node, int folderFd)
    {
        if (!watches.hasRoom())
            return false;
        const int wd = watches.addWatch(folderFd);
        if (wd < 0)
            return false;
        if (Node *old = watches.owner(wd)) {
            if (old == node || old->dev != node->dev || old->ino != node->ino || isAncestor(old, node)
                || stillAtItsPath(old)) {
                // The same folder reached twice: measured here by walks rather than
                // counted twice from one watch.
                return false;
            }
            // A folder moved here before its old place was listed again: it now
            // belongs here, and its old place is listed again.
            watches.forget(wd);
            old->wd = -1;
            Node *oldParent = old->parent;
            detach(old);
            if (oldParent)
                dirty.insert(oldParent);
        }
        node->wd = wd;
        watches.hold(wd, node);
        return true;
    }

    // Lists one open folder into `node`: its direct files, and for every readable
    // subfolder either the node already kept for it (same folder) or a new one.
    // `build` measures new subfolders in full. Takes `folderFd`.
    void list(Node *node, int folderFd, bool build)
    {
        DirectoryReader dir(folderFd);
        if (!dir.isOpen())
            return;
        Wide direct = 0;
        bool hardLinks = false;
        std::unordered_map<std::string, std::unique_ptr<Node>> kept;
        while (const dirent *entry = dir.next()) {
            if (stopped(stop)) {
                node->tree->rebuild = true;
                break;
            }
            const char *name = entry->d_name;
            if (hidden(name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_REG) {
                struct stat st;
                if (!dir.statEntry(name, st))
                    continue;
                if (S_ISREG(st.st_mode)) {
                    direct += st.st_size > 0 ? Wide(st.st_size) : 0;
                    hardLinks = hardLinks || st.st_nlink > 1;
                    continue;
                }
                if (!S_ISDIR(st.st_mode))
                    continue;
                type = DT_DIR;
            }
            if (type != DT_DIR)
                continue;
            const int childFd = dir.openFolder(name);
            if (childFd < 0)
                continue; // unreadable: adds nothing, tried again when the folder changes
            const auto place = FolderPlace::of(childFd);
            if (!place || place->mount != node->mount) {
                ::close(childFd); // unreadable, or a mount point: adds nothing
                continue;
            }
            auto old = node->children.find(name);
            if (old != node->children.end() && old->second->dev == place->dev && old->second->ino == place->ino) {
                ::close(childFd);
                kept.emplace(name, std::move(old->second));
                node->children.erase(old);
                continue;
            }
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->tree = node->tree;
            child->name = name;
            child->dev = place->dev;
            child->ino = place->ino;
            child->mount = place->mount;
            child->depth = node->depth + 1;
            if (build) {
                measure(child.get(), childFd);
            } else {
                // Measured after every folder of this round has let go of what left it,
                // so that a folder moved in keeps no watch of its old place.
                ::close(childFd);
                pendingBuilds.push_back(child.get());
                dirty.erase(child.get());
            }
            kept.emplace(name, std::move(child));
        }
        dir = {};
        // Subfolders that are gone (or were replaced, or cannot be read any more).
        for (auto &[name, gone] : node->children) {
            forget(gone.get(), true);
            graveyard.push_back(std::move(gone));
        }
        node->children = std::move(kept);
        node->direct = direct;
        node->hardLinks = hardLinks;
        if (hardLinks)
            linked.insert(node);
        else
            linked.erase(node);
        Wide total = direct;
        for (auto &[name, child] : node->children)
            total += child->total;
        node->total = total;
    }

    // Measures a new folder from scratch: its watch first, then its contents, so
    // that whatever changes after the listing is reported; without a watch, a walk
    // makes it a part. Takes `folderFd`.
    void measure(Node *node, int folderFd)
    {
        if (watch(node, folderFd)) {
            list(node, folderFd, true);
            return;
        }
        DirectoryReader dir(folderFd);
        if (!dir.isOpen())
            return;
        node->part = true;
        node->children.clear(); // none: a new folder
        parts.insert(node);
        Walk whole;
        whole.node = node;
        whole.dirs.push_back(std::move(dir));
        const Clock::time_point start = now();
        if (!stepWalk(whole, Clock::time_point::max())) {
            node->tree->rebuild = true; // stopped: measured again next time
            return;
        }
        whole.spent = now() - start;
        finishWalk(whole, false); // the caller adds the new folder's total above
    }

    // Reads on in `w` until it ends (true) or `deadline` passes or a stop is asked.
    bool stepWalk(Walk &w, Clock::time_point deadline)
    {
        const quint64 mount = w.node->mount;
        for (unsigned n = 1; !w.dirs.empty(); ++n) {
            if ((n & 63) == 0 && (stopped(stop) || (deadline != Clock::time_point::max() && now() >= deadline)))
                return false;
            DirectoryReader &dir = w.dirs.back();
            const dirent *entry = dir.next();
            if (!entry) {
                w.dirs.pop_back();
                continue;
            }
            const char *name = entry->d_name;
            if (hidden(name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_REG) {
                struct stat st;
                if (!dir.statEntry(name, st))
                    continue;
                if (S_ISREG(st.st_mode)) {
                    w.sum += st.st_size > 0 ? Wide(st.st_size) : 0;
                    continue;
                }
                if (!S_ISDIR(st.st_mode))
                    continue;
                type = DT_DIR;
            }
            if (type != DT_DIR)
                continue;
            const int childFd = dir.openFolder(name);
            if (childFd < 0)
                continue;
            const auto place = FolderPlace::of(childFd);
            if (!place || place->mount != mount) {
                ::close(childFd); // unreadable, or a mount point
                continue;
            }
            DirectoryReader child(childFd);
            if (!child.isOpen())
                continue; // unreadable
            ++w.folders;
            w.dirs.push_back(std::move(child)); // `dir` is not used after this
        }
        return true;
    }

    // A walk has ended: its part takes the new figure (and, with `propagate`, the
    // folders above it the difference).
    void finishWalk(Walk &w, bool propagate)
    {
        Node *node = w.node;
        const Wide before = node->total;
        node->total = w.sum;
        if (propagate && node->parent)
            addToAncestors(node->parent, node->total, before);
        node->partFolders = w.folders + 1;
        node->cost = w.spent;
        node->dueAt = CacheWalkBudget::nextDue(now(), w.spent);
        node->scannedAtMs = QDateTime::currentMSecsSinceEpoch();
        node->walkedIn = measurement;
        ++counters.partWalks;
        w.close();
    }

    // The part due first, if one is due.
    Node *nextDuePart(Clock::time_point t) const
    {
        Node *best = nullptr;
        for (Node *node : parts)
            if (node->dueAt <= t && !node->tree->rebuild && (!best || node->dueAt < best->dueAt))
                best = node;
        return best;
    }

    // Opens a due part for its next walk, or watches it instead when watches have
    // come free meanwhile for all its folders and it is small. False when nothing
    // was started (the part was not where it was kept).
    bool startWalk(Node *node)
    {
        const int flags = node->parent ? directoryFlags : (O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        const int folderFd = ::open(pathOf(node).constData(), flags);
        if (folderFd < 0 || !samePlace(folderFd, node)) {
            if (folderFd >= 0)
                ::close(folderFd);
            // Gone or replaced: its parent's listing (or the tree's) finds out what is there.
            node->dueAt = now() + CacheWalkBudget::rewalkFloor;
            if (node->parent)
                dirty.insert(node->parent);
            else
                node->tree->rebuild = true;
            return false;
        }
        if (watches.isOpen() && node->cost <= CacheWalkBudget::walkSlice
            && quint64(watches.limit()) >= quint64(watches.count()) + node->partFolders) {
            const Wide before = node->total;
            parts.erase(node);
            node->part = false;
            node->total = 0;
            ++counters.promotions;
            measure(node, folderFd);
            if (node->parent)
                addToAncestors(node->parent, node->total, before);
            return false;
        }
        DirectoryReader dir(folderFd);
        if (!dir.isOpen()) {
            node->dueAt = now() + CacheWalkBudget::rewalkFloor;
            return false;
        }
        walk.node = node;
        walk.dirs.push_back(std::move(dir));
        return true;
    }

    // Spends the walking credit on the parts that are due, oldest first.
    void walkParts()
    {
        const Clock::time_point t = now();
        const auto sliceEnd = budget.beginSlice(t);
        if (!sliceEnd)
            return;
        const Clock::time_point end = *sliceEnd;
        for (Clock::time_point at = t; at < end && !stopped(stop); at = now()) {
            if (!walk.node) {
                Node *due = nextDuePart(at);
                if (!due)
                    break;
                if (!startWalk(due))
                    continue;
            }
            const Clock::time_point sliceStart = now();
            const bool done = stepWalk(walk, end);
            walk.spent += now() - sliceStart;
            if (done)
                finishWalk(walk, true);
        }
        budget.spend(t, now());
    }

    std::vector<Node *> pendingBuilds;

    void buildTree(Tree &tree)
    {
        if (tree.root) {
            forget(tree.root.get(), true);
            graveyard.push_back(std::move(tree.root));
        }
        tree.rebuild = false;
        // The measured folder itself may be reached through a link; nothing below it is.
        const int rootFd = ::open(tree.native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        const auto place = rootFd >= 0 ? FolderPlace::of(rootFd) : std::nullopt;
        if (!place) {
            if (rootFd >= 0)
                ::close(rootFd);
            tree.rebuild = true; // missing or unreadable: looked for again next time
            return;
        }
        ++counters.fullWalks;
        auto root = std::make_unique<Node>();
        root->tree = &tree;
        root->dev = place->dev;
        root->ino = place->ino;
        root->mount = place->mount;
        tree.root = std::move(root);
        measure(tree.root.get(), rootFd);
    }

    // Reads every pending event without blocking and marks what it names.
    void readEvents()
    {
        if (!watches.isOpen())
            return;
        const bool overflow = watches.drain([this](const struct inotify_event &event) {
            Node *node = watches.owner(event.wd);
            if (!node)
                return;
            if (event.len > 0 && event.name[0]) {
                if (!hidden(event.name))
                    dirty.insert(node);
                return;
            }
            if (event.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                // The folder itself changed: its readability, or its place. Measure
                // it again from its parent (from the top for a tree's root).
                if (event.mask & IN_IGNORED) {
                    watches.forget(event.wd);
                    node->wd = -1;
                }
                Node *parent = node->parent;
                detach(node);
                if (parent)
                    dirty.insert(parent);
            }
        });
        if (overflow)
            missedEvents();
    }

    // Events were lost. The watches stay; what they missed is found by listing every
    // watched folder again, which is itself a walk on the budget.
    void missedEvents()
    {
        if (overflowPending)
            return;
        overflowPending = true;
        overflowStaleSinceMs = lastMeasurementMs;
    }

    // After an overflow, when the budget allows: every watched folder is marked to be
    // listed again. Returns whether it did.
    bool relistAfterOverflow(Clock::time_point t)
    {
        if (!overflowPending || t < overflowDueAt)
            return false;
        watches.forEachOwner([this](Node *node) { dirty.insert(node); });
        overflowPending = false;
        return true;
    }

    // Lists a marked folder again. Returns false when the folder at its path is not the
    // one kept (then its parent is listed instead).
    bool rescan(Node *node)
    {
        ++counters.folderRescans;
        const QByteArray path = pathOf(node);
        const int flags = node->parent ? directoryFlags : (O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        const int folderFd = ::open(path.constData(), flags);
        if (folderFd < 0 || !samePlace(folderFd, node)) {
            if (folderFd >= 0)
                ::close(folderFd);
            return false;
        }
        const Wide before = node->total;
        list(node, folderFd, false);
        if (node->parent)
            addToAncestors(node->parent, node->total, before);
        return true;
    }

    void applyEvents()
    {
        // Hard-linked files change size without an event in every folder that holds them.
        for (Node *node : linked)
            dirty.insert(node);
        while (!dirty.empty()) {
            std::vector<Node *> round(dirty.begin(), dirty.end());
            dirty.clear();
            std::sort(round.begin(), round.end(), [](const Node *a, const Node *b) { return a->depth < b->depth; });
            for (Node *node : round) {
                if (!stillIndexed(node))
                    continue;
                if (node->tree->rebuild)
                    continue;
                if (!rescan(node)) {
                    Node *parent = node->parent;
                    detach(node);
                    if (parent)
                        dirty.insert(parent);
                }
            }
            // New subfolders found in this round, measured now that what left has let go.
            std::vector<Node *> builds;
            builds.swap(pendingBuilds);
            for (Node *child : builds) {
                if (!stillIndexed(child) || child->tree->rebuild)
                    continue;
                const QByteArray path = pathOf(child);
                const int childFd = ::open(path.constData(), directoryFlags);
                if (childFd < 0 || !samePlace(childFd, child)) {
                    if (childFd >= 0)
                        ::close(childFd);
                    dirty.insert(child->parent);
                    continue;
                }
                measure(child, childFd);
                addToAncestors(child->parent, child->total, 0);
            }
        }
    }

    // The open folder is the one `node` was made for, on the same mount.
    static bool samePlace(int folderFd, const Node *node)
    {
        const auto place = FolderPlace::of(folderFd);
        return place && place->dev == node->dev && place->ino == node->ino && place->mount == node->mount;
    }

    // A node pointer met in a list of this round still belongs to its tree.
    bool stillIndexed(Node *node) const
    {
        const Node *n = node;
        while (n->parent) {
            auto it = n->parent->children.find(n->name);
            if (it == n->parent->children.end() || it->second.get() != n)
                return false;
            n = n->parent;
        }
        return n->tree->root.get() == n;
    }

    void checkRoot(Tree &tree)
    {
        if (tree.rebuild || !tree.root)
            return;
        struct stat st;
        if (::stat(tree.native.constData(), &st) != 0 || st.st_dev != tree.root->dev || st.st_ino != tree.root->ino)
            tree.rebuild = true;
    }
};

CacheSizeIndex::CacheSizeIndex(StopFlag stop, int watchLimit)
    : d(std::make_unique<Private>())
{
    d->stop = std::move(stop);
    setWatchLimit(watchLimit);
    d->mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    d->openQueue();
}

CacheSizeIndex::~CacheSizeIndex() = default;

std::vector<quint64> CacheSizeIndex::sizes(const QStringList &folders)
{
    // Keep the trees asked for, in the order asked.
    std::vector<std::unique_ptr<Tree>> trees;
    for (const QString &folder : folders) {
        auto same = std::find_if(d->trees.begin(), d->trees.end(), [&](const auto &t) { return t && t->path == folder; });
        if (same != d->trees.end()) {
            trees.push_back(std::move(*same));
        } else {
            auto tree = std::make_unique<Tree>();
            tree->path = folder;
            tree->native = QFile::encodeName(folder);
            trees.push_back(std::move(tree));
        }
    }
    for (auto &old : d->trees)
        if (old && old->root)
            d->forget(old->root.get(), true);
    d->trees = std::move(trees);
    d->graveyard.clear();
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    ++d->measurement;

    if (d->mountsChanged())
        d->missedEvents(); // listing every watched folder again finds what a mount hid or uncovered
    d->readEvents();
    const Clock::time_point started = d->now();
    const bool relisting = d->relistAfterOverflow(started);
    for (auto &tree : d->trees)
        d->checkRoot(*tree);
    d->applyEvents();
    if (relisting) {
        const Clock::duration cost = d->now() - started;
        d->overflowDueAt = CacheWalkBudget::nextDue(d->now(), cost);
    }

    std::vector<quint64> result;
    result.reserve(d->trees.size());
    for (auto &tree : d->trees)
        if (!stopped(d->stop) && !tree->path.isEmpty() && tree->rebuild)
            d->buildTree(*tree);
    d->walkParts();
    for (auto &tree : d->trees)
        result.push_back(tree->root && !tree->path.isEmpty() && !stopped(d->stop) ? saturated(tree->root->total) : 0);

    // The oldest figure shown: a part's last walk, or the last measurement before an
    // overflow not yet made good.
    qint64 oldest = d->overflowPending ? std::max<qint64>(1, d->overflowStaleSinceMs) : 0;
    for (const Node *part : d->parts)
        if (part->walkedIn != d->measurement && (!oldest || part->scannedAtMs < oldest))
            oldest = std::max<qint64>(1, part->scannedAtMs);
    d->oldestFigureMs = oldest;
    d->lastMeasurementMs = startedMs;
    d->graveyard.clear();
    return result;
}

QDateTime CacheSizeIndex::oldestFigure() const
{
    return d->oldestFigureMs ? QDateTime::fromMSecsSinceEpoch(d->oldestFigureMs, Qt::UTC) : QDateTime();
}

void CacheSizeIndex::invalidate() { d->openQueue(); }

void CacheSizeIndex::simulateOverflow() { d->missedEvents(); }

int CacheSizeIndex::fairWatchShare() { return InotifyQueue::fairShare(); }

void CacheSizeIndex::setWatchLimit(int limit)
{
    int effective = fairWatchShare();
    if (const int fromEnvironment = InotifyQueue::environmentLimit(); fromEnvironment >= 0)
        effective = std::min(effective, fromEnvironment);
    if (limit >= 0)
        effective = std::min(effective, limit);
    d->watches.setLimit(effective);
}

void CacheSizeIndex::advanceClock(std::chrono::steady_clock::duration by) { d->clockOffset += by; }

CacheSizeIndex::Counters CacheSizeIndex::counters() const
{
    Counters c = d->counters;
    c.watches = d->watches.count();
    c.parts = int(d->parts.size());
    c.watchLimit = d->watches.limit();
    return c;
}
