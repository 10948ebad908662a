/*
 * Opens a path below a folder without following links or climbing out of it. Both public overloads
 * reject ".." and absolute paths with EXDEV. A path of two names or more is first tried with
 * openat2 in one call. When that call fails, or when there is only one name, the path is walked
 * one name at a time, so any error comes from the walk.
 */
#include "system/files/OpenBeneath.h"

#include "system/files/PosixFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The folders on the way: no read permission asked, as a path's resolution asks none.
constexpr int wayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool leaves(std::string_view name)
{
    return name == "..";
}

// One call of the kernel; not open when it cannot (or will not) resolve the path.
UniqueFd openInOneCall(int rootFd, const std::string &path, int flags)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = quint64(flags);
    // Links of every kind, magic /proc links included, are refused, and the path may not rise
    // above rootFd.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd =
        PosixFiles::retryInterrupted([&] { return ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how); });
    return UniqueFd(int(fd));
#else
    (void)rootFd;
    (void)path;
    (void)flags;
    return {};
#endif
}

// One name at a time from `rootFd`.
template <typename Names>
UniqueFd walk(int rootFd, const Names &names, int flags)
{
    UniqueFd held;
    int at = rootFd;
    const std::size_t count = names.size();
    // No names ("" or "."): rootFd itself, opened again with the caller's flags.
    if (count == 0)
        return UniqueFd(PosixFiles::retryInterrupted([&] { return ::openat(rootFd, ".", flags); }));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(names[i]);
        // Only the last name gets the caller's flags; each folder on the way is opened with
        // wayFlags.
        const int f = i + 1 == count ? flags : wayFlags;
        UniqueFd next(PosixFiles::retryInterrupted([&] { return ::openat(at, name.c_str(), f); }));
        if (!next)
            return {};
        // Replacing held closes the folder before it, so at most one folder on the way stays open.
        held = std::move(next);
        at = held.get();
    }
    return held;
}

// The names of `path`, empty ones and "." left out; false when one is "..".
bool split(std::string_view path, std::vector<std::string_view> &names)
{
    // Running up to size() also takes the piece after the last slash: "a//b/" gives "a", "", "b"
    // and "", and only "a" and "b" are kept.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, slash - start);
        if (leaves(name))
            return false;
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = slash + 1;
    }
    return true;
}

} // namespace

UniqueFd openBeneath(int rootFd, std::string_view relativePath, int flags)
{
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (relativePath.starts_with('/')) {
        errno = EXDEV;
        return {};
    }
    std::vector<std::string_view> names;
    if (!split(relativePath, names)) {
        errno = EXDEV;
        return {};
    }
    if (names.size() > 1) {
        if (UniqueFd fd = openInOneCall(rootFd, std::string(relativePath), flags))
            return fd;
    }
    return walk(rootFd, names, flags);
}

UniqueFd openBeneath(int rootFd, const std::vector<std::string> &names, int flags)
{
    flags |= O_CLOEXEC | O_NOFOLLOW;
    std::string path;
    for (const std::string &name : names) {
        // An empty or "." name fails with EINVAL; ".." or a name holding a slash fails with EXDEV.
        if (name.empty() || name == "." || leaves(name) || name.find('/') != std::string::npos) {
            errno = name.empty() || name == "." ? EINVAL : EXDEV;
            return {};
        }
        if (!path.empty())
            path += '/';
        path += name;
    }
    if (names.size() > 1) {
        if (UniqueFd fd = openInOneCall(rootFd, path, flags))
            return fd;
    }
    return walk(rootFd, names, flags);
}
