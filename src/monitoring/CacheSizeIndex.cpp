#include "monitoring/CacheSizeIndex.h"

#include "platform/InotifyEvents.h"

#include "monitoring/CacheAnalyzer.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Everything that can change a folder's measured size: entries coming and going,
// sizes changing, and permissions deciding what can be read.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Totals are kept exactly; what is reported saturates like the full walk's sum.
using Wide = unsigned __int128;

quint64 saturated(Wide v) { return v > Wide(~quint64(0)) ? ~quint64(0) : quint64(v); }

bool stopped(const CacheSizeIndex::StopFlag &stop) { return stop && stop->load(std::memory_order_relaxed); }

bool hidden(const char *name) { return name[0] == '.'; }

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
};

struct CacheSizeIndex::Tree
{
    QString path;
    QByteArray native;
    std::unique_ptr<Node> root; // absent: not measured yet, missing or unreadable
    bool watched = false;       // every folder below has its watch
    bool watchFailed = false;   // set while building when a watch cannot be added
    bool rebuild = true;
    quint64 plainSize = 0; // the last full walk's size while the tree is not watched
    std::chrono::steady_clock::time_point retryAt{};
};

struct CacheSizeIndex::Private
{
    StopFlag stop;
    int fd = -1;
    int mountsFd = -1; // the mount table, which reports every mount and unmount to poll()
    int watchLimit = -1;
    std::vector<std::unique_ptr<Tree>> trees;
    std::unordered_map<int, Node *> byWatch;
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

    ~Private()
    {
        if (fd >= 0)
            ::close(fd);
        if (mountsFd >= 0)
            ::close(mountsFd);
    }

    // A mount made or removed anywhere may hide or uncover a folder below a tree, and
    // no watch reports it: then every tree is measured again.
    bool mountsChanged()
    {
        if (mountsFd < 0)
            return false;
        pollfd p{mountsFd, POLLPRI, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
    }

    void openQueue()
    {
        if (fd >= 0)
            ::close(fd);
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        byWatch.clear();
        dirty.clear();
        linked.clear();
        for (auto &tree : trees) {
            if (tree->root)
                graveyard.push_back(std::move(tree->root));
            tree->rebuild = true;
            tree->watched = false;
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
            auto it = byWatch.find(node->wd);
            if (it != byWatch.end() && it->second == node) {
                byWatch.erase(it);
                if (removeWatches && fd >= 0)
                    ::inotify_rm_watch(fd, node->wd);
            }
            node->wd = -1;
        }
        dirty.erase(node);
        linked.erase(node);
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

    void watch(Node *node, int folderFd)
    {
        Tree *tree = node->tree;
        if (!tree->watched || tree->watchFailed)
            return;
        if (fd < 0 || (watchLimit >= 0 && int(byWatch.size()) >= watchLimit)) {
            tree->watchFailed = true;
            return;
        }
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", folderFd);
        const int wd = ::inotify_add_watch(fd, procPath, watchMask);
        if (wd < 0) {
            tree->watchFailed = true; // no watch left: this tree is walked in full instead
            return;
        }
        if (const auto known = byWatch.find(wd); known != byWatch.end()) {
            Node *old = known->second;
            if (old == node || old->dev != node->dev || old->ino != node->ino || isAncestor(old, node)) {
                // The same folder reached twice (a bind mount): walk in full rather
                // than count anything twice.
                tree->watchFailed = true;
                return;
            }
            // A folder moved here before its old place was listed again: it now
            // belongs here, and its old place is listed again.
            byWatch.erase(known);
            old->wd = -1;
            Node *oldParent = old->parent;
            detach(old);
            if (oldParent)
                dirty.insert(oldParent);
        }
        node->wd = wd;
        byWatch.emplace(wd, node);
    }

    // Lists one open folder into `node`: its direct files, and for every readable
    // subfolder either the node already kept for it (same folder) or a new one.
    // `build` measures new subfolders in full. Takes `folderFd`.
    void list(Node *node, int folderFd, bool build)
    {
        DIR *dir = ::fdopendir(folderFd);
        if (!dir) {
            ::close(folderFd);
            return;
        }
        const int dfd = ::dirfd(dir);
        Wide direct = 0;
        bool hardLinks = false;
        std::unordered_map<std::string, std::unique_ptr<Node>> kept;
        while (const dirent *entry = ::readdir(dir)) {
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
                if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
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
            const int childFd = ::openat(dfd, name, directoryFlags);
            if (childFd < 0)
                continue; // unreadable: adds nothing, tried again when the folder changes
            const auto place = CacheAnalyzer::placeOf(childFd);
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
        ::closedir(dir);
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
    // that whatever changes after the listing is reported. Takes `folderFd`.
    void measure(Node *node, int folderFd)
    {
        watch(node, folderFd);
        list(node, folderFd, true);
    }

    std::vector<Node *> pendingBuilds;

    void buildTree(Tree &tree)
    {
        if (tree.root) {
            forget(tree.root.get(), true);
            graveyard.push_back(std::move(tree.root));
        }
        tree.rebuild = false;
        tree.watchFailed = false;
        const auto now = std::chrono::steady_clock::now();
        tree.watched = fd >= 0 && now >= tree.retryAt;
        if (!tree.watched) {
            ++counters.fullWalks;
            ++counters.unwatchedWalks;
            tree.plainSize = CacheAnalyzer::directorySize(tree.path, stop);
            tree.rebuild = true;
            return;
        }
        // The measured folder itself may be reached through a link; nothing below it is.
        const int rootFd = ::open(tree.native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        const auto place = rootFd >= 0 ? CacheAnalyzer::placeOf(rootFd) : std::nullopt;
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
        if (tree.watchFailed) {
            // Measured correctly, but changes would go unseen: drop the watches and
            // walk this tree in full until the retry delay has passed.
            tree.plainSize = saturated(tree.root->total);
            forget(tree.root.get(), true);
            graveyard.push_back(std::move(tree.root));
            tree.watched = false;
            tree.retryAt = now + watchRetryDelay;
            tree.rebuild = true;
        }
    }

    // Reads every pending event without blocking and marks what it names.
    void readEvents()
    {
        if (fd < 0)
            return;
        const bool overflow = drainInotifyEvents(fd, [this](const struct inotify_event &event) {
            const auto it = byWatch.find(event.wd);
            if (it == byWatch.end())
                return;
            Node *node = it->second;
            if (event.len > 0 && event.name[0]) {
                if (!hidden(event.name))
                    dirty.insert(node);
                return;
            }
            if (event.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                // The folder itself changed: its readability, or its place. Measure
                // it again from its parent (from the top for a tree's root).
                if (event.mask & IN_IGNORED) {
                    byWatch.erase(it);
                    node->wd = -1;
                }
                Node *parent = node->parent;
                detach(node);
                if (parent)
                    dirty.insert(parent);
            }
        });
        if (overflow)
            openQueue();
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
                if (child->tree->watchFailed) {
                    child->tree->rebuild = true;
                    child->tree->retryAt = std::chrono::steady_clock::now() + watchRetryDelay;
                }
            }
        }
    }

    // The open folder is the one `node` was made for, on the same mount.
    static bool samePlace(int folderFd, const Node *node)
    {
        const auto place = CacheAnalyzer::placeOf(folderFd);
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

CacheSizeIndex::CacheSizeIndex(StopFlag stop)
    : d(std::make_unique<Private>())
{
    d->stop = std::move(stop);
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

    if (d->mountsChanged())
        d->openQueue();
    d->readEvents();
    for (auto &tree : d->trees)
        d->checkRoot(*tree);
    d->applyEvents();

    std::vector<quint64> result;
    result.reserve(d->trees.size());
    for (auto &tree : d->trees) {
        if (stopped(d->stop)) {
            result.push_back(0);
            continue;
        }
        if (tree->path.isEmpty()) {
            result.push_back(0);
            continue;
        }
        if (tree->rebuild)
            d->buildTree(*tree);
        result.push_back(tree->root ? saturated(tree->root->total) : tree->watched ? 0 : tree->plainSize);
    }
    d->graveyard.clear();
    return result;
}

void CacheSizeIndex::invalidate() { d->openQueue(); }

void CacheSizeIndex::simulateOverflow()
{
    // What an overflow does: the queue is dropped and every tree measured again.
    d->openQueue();
}

void CacheSizeIndex::setWatchLimit(int limit) { d->watchLimit = limit; }

CacheSizeIndex::Counters CacheSizeIndex::counters() const
{
    Counters c = d->counters;
    c.watches = int(d->byWatch.size());
    return c;
}
