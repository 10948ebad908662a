#include "ChildProcess.h"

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
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        bool ready = true;
        if (mode == ChildMode::ownMounts) {
            const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            ready = ::unshare(flags) == 0;
            if (ready && (flags & CLONE_NEWUSER)) {
                auto writeFile = [](const char *path, const QByteArray &text) {
                    const int fd = ::open(path, O_WRONLY);
                    const bool ok = fd >= 0 && ::write(fd, text.constData(), text.size()) == text.size();
                    if (fd >= 0)
                        ::close(fd);
                    return ok;
                };
                writeFile("/proc/self/setgroups", "deny");
                ready = writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
                    && writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
            }
            ready = ready && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        } else if (mode == ChildMode::nobody && ::geteuid() == 0) {
            ready = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        }
        const QByteArray out = ready ? QByteArray("ok:") + work() : QByteArray();
        [[maybe_unused]] auto n = ::write(fds[1], out.constData(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out.startsWith("ok:") ? out.mid(3) : QByteArray();
}
