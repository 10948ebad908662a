#pragma once

#include "monitoring/AppState.h"

// The services the application runs with: the real sampler, the three history
// stores with their default files, the cache analyzer and the Codex reader.
AppState::Services makeDefaultServices();
