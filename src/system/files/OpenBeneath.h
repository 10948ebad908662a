#pragma once

// Opens a path below an open folder without following any link on the way, the last
// name included, and without leaving the folder ("..", an absolute path or a link
// fails). The kernel resolves it in one call where it can (openat2); otherwise, and
// whenever that call fails, it is walked one name at a time, so the errors are those
// of a walk by hand: ENOTDIR for a link or a file on the way (and for a link at the end
// where a folder is asked for), ELOOP for a link at the end otherwise, ENOENT, EACCES.

#include "system/files/UniqueFd.h"

#include <string>
#include <string_view>
#include <vector>

// Opens `relativePath` ("a/b/c"; empty or "." is `rootFd` itself) below `rootFd` with
// `flags` (O_CLOEXEC and O_NOFOLLOW are added). Not open (errno set) when it fails.
UniqueFd openBeneath(int rootFd, std::string_view relativePath, int flags);

// The same for a path given as its names, one for each level.
UniqueFd openBeneath(int rootFd, const std::vector<std::string> &names, int flags);
