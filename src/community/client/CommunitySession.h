#pragma once

#include "community/client/CommunityAccountStore.h"

#include <chrono>

// The community session's place in the application's start-up and stop.

// Start-up: marks the store as in the foreground, then restores the stored
// session in a task of its own on the next turn of the event loop (start-up
// does not wait for it). A restored session starts the heartbeat.
void startCommunitySession(CommunityAccountStore &store = CommunityAccountStore::shared());

// Stop: the store leaves the foreground (the heartbeat ends and, with a token,
// the stop request goes out with the last lease version), then a local event
// loop gives that request up to `wait` to finish before the caller goes on
// quitting. Without the wait, quitting would end the request unsent.
void stopCommunitySession(CommunityAccountStore &store = CommunityAccountStore::shared(),
                          std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
