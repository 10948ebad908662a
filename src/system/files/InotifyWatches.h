#pragma once

// One inotify queue and the folders it watches: the queue itself (non-blocking),
// a budget of watches, the events read without blocking, and an overflow, whether
// the kernel's or one a test asks for. Each watch is added through the open
// folder (/proc/self/fd/N), so no path is resolved again between opening a
// folder and watching it. `Owner` is what the user keeps per watched folder.

#include "system/files/UniqueFd.h"

#include <functional>
#include <unordered_map>

#include <cstdint>

struct inotify_event;

// The queue part, free of the owner type.
class InotifyQueue
{
public:
    explicit InotifyQueue(std::uint32_t mask);
    InotifyQueue(const InotifyQueue &) = delete;
    InotifyQueue &operator=(const InotifyQueue &) = delete;

    // A new, empty queue in place of the old one (whose watches go with it).
    // False when the kernel gives none.
    bool openQueue();
    void closeQueue();
    bool isOpen() const { return m_fd.isOpen(); }

    // The kernel's watch of the open folder `folderFd`, with this queue's mask;
    // -1 when there is no queue or the kernel refuses one. The budget is the
    // caller's (InotifyWatches::hasRoom).
    int addWatch(int folderFd);
    void removeWatch(int wd);

    // Hands every pending event (other than the overflow marker) to `onEvent`.
    // True when events were lost: the kernel's queue overflowed, or a test asked
    // for it with simulateOverflow() since the last drain.
    bool drain(const std::function<void(const inotify_event &)> &onEvent);
    void simulateOverflow() { m_forcedOverflow = true; }

    // A quarter of the user's inotify watches (max_user_watches).
    static int fairShare();
    // TAMBREL_INOTIFY_WATCH_LIMIT, read once per process; -1 when unset.
    static int environmentLimit();

private:
    std::uint32_t m_mask;
    UniqueFd m_fd;
    bool m_forcedOverflow = false;
};

template <typename Owner>
class InotifyWatches : public InotifyQueue
{
public:
    using InotifyQueue::InotifyQueue;

    bool openQueue()
    {
        m_owners.clear();
        return InotifyQueue::openQueue();
    }
    void closeQueue()
    {
        m_owners.clear();
        InotifyQueue::closeQueue();
    }

    // The most watches to hold; -1: no limit of our own (the kernel's stays).
    void setLimit(int limit) { m_limit = limit; }
    int limit() const { return m_limit; }
    int count() const { return int(m_owners.size()); }
    // Whether one more watch fits: a queue, and room in the budget.
    bool hasRoom() const { return isOpen() && (m_limit < 0 || count() < m_limit); }

    Owner *owner(int wd) const
    {
        const auto it = m_owners.find(wd);
        return it == m_owners.end() ? nullptr : it->second;
    }
    bool isHeld(int wd) const { return m_owners.contains(wd); }
    void hold(int wd, Owner *owner) { m_owners.insert_or_assign(wd, owner); }
    // Lets go of `wd` when `owner` holds it, and (with `removeFromKernel`) of the
    // kernel's watch too. False when `owner` did not hold it.
    bool release(int wd, const Owner *owner, bool removeFromKernel = true)
    {
        const auto it = m_owners.find(wd);
        if (it == m_owners.end() || it->second != owner)
            return false;
        m_owners.erase(it);
        if (removeFromKernel)
            removeWatch(wd);
        return true;
    }
    // After IN_IGNORED: the kernel dropped the watch itself.
    void forget(int wd) { m_owners.erase(wd); }

    template <typename F>
    void forEachOwner(F &&f) const
    {
        for (const auto &[wd, owner] : m_owners)
            f(owner);
    }

private:
    int m_limit = -1;
    std::unordered_map<int, Owner *> m_owners;
};
