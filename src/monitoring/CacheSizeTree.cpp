#include "monitoring/CacheSizeTree.h"

#include "system/WallClock.h"
#include "system/files/BoundedRead.h"
#include "system/files/FolderPlace.h"
#include "system/files/OpenBeneath.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int directoryFlags = DirectoryReader::folderFlags;

// Everything that can change a folder's measured size: entries coming and going,
// sizes changing, and permissions deciding what can be read.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool stopped(const CacheSizeTree::StopFlag &stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

bool hidden(const char *name)
{
    return name[0] == '.';
}

quint64 nameHash(std::string_view name)
{
    return quint64(std::hash<std::string_view>{}(name));
}

// Events that name an entry and tell what became of it as a file: created, gone,
// written, renamed in or out, or its link count or mode changed.
constexpr uint32_t fileEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

using Clock = CacheSizeTree::Clock;
using Wide = CacheSizeTree::Wide;

const char mountTablePath[] = "/proc/self/mountinfo";

// The lines of the mount table, sorted; none when it cannot be read.
std::optional<std::vector<QByteArray>> readMountTable()
{
    const auto text = BoundedRead::readFile(QString::fromLatin1(mountTablePath), qsizetype(64) << 20,
                                            BoundedRead::SizeCheck::UntilEnd);
    if (!text)
        return std::nullopt;
    std::vector<QByteArray> lines;
    for (const QByteArray &line : text->split('\n'))
        if (!line.isEmpty())
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The mount point of a line of the mount table (its fifth field, where space, tab,
// newline and backslash are written as \ooo); empty when the line has none.
QByteArray mountPoint(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5 || !fields[4].startsWith('/'))
        return {};
    const QByteArray &field = fields[4];
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    // A mount point removed from under its mount is shown so.
    if (const QByteArray deleted = " (deleted)"; path.endsWith(deleted) && path.size() > deleted.size())
        path.chop(deleted.size());
    return path;
}

// `inner` is `outer` or lies below it (both absolute, without a trailing slash but
// for the root).
bool atOrBelow(const QByteArray &inner, const QByteArray &outer)
{
    return inner == outer || outer == "/" || (inner.startsWith(outer) && inner[outer.size()] == '/');
}

} // namespace

CacheSizeTree::CacheSizeTree() : watches(watchMask), mountsFd(::open(mountTablePath, O_RDONLY | O_CLOEXEC))
{
    // Read after opening: every change from here on is reported to poll().
    if (mountsFd)
        mountTable = readMountTable().value_or(std::vector<QByteArray>{});
}

bool CacheSizeTree::mountsChanged()
{
    if (!mountsFd)
        return false;
    pollfd p{mountsFd.get(), POLLPRI, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLPRI | POLLERR)))
        return false;
    // Read after the poll, so that a change made from now on is reported by the next.
    auto table = readMountTable();
    if (!table)
        return true; // what changed cannot be told
    std::vector<QByteArray> changed;
    std::set_symmetric_difference(mountTable.begin(), mountTable.end(), table->begin(), table->end(),
                                  std::back_inserter(changed));
    mountTable = std::move(*table);
    if (changed.empty())
        return false;
    // Where the measured trees are, as the mount table names folders: links resolved.
    // A tree not measured (missing, unreadable, or its folder gone) is looked for
    // again anyway.
    std::vector<QByteArray> places;
    for (const auto &tree : trees) {
        if (!tree->root)
            continue;
        char *resolved = ::realpath(tree->native.constData(), nullptr);
        if (!resolved)
            continue;
        places.emplace_back(resolved);
        std::free(resolved);
    }
    for (const QByteArray &line : changed) {
        const QByteArray point = mountPoint(line);
        if (point.isEmpty())
            return true;
        for (const QByteArray &place : places)
            if (atOrBelow(point, place) || atOrBelow(place, point))
                return true;
    }
    return false;
}

void CacheSizeTree::openQueue()
{
    watches.openQueue();
    dirty.clear();
    namedFiles.clear();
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

QByteArray CacheSizeTree::pathOf(const Node *node) const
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

UniqueFd CacheSizeTree::openNode(const Node *node) const
{
    if (!node->parent)
        return UniqueFd(::open(node->tree->native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    UniqueFd fd(::open(pathOf(node).constData(), directoryFlags));
    if (fd || errno != ENAMETOOLONG)
        return fd;
    // Too long a path for one call: down from the tree's folder, name by name.
    std::vector<std::string> names;
    const Node *root = node;
    for (; root->parent; root = root->parent)
        names.push_back(root->name);
    std::reverse(names.begin(), names.end());
    const UniqueFd rootFd = openNode(root);
    if (!rootFd)
        return {};
    return openBeneath(rootFd.get(), names, directoryFlags);
}

void CacheSizeTree::forget(Node *node, bool removeWatches)
{
    for (auto &[name, child] : node->children)
        forget(child.get(), removeWatches);
    if (node->wd >= 0) {
        watches.release(node->wd, node, removeWatches);
        node->wd = -1;
    }
    dirty.erase(node);
    namedFiles.erase(node);
    linked.erase(node);
    if (node->part) {
        parts.erase(node);
        if (walk.node == node)
            walk.close();
    }
}

void CacheSizeTree::addToAncestors(Node *from, Wide add, Wide remove)
{
    for (Node *n = from; n; n = n->parent)
        n->total = n->total + add - remove;
}

void CacheSizeTree::detach(Node *node)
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

bool CacheSizeTree::isAncestor(const Node *candidate, const Node *node)
{
    for (const Node *n = node->parent; n; n = n->parent)
        if (n == candidate)
            return true;
    return false;
}

bool CacheSizeTree::stillAtItsPath(const Node *node) const
{
    const UniqueFd folderFd = openNode(node);
    return folderFd && samePlace(folderFd.get(), node);
}

bool CacheSizeTree::watch(Node *node, int folderFd)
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

void CacheSizeTree::list(Node *node, DirectoryReader &dir, std::vector<Node *> *built)
{
    if (!dir.isOpen())
        return;
    Wide direct = 0;
    bool hardLinks = false;
    bool whole = true;
    std::vector<std::pair<quint64, quint64>> files;
    std::unordered_map<std::string, std::unique_ptr<Node>> kept;
    while (const dirent *entry = dir.next()) {
        if (stopped(stop)) {
            node->tree->rebuild = true;
            whole = false;
            break;
        }
        const char *name = entry->d_name;
        if (hidden(name))
            continue;
        const DirectoryReader::Kind kind = dir.kindOf(*entry);
        if (kind.what == DirectoryReader::Kind::File) {
            const quint64 size = kind.size > 0 ? quint64(kind.size) : 0;
            direct += size;
            hardLinks = hardLinks || kind.links > 1;
            files.emplace_back(nameHash(name), size);
            continue;
        }
        if (kind.what != DirectoryReader::Kind::Folder)
            continue;
        const UniqueFd childFd(dir.openFolder(name));
        if (!childFd)
            continue; // unreadable: adds nothing, tried again when the folder changes
        const auto place = FolderPlace::of(childFd.get());
        if (!place || place->mount != node->mount)
            continue; // unreadable, or a mount point: adds nothing
        auto old = node->children.find(name);
        if (old != node->children.end() && old->second->dev == place->dev && old->second->ino == place->ino) {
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
        if (built) {
            built->push_back(child.get());
        } else {
            // Measured after every folder of this round has let go of what left it,
            // so that a folder moved in keeps no watch of its old place.
            pendingBuilds.push_back(child.get());
            dirty.erase(child.get());
        }
        kept.emplace(name, std::move(child));
    }
    // Subfolders that are gone (or were replaced, or cannot be read any more).
    for (auto &[name, gone] : node->children) {
        forget(gone.get(), true);
        graveyard.push_back(std::move(gone));
    }
    node->children = std::move(kept);
    node->direct = direct;
    node->hardLinks = hardLinks;
    std::sort(files.begin(), files.end());
    const bool sharedHash =
        std::adjacent_find(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first == b.first; })
        != files.end();
    node->filesKnown = whole && dir.error() == 0 && !sharedHash;
    if (!node->filesKnown)
        files.clear();
    files.shrink_to_fit();
    node->files = std::move(files);
    if (hardLinks)
        linked.insert(node);
    else
        linked.erase(node);
    Wide total = direct;
    for (auto &[name, child] : node->children)
        total += child->total;
    node->total = total;
}

void CacheSizeTree::measure(Node *node, UniqueFd folderFd)
{
    // The folders from `node` down to the one being measured, and for each the new
    // subfolders still to measure. A folder's total is whole when all of them are;
    // it is then added to its parent's.
    struct Level
    {
        Node *node;
        std::vector<Node *> built;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    FolderStack folders;
    // Watches and lists `n` and goes down into it; false when it was measured as a
    // part or cannot be read (its total is then whole already).
    const auto enter = [&](Node *n, UniqueFd fd) -> bool {
        if (!watch(n, fd.get())) {
            measurePart(n, std::move(fd));
            return false;
        }
        DirectoryReader dir(fd.release());
        if (!dir.isOpen())
            return false;
        Level level{n, {}, 0};
        list(n, dir, &level.built);
        folders.push(UniqueFd(dir.releaseFd()), n->name, FolderPlace{n->dev, n->ino, n->mount}, false);
        levels.push_back(std::move(level));
        return true;
    };
    if (!enter(node, std::move(folderFd)))
        return;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next < level.built.size() && !stopped(stop) && !folders.lost()) {
            Node *parent = level.node;
            Node *child = level.built[level.next++];
            UniqueFd childFd(folders.openFolder(child->name.c_str()));
            if (!childFd || !samePlace(childFd.get(), child)) {
                // Gone or replaced since the listing: its parent is listed again.
                detach(child);
                dirty.insert(parent);
                continue;
            }
            if (!enter(child, std::move(childFd)))
                parent->total += child->total;
            continue;
        }
        if (level.next < level.built.size() && stopped(stop))
            node->tree->rebuild = true; // measured again next time
        // A folder lost from under the walk (moved or removed) is reported by its watch.
        Node *done = level.node;
        levels.pop_back();
        folders.pop();
        if (!levels.empty())
            levels.back().node->total += done->total;
    }
}

void CacheSizeTree::measurePart(Node *node, UniqueFd folderFd)
{
    const auto place = FolderPlace{node->dev, node->ino, node->mount};
    node->part = true;
    node->children.clear(); // none: a new folder
    Walk whole;
    if (!whole.dirs.push(std::move(folderFd), node->name, place)) {
        node->part = false;
        return;
    }
    parts.insert(node);
    whole.node = node;
    const Clock::time_point start = now();
    if (!stepWalk(whole, Clock::time_point::max())) {
        node->tree->rebuild = true; // stopped: measured again next time
        return;
    }
    whole.spent = now() - start;
    finishWalk(whole, false); // the caller adds the new folder's total above
}

bool CacheSizeTree::stepWalk(Walk &w, Clock::time_point deadline)
{
    const quint64 mount = w.node->mount;
    for (unsigned n = 1; !w.dirs.empty(); ++n) {
        if ((n & 63) == 0 && (stopped(stop) || (deadline != Clock::time_point::max() && now() >= deadline)))
            return false;
        const auto entry = w.dirs.next();
        if (!entry) {
            w.dirs.pop();
            continue;
        }
        const char *name = entry->name;
        if (hidden(name))
            continue;
        const DirectoryReader::Kind kind = w.dirs.kindOf(*entry);
        if (kind.what == DirectoryReader::Kind::File) {
            w.sum += kind.size > 0 ? Wide(kind.size) : 0;
            continue;
        }
        if (kind.what != DirectoryReader::Kind::Folder)
            continue;
        UniqueFd childFd(w.dirs.openFolder(name));
        if (!childFd)
            continue;
        const auto place = FolderPlace::of(childFd.get());
        if (!place || place->mount != mount)
            continue; // unreadable, or a mount point
        if (w.dirs.push(std::move(childFd), name, *place)) // an unreadable one adds nothing
            ++w.folders;
    }
    return true;
}

void CacheSizeTree::finishWalk(Walk &w, bool propagate)
{
    Node *node = w.node;
    const Wide before = node->total;
    node->total = w.sum;
    if (propagate && node->parent)
        addToAncestors(node->parent, node->total, before);
    node->partFolders = w.folders + 1;
    node->cost = w.spent;
    node->dueAt = CacheWalkBudget::nextDue(now(), w.spent);
    node->scannedAtMs = WallClock::nowMilliseconds();
    node->walkedIn = measurement;
    ++counters.partWalks;
    w.close();
}

CacheSizeTree::Node *CacheSizeTree::nextDuePart(Clock::time_point t) const
{
    Node *best = nullptr;
    for (Node *node : parts)
        if (node->dueAt <= t && !node->tree->rebuild && (!best || node->dueAt < best->dueAt))
            best = node;
    return best;
}

bool CacheSizeTree::startWalk(Node *node)
{
    UniqueFd folderFd = openNode(node);
    if (!folderFd || !samePlace(folderFd.get(), node)) {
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
        measure(node, std::move(folderFd));
        if (node->parent)
            addToAncestors(node->parent, node->total, before);
        return false;
    }
    if (!walk.dirs.push(std::move(folderFd), node->name, FolderPlace{node->dev, node->ino, node->mount})) {
        node->dueAt = now() + CacheWalkBudget::rewalkFloor;
        return false;
    }
    walk.node = node;
    return true;
}

void CacheSizeTree::walkParts()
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

void CacheSizeTree::buildTree(Tree &tree)
{
    if (tree.root) {
        forget(tree.root.get(), true);
        graveyard.push_back(std::move(tree.root));
    }
    tree.rebuild = false;
    // The measured folder itself may be reached through a link; nothing below it is.
    UniqueFd rootFd(::open(tree.native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    const auto place = rootFd ? FolderPlace::of(rootFd.get()) : std::nullopt;
    if (!place) {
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
    measure(tree.root.get(), std::move(rootFd));
}

void CacheSizeTree::readEvents()
{
    if (!watches.isOpen())
        return;
    const bool overflow = watches.drain([this](const struct inotify_event &event) {
        Node *node = watches.owner(event.wd);
        if (!node)
            return;
        if (event.len > 0 && event.name[0]) {
            if (hidden(event.name))
                return;
            if ((event.mask & IN_ISDIR) || !(event.mask & fileEvents))
                dirty.insert(node); // a subfolder came, went or changed: the folder is listed again
            else
                namedFiles[node].emplace_back(event.name);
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

void CacheSizeTree::missedEvents()
{
    if (overflowPending)
        return;
    overflowPending = true;
    overflowStaleSinceMs = lastMeasurementMs;
}

bool CacheSizeTree::relistAfterOverflow(Clock::time_point t)
{
    if (!overflowPending || t < overflowDueAt)
        return false;
    watches.forEachOwner([this](Node *node) { dirty.insert(node); });
    overflowPending = false;
    return true;
}

bool CacheSizeTree::rescan(Node *node)
{
    ++counters.folderRescans;
    UniqueFd folderFd = openNode(node);
    if (!folderFd || !samePlace(folderFd.get(), node))
        return false;
    const Wide before = node->total;
    DirectoryReader dir(folderFd.release());
    list(node, dir, nullptr);
    if (node->parent)
        addToAncestors(node->parent, node->total, before);
    return true;
}

bool CacheSizeTree::updateFiles(Node *node, std::vector<std::string> &names)
{
    if (!node->filesKnown || node->hardLinks)
        return false;
    const UniqueFd folderFd = openNode(node);
    if (!folderFd || !samePlace(folderFd.get(), node))
        return false;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &name : names) {
        ++counters.entryUpdates;
        if (node->children.contains(name))
            return false; // was a folder
        struct stat st;
        quint64 size = 0;
        bool file = false;
        if (::fstatat(folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
                return false; // a folder now, or a file that changes size in other folders too
            file = S_ISREG(st.st_mode);
            size = file && st.st_size > 0 ? quint64(st.st_size) : 0;
        } else if (errno != ENOENT) {
            return false; // cannot tell what it is
        }
        const quint64 hash = nameHash(name);
        auto at = std::lower_bound(node->files.begin(), node->files.end(), std::pair<quint64, quint64>(hash, 0));
        const bool known = at != node->files.end() && at->first == hash;
        const quint64 before = known ? at->second : 0;
        if (file && known)
            at->second = size;
        else if (file)
            node->files.emplace(at, hash, size);
        else if (known)
            node->files.erase(at);
        node->direct = node->direct + size - before;
        addToAncestors(node, size, before);
    }
    return true;
}

void CacheSizeTree::applyEvents()
{
    // Hard-linked files change size without an event in every folder that holds them.
    for (Node *node : linked)
        dirty.insert(node);
    // Files named by their events, where their folders are not listed again anyway.
    for (auto &[node, names] : namedFiles) {
        if (dirty.contains(node) || !stillIndexed(node) || node->tree->rebuild)
            continue;
        if (!updateFiles(node, names))
            dirty.insert(node);
    }
    namedFiles.clear();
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
            UniqueFd childFd = openNode(child);
            if (!childFd || !samePlace(childFd.get(), child)) {
                dirty.insert(child->parent);
                continue;
            }
            measure(child, std::move(childFd));
            addToAncestors(child->parent, child->total, 0);
        }
    }
}

bool CacheSizeTree::samePlace(int folderFd, const Node *node)
{
    const auto place = FolderPlace::of(folderFd);
    return place && place->dev == node->dev && place->ino == node->ino && place->mount == node->mount;
}

bool CacheSizeTree::stillIndexed(Node *node) const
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

void CacheSizeTree::checkRoot(Tree &tree)
{
    if (tree.rebuild || !tree.root)
        return;
    struct stat st;
    if (::stat(tree.native.constData(), &st) != 0 || st.st_dev != tree.root->dev || st.st_ino != tree.root->ino)
        tree.rebuild = true;
}
