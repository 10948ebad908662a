/*
 * Drains an inotify descriptor by reading batches into an aligned buffer until read stops
 * returning data. Each batch is walked record by record, where a record spans the event header
 * plus its len name bytes.
 */
#include "platform/InotifyEvents.h"

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

bool drainInotifyEvents(int fd, const std::function<void(const inotify_event &)> &onEvent)
{
    alignas(inotify_event) char buffer[65536];
    bool overflow = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Any other failure, including EAGAIN once the queue is empty, ends the drain, as does a
        // zero-byte read.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                overflow = true;
            else
                onEvent(*event);
        }
    }
    return overflow;
}
