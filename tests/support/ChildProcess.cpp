/*
 * Runs a callback in a forked child and returns its output through a pipe. In the child, the
 * requested isolation is set up first: a private mount namespace, or a switch away from root.
 * Output only counts if it starts with "ok:". The child writes that prefix only after setup
 * succeeds, so any setup failure or crash reaches the caller as an empty result.
 */
#include "ChildProcess.h"

#include "system/files/UniqueFd.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

QByteArray runInChild(ChildMode mode, const std::function<QByteArray()> &work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        readEnd.reset();
        bool ready = true;
        if (mode == ChildMode::ownMounts) {
            const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
            // The ids are read before unshare because, inside a fresh user namespace with no
            // mapping yet, the process no longer sees its outside ids.
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            ready = ::unshare(flags) == 0;
            if (ready && (flags & CLONE_NEWUSER)) {
                auto writeFile = [](const char *path, const QByteArray &text) {
                    const UniqueFd fd(::open(path, O_WRONLY));
                    return fd && ::write(fd.get(), text.constData(), text.size()) == text.size();
                };
                writeFile("/proc/self/setgroups", "deny");
                // Maps root inside the namespace to the caller's own uid and gid. That mapping is
                // what lets the unprivileged child call mount.
                ready = writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
                    && writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
            }
            // Making every mount private stops the work's mount changes from propagating back to
            // the parent's namespace.
            ready = ready && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        } else if (mode == ChildMode::nobody && ::geteuid() == 0) {
            // The group must be dropped first, since setgid fails once setuid has given up root.
            ready = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        }
        const QByteArray out = ready ? QByteArray("ok:") + work() : QByteArray();
        [[maybe_unused]] auto n = ::write(writeEnd.get(), out.constData(), out.size());
        ::_exit(0);
    }
    // The parent closes its write end, so read returns end-of-file once the child exits. While any
    // write end stays open, read never sees end-of-file and blocks.
    writeEnd.reset();
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    readEnd.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out.startsWith("ok:") ? out.mid(3) : QByteArray();
}
