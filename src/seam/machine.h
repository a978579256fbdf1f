// What the machine gives pallix: the part of the platform seam that tells
// how many commands may sensibly run at once. One implementation per
// platform (machine_posix.cc, machine_win32.cc), chosen by the build.
#ifndef PALLIX_MACHINE_H
#define PALLIX_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pallix {

// The numbers of the CPUs pallix may run on, those of its affinity mask,
// in ascending order (all that are online, where the system has no mask).
std::vector<unsigned> affinity_cpus();

// The processors pallix may run on: those of its affinity mask, fewer when
// a control group's CPU quota allows less (rounded up, at least 1).
unsigned usable_cores();

// The CPU quota a control group file gives, in processors, or 0 for none:
// cgroup v2's cpu.max ("150000 100000", "max 100000"), or cgroup v1's
// cpu.cfs_quota_us and cpu.cfs_period_us ("-1" for none). Text that is not
// such a quota is none.
double cpu_max_quota(const std::string& cpu_max);
double cfs_quota(const std::string& quota_us, const std::string& period_us);

// The memory available for new commands, in bytes, into `bytes`; false
// when the system does not tell. Linux: MemAvailable of /proc/meminfo, or
// less where pallix's control group or one above it has less left below
// its limit (cgroup v2 or v1, the tightest); Windows: the physical memory
// available (GlobalMemoryStatusEx).
bool memory_available(std::uint64_t& bytes);

// The same, with every file read below `root` (the system's own for ""):
// root/proc/meminfo, root/proc/self/cgroup, root/proc/self/mountinfo, and
// the mounts it names below root.
bool memory_available_under(const std::string& root, std::uint64_t& bytes);

// What the files tell, each false when its text does not: /proc/meminfo's
// MemAvailable ("MemAvailable:   8123456 kB"); what is left below a cgroup
// v2 group's memory.max ("max" for none) of its memory.current; what is
// left below a v1 group's memory.limit_in_bytes (none at 2^62 and above,
// as the kernel writes it) of its memory.usage_in_bytes. Used above the
// limit, 0 is left.
bool meminfo_available(const std::string& meminfo, std::uint64_t& bytes);
bool cgroup2_memory_left(const std::string& max, const std::string& current,
                         std::uint64_t& bytes);
bool cgroup1_memory_left(const std::string& limit, const std::string& usage,
                         std::uint64_t& bytes);

}  // namespace pallix

#endif
