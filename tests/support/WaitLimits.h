#pragma once

// The bound for a test's wait on real work (a refresh, a page filling from the
// local service, an animation, a hand being played): only a hang reaches it.
// That work takes milliseconds to a few seconds here, and a loaded machine
// running the sanitized suite beside the plain one stretches it many times
// over, so a bound near the work's own time would fail on speed alone. CTest
// ends a whole test executable after 300 seconds.
namespace WaitLimits {
inline constexpr int hangMilliseconds = 120'000;
}
