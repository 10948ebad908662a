/*
 * Wraps a nonblocking inotify descriptor whose watches all use the mask given at construction.
 * openQueue must run before addWatch. drain reads every queued event, passes each to a callback
 * and reports an overflow in its return value. The two static helpers give a budget of watches: a
 * quarter of the system's per-user limit, and a limit taken from the environment once per process.
 */
#include "system/files/InotifyWatches.h"

#include "system/files/PosixFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <sys/inotify.h>
#include <unistd.h>

InotifyQueue::InotifyQueue(std::uint32_t mask) : m_mask(mask)
{}

bool InotifyQueue::openQueue()
{
    // Opening again closes the old queue, which drops every watch made on it.
    closeQueue();
    m_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    return m_fd.isOpen();
}

void InotifyQueue::closeQueue()
{
    m_fd.reset();
}

int InotifyQueue::addWatch(int folderFd)
{
    if (!m_fd)
        return -1;
    char procPath[64];
    // The watch is added through /proc/self/fd, so it lands on the folder the descriptor holds
    // rather than on whatever a path names now.
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", folderFd);
    return ::inotify_add_watch(m_fd.get(), procPath, m_mask);
}

void InotifyQueue::removeWatch(int wd)
{
    if (m_fd && wd >= 0)
        ::inotify_rm_watch(m_fd.get(), wd);
}

bool InotifyQueue::drain(const std::function<void(const inotify_event &)> &onEvent)
{
    // An overflow flagged by m_forcedOverflow is reported once, by this drain, even when there is
    // no queue.
    bool overflow = m_forcedOverflow;
    m_forcedOverflow = false;
    if (!m_fd)
        return overflow;
    // Aligned for inotify_event, since the records are read in place through a cast.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = PosixFiles::readSome(m_fd.get(), buffer, sizeof buffer);
        // An empty nonblocking queue or a read error ends the loop, as a read of 0 does.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Each record is the header plus len bytes of padded name, so this steps to the next
            // record.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                overflow = true;
            else
                onEvent(*event);
        }
        // A read hands over every event queued that fits: one that left room for
        // the longest event took all there were, and another read would only say so.
        if (n <= ssize_t(sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1)))
            break;
    }
    return overflow;
}

int InotifyQueue::fairShare()
{
    // Used when the kernel's limit cannot be read or parsed.
    int watches = 8192;
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const long long v = file.readAll().trimmed().toLongLong(&ok);
        if (ok && v >= 0)
            watches = int(std::min<long long>(v, std::numeric_limits<int>::max()));
    }
    // A quarter of the limit, at least 1: the default 8192 gives 2048.
    return std::max(1, watches / 4);
}

int InotifyQueue::environmentLimit()
{
    // Read once per process, so a later change to the variable is not seen.
    static const int limit = [] {
        const char *text = std::getenv("TAMBREL_INOTIFY_WATCH_LIMIT");
        if (!text || !*text)
            return -1;
        char *end = nullptr;
        const long long v = std::strtoll(text, &end, 10);
        // Only a whole decimal number of 0 or more counts, capped at INT_MAX; e.g. "500" gives
        // 500, while "500x" or "-1" give -1.
        return end && !*end && v >= 0 ? int(std::min<long long>(v, std::numeric_limits<int>::max())) : -1;
    }();
    return limit;
}
