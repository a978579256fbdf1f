// What the machine gives pallix: the part of the platform seam that tells
// how many commands may sensibly run at once. One implementation per
// platform (machine_posix.cc, machine_win32.cc), chosen by the build.
#ifndef PALLIX_MACHINE_H
#define PALLIX_MACHINE_H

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

}  // namespace pallix

#endif
