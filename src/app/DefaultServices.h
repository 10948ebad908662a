#pragma once

#include "monitoring/AppState.h"

#include <atomic>
#include <memory>

// The services the application runs with: the real sampler, the three history
// stores with their default files and 30-day retention, the cache analyzer with
// its default folders, and the Codex reader. `stop`, once set, interrupts the
// cache walks and removals and the Codex log read (at quit).
AppState::Services makeDefaultServices(std::shared_ptr<const std::atomic_bool> stop = {});
