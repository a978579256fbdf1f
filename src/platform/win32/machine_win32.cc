// The processors pallix may use on Windows: those of its affinity mask.
#include <windows.h>

#include <cstdint>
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

bool memory_available(std::uint64_t& bytes) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return false;
    bytes = status.ullAvailPhys;
    return true;
}

// Windows has neither /proc nor control groups: only the system's own reading.
bool memory_available_under(const std::string& root, std::uint64_t& bytes) {
    return root.empty() && memory_available(bytes);
}

bool meminfo_available(const std::string& /*meminfo*/, std::uint64_t& /*bytes*/) { return false; }
bool cgroup2_memory_left(const std::string& /*max*/, const std::string& /*current*/,
                         std::uint64_t& /*bytes*/) {
    return false;
}
bool cgroup1_memory_left(const std::string& /*limit*/, const std::string& /*usage*/,
                         std::uint64_t& /*bytes*/) {
    return false;
}

double cpu_max_quota(const std::string& /*cpu_max*/) { return 0; }
double cfs_quota(const std::string& /*quota_us*/, const std::string& /*period_us*/) { return 0; }

}  // namespace pallix
