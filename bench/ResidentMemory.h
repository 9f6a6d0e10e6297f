#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// This process's resident memory in kB, as the kernel counts it; 0 where /proc is missing.
inline long residentKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}
