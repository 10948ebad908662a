#pragma once

#include <functional>

struct inotify_event;

// Reads every event pending on a non-blocking inotify descriptor and hands each one
// (other than the queue-overflow marker) to `onEvent`. Returns true when the kernel
// reported that its queue overflowed, so events were lost.
bool drainInotifyEvents(int fd, const std::function<void(const inotify_event &)> &onEvent);
