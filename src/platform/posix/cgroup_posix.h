// pallix's own control group, for what the platform does with control
// groups beside reading them (machine_posix.cc reads them).
#ifndef PALLIX_CGROUP_POSIX_H
#define PALLIX_CGROUP_POSIX_H

#include <string>

namespace pallix {

// The directory of pallix's control group in the v1 hierarchy holding
// `controller` (v2 false), or else in cgroup v2 (v2 true); false for none.
bool own_cgroup(const std::string& controller, std::string& dir, bool& v2);

}  // namespace pallix

#endif
