#pragma once

// The folders the cache index keeps: one tree of measured folders per cache folder,
// each watched folder following its inotify watch, each unwatched one (a part)
// measured by walks on the walk budget. The index (CacheSizeIndex) decides which
// trees to keep and when; this holds them and brings them up to date.

#include "monitoring/CacheSizeCounters.h"
#include "monitoring/CacheWalkBudget.h"
#include "system/files/DirectoryReader.h"
#include "system/files/FolderStack.h"
#include "system/files/InotifyWatches.h"
#include "system/files/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct CacheSizeTree
{
    using StopFlag = std::shared_ptr<const std::atomic_bool>;
    using Clock = CacheWalkBudget::Clock;
    // Totals are kept exactly; what is reported saturates like the full walk's sum.
    using Wide = unsigned __int128;

    struct Tree;
    struct Node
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
        Wide direct = 0; // the regular files directly inside
        // The size of each of those files by the hash of its name (sorted by hash), so
        // that an event naming one file changes the totals by that file alone. Not
        // known (and empty) until the folder is listed in full, or when two names
        // share a hash: such a folder is listed again at every event instead.
        std::vector<std::pair<quint64, quint64>> files;
        bool filesKnown = false;
        Wide total = 0; // direct plus every readable subfolder's total
        std::unordered_map<std::string, std::unique_ptr<Node>> children;
        // A folder without a watch is a part: it keeps no children, and `total` is the
        // figure of its last walk, walked again on the budget.
        bool part = false;
        quint64 partFolders = 0; // folders the last walk met, itself included
        Clock::duration cost{}; // what the last walk took
        Clock::time_point dueAt{};
        qint64 scannedAtMs = 0; // when the last walk ended (wall clock)
        quint64 walkedIn = 0; // the measurement that ended it
    };

    struct Tree
    {
        QString path;
        QByteArray native;
        std::unique_ptr<Node> root; // absent: not measured yet, missing or unreadable
        bool rebuild = true;
    };

    // A walk of one part, which may take several measurements: the folders from the
    // part down to the one being read (a few of them open).
    struct Walk
    {
        Node *node = nullptr;
        FolderStack dirs;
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

    CacheSizeTree();
    CacheSizeTree(const CacheSizeTree &) = delete;
    CacheSizeTree &operator=(const CacheSizeTree &) = delete;

    StopFlag stop;
    InotifyWatches<Node> watches;
    UniqueFd mountsFd; // the mount table, which reports every mount and unmount to poll()
    std::vector<QByteArray> mountTable; // its lines as last read, sorted
    std::vector<std::unique_ptr<Tree>> trees;
    std::unordered_set<Node *> parts; // every folder measured by walks
    Walk walk; // the walk under way, if any
    CacheWalkBudget budget;
    Clock::duration clockOffset{}; // test hook: time moved ahead
    // An overflow lost events: every watched folder is listed again, on the budget.
    bool overflowPending = false;
    Clock::time_point overflowDueAt{};
    qint64 overflowStaleSinceMs = 0;
    qint64 lastMeasurementMs = 0;
    qint64 oldestFigureMs = 0; // of the last measurement; 0 when all are current
    quint64 measurement = 0; // measurements made
    std::unordered_set<Node *> dirty; // folders to list again
    // Folders whose events named files only, with those names: each such file is
    // looked up again alone, unless its folder is listed again anyway.
    std::unordered_map<Node *, std::vector<std::string>> namedFiles;
    std::unordered_set<Node *> linked; // folders holding hard-linked files
    // Ownership: a node is owned by its parent's `children` (a tree's root by the
    // tree). A node leaving the index is moved here whole, with every node below it
    // still attached, and nothing is freed before the measurement ends: the lists of
    // one measurement (marked folders, the round being listed, folders waiting to be
    // measured) may hold any node of the index, and each of them stays readable until
    // then, so `stillIndexed` can always tell a node that left.
    std::vector<std::unique_ptr<Node>> graveyard;
    CacheSizeCounters counters;

    std::vector<Node *> pendingBuilds; // new subfolders of the round being listed

    Clock::time_point now() const { return Clock::now() + clockOffset; }

    // A mount made or removed below a tree may hide or uncover a folder there, and no
    // watch reports it: then every watched folder is listed again, as after an
    // overflow (the parts find out at their next walk). The mount table reports every
    // change in the namespace, though, made by anyone anywhere; so when it changed it
    // is read again, and true only when a mount came, went or changed at a tree's
    // folder, below it or above it (where even the same folders bound again lie on
    // another mount), or the table cannot be read.
    bool mountsChanged();

    void openQueue();

    QByteArray pathOf(const Node *node) const;

    // Opens the folder kept for `node` by its path (a tree's root may be reached
    // through a link; the last name of any other is not followed). Not open (errno
    // set) when it cannot be; the caller checks that it is still the same folder.
    UniqueFd openNode(const Node *node) const;

    // Drops `node` and everything below it from the index (and their watches, while
    // the tree is watched). The caller adjusts the totals above and hands the node to
    // the graveyard; the nodes below stay attached to it, so none is freed here.
    void forget(Node *node, bool removeWatches);

    void addToAncestors(Node *from, Wide add, Wide remove);

    // Takes `node` (and everything below it) out of its tree; the totals above lose it.
    void detach(Node *node);

    static bool isAncestor(const Node *candidate, const Node *node);

    // Whether the folder kept for `node` is still at its path.
    bool stillAtItsPath(const Node *node) const;

    // Adds the watch of a new folder. False when it gets none: no watch left in this
    // index's share or the user's, or the folder is already watched at another place
    // where it still is (reached twice); the folder is then measured as a part.
    bool watch(Node *node, int folderFd);

    // Lists one open folder into `node`: its direct files, and for every readable
    // subfolder either the node already kept for it (same folder) or a new one. New
    // subfolders are added to `built` when it is given (the caller measures them),
    // else to `pendingBuilds`.
    void list(Node *node, DirectoryReader &dir, std::vector<Node *> *built);

    // Measures a new folder from scratch, and every folder below it: each one's watch
    // first, then its contents, so that whatever changes after the listing is
    // reported; without a watch, a walk makes it a part. A few folders are open at a
    // time however deep it goes. Takes `folderFd`.
    void measure(Node *node, UniqueFd folderFd);
    // Measures `node` by a walk, as a part.
    void measurePart(Node *node, UniqueFd folderFd);

    // Reads on in `w` until it ends (true) or `deadline` passes or a stop is asked.
    bool stepWalk(Walk &w, Clock::time_point deadline);

    // A walk has ended: its part takes the new figure (and, with `propagate`, the
    // folders above it the difference).
    void finishWalk(Walk &w, bool propagate);

    // The part due first, if one is due.
    Node *nextDuePart(Clock::time_point t) const;

    // Opens a due part for its next walk, or watches it instead when watches have
    // come free meanwhile for all its folders and it is small. False when nothing
    // was started (the part was not where it was kept).
    bool startWalk(Node *node);

    // Spends the walking credit on the parts that are due, oldest first.
    void walkParts();

    void buildTree(Tree &tree);

    // Reads every pending event without blocking and marks what it names.
    void readEvents();

    // Events were lost. The watches stay; what they missed is found by listing every
    // watched folder again, which is itself a walk on the budget.
    void missedEvents();

    // After an overflow, when the budget allows: every watched folder is marked to be
    // listed again. Returns whether it did.
    bool relistAfterOverflow(Clock::time_point t);

    // Lists a marked folder again. Returns false when the folder at its path is not the
    // one kept (then its parent is listed instead).
    bool rescan(Node *node);

    // Brings the files `names` of `node` up to date from what each one is now, the
    // totals above with them. False when that is not enough (a name is or was a
    // folder, a file has other links, the folder's files are not known, or the
    // folder at its path is another): then the folder is listed again instead.
    bool updateFiles(Node *node, std::vector<std::string> &names);

    void applyEvents();

    // The open folder is the one `node` was made for, on the same mount.
    static bool samePlace(int folderFd, const Node *node);

    // A node pointer met in a list of this round still belongs to its tree.
    bool stillIndexed(Node *node) const;

    void checkRoot(Tree &tree);
};
