#pragma once

// A field of /proc/self/status in kB (VmRSS, VmHWM, …), for the benchmarks'
// memory figures; -1 when it is not there.

#include <fstream>
#include <string>

namespace benchproc {

inline long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == field) {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

} // namespace benchproc
