/*
 * Gives each berth a memory cgroup and tells from the kernel's kill counts whether something in it
 * was killed for memory. The constructor makes all the groups or keeps none, so an empty groups_
 * is the one sign that the other methods test. For each command, starting() has to record the
 * count first, since oom_killed() compares with it. The destructor removes the directories.
 */
#include "memlimit_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cgroup_posix.h"

namespace pallix {

namespace {

// Flushed before the test, since a value the kernel refuses shows only once the buffered text is
// written.
bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The number after `key` and a space on a line of `path`, or -1.
long long keyed_number(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long long value = -1;
        // The whole name must match: for the key oom_kill, "oom_kill_disable 0" is passed over and
        // "oom_kill 3" gives 3.
        if (fields >> name >> value && name == key) return value;
    }
    return -1;
}

}  // namespace

MemoryGroups::MemoryGroups(std::uint64_t limit, std::size_t berths) : kills_(berths, -1) {
    std::string own;
    if (!own_cgroup("memory", own, v2_)) return;
    const std::string bytes = std::to_string(limit);
    // In cgroup v2 the group's children get a memory controller only once
    // it is enabled for them (the root group allows that with processes in it).
    if (v2_) write_text(own + "/cgroup.subtree_control", "+memory");
    const std::string stem = own + "/pallix-" + std::to_string(getpid()) + "-";
    std::vector<std::string> dirs;
    bool ok = true;
    for (std::size_t i = 0; ok && i < berths; ++i) {
        const std::string dir = stem + std::to_string(i + 1);
        if (mkdir(dir.c_str(), 0755) != 0) {
            ok = false;
            break;
        }
        // Listed only once made, so that the cleanup below leaves alone a directory that was there
        // before.
        dirs.push_back(dir);
        if (v2_) {
            ok = write_text(dir + "/memory.max", bytes);
            write_text(dir + "/memory.swap.max", "0");  // where there is swap
        } else {
            ok = write_text(dir + "/memory.limit_in_bytes", bytes);
            // Written after the limit itself, as the kernel refuses a total with swap below the
            // memory limit.
            write_text(dir + "/memory.memsw.limit_in_bytes", bytes);  // where swap is counted
        }
    }
    if (!ok) {
        for (const std::string& dir : dirs) rmdir(dir.c_str());
        return;
    }
    groups_ = dirs;
    std::transform(groups_.begin(), groups_.end(), std::back_inserter(procs_),
                   [](const std::string& dir) { return dir + "/cgroup.procs"; });
}

MemoryGroups::~MemoryGroups() {
    for (const std::string& dir : groups_) rmdir(dir.c_str());
}

long long MemoryGroups::oom_kills(const std::string& dir) const {
    return v2_ ? keyed_number(dir + "/memory.events", "oom_kill")
               : keyed_number(dir + "/memory.oom_control", "oom_kill");
}

void MemoryGroups::starting(std::size_t index) {
    if (made()) kills_[index] = oom_kills(groups_[index]);
}

bool MemoryGroups::oom_killed(std::size_t index) const {
    if (!made()) return false;
    const long long now = oom_kills(groups_[index]);
    // A count of -1 on either side is unknown and proves nothing; 2 at the start and 3 now is a
    // kill.
    return now >= 0 && kills_[index] >= 0 && now > kills_[index];
}

}  // namespace pallix
