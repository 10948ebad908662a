#pragma once

// What the cache index has done and holds, for tests and benchmarks.

struct CacheSizeCounters
{
    int fullWalks = 0; // trees measured from scratch
    int partWalks = 0; // walks of parts finished
    int promotions = 0; // parts watched later, once watches came free
    int folderRescans = 0; // single folders listed again after an event
    int entryUpdates = 0; // single files looked up again after an event naming them
    int watches = 0; // watches held now
    int parts = 0; // parts now
    int watchLimit = 0; // the most watches this index holds
};
