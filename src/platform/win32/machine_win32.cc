// The processors pallix may use on Windows: those of its affinity mask.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "machine.h"

namespace pallix {

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1U;
}

std::vector<unsigned> affinity_cpus() {
    std::vector<unsigned> cpus;
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (unsigned cpu = 0; cpu < sizeof process * 8; ++cpu) {
            if ((process >> cpu) & 1U) cpus.push_back(cpu);
        }
    }
    if (cpus.empty()) {
        const unsigned online = std::thread::hardware_concurrency();
        for (unsigned cpu = 0; cpu < (online > 0 ? online : 1U); ++cpu) cpus.push_back(cpu);
    }
    return cpus;
}

double cpu_max_quota(const std::string& /*cpu_max*/) { return 0; }
double cfs_quota(const std::string& /*quota_us*/, const std::string& /*period_us*/) { return 0; }

}  // namespace pallix
