#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// A process's resident memory in kB, as the kernel counts it (this process's by default, or
// another's by its number); 0 where /proc does not have it.
inline long residentKb(const std::string& process = "self") {
    std::ifstream f("/proc/" + process + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}
