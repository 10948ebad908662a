#pragma once

#include <QByteArray>

#include <functional>

// Runs `work` in a forked child process and returns what it produced; a null
// result means the child could not be set up as asked. `ownMounts` gives the
// child a private mount namespace (through a user namespace when not root);
// `nobody` runs it as the unprivileged user "nobody" when the test runs as root,
// where permissions would not bind. Only safe while the test process is single-threaded.
enum class ChildMode { plain, ownMounts, nobody };
QByteArray runInChild(ChildMode mode, const std::function<QByteArray()> &work);
