#pragma once

// The bound for a test's wait on real work (a refresh, a page filling from the
// local service, an animation, a hand being played): only a hang reaches it.
// That work takes milliseconds to a few seconds here, and a loaded machine
// running the sanitized suite beside the plain one stretches it many times
// over, so a bound near the work's own time would fail on speed alone. CTest
// ends a whole test executable after 300 seconds.

#include <QCoreApplication>
#include <QTimer>

namespace WaitLimits {
inline constexpr int hangMilliseconds = 120'000;

// Runs the application's event loop until the code under test ends it, and returns
// the loop's exit code; a loop that nothing ends stops at the bound, with -1.
inline int execUntilQuit()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool hung = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        hung = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(hangMilliseconds);
    const int code = QCoreApplication::exec();
    return hung ? -1 : code;
}
} // namespace WaitLimits
