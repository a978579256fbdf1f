// The processors pallix may use on POSIX: its affinity mask on Linux (the
// online processors elsewhere), and the CPU quota of its control group and
// of the groups above it (cgroup v2 or v1), as a container, systemd or a
// batch engine sets it.
#include "machine.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cgroup_posix.h"

namespace pallix {

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole number at the start of `text` (after blanks), or false.
bool leading_number(const std::string& text, long long& value) {
    std::istringstream in(text);
    return static_cast<bool>(in >> value);
}

// A control group hierarchy's mount: the group it shows at its mount
// point (the hierarchy's root, or in a container without a namespace of
// its own, the container's group) and that point, below the root given.
struct CgroupMount {
    std::string key;    // "" for cgroup v2, else one v1 controller it holds
    std::string group;  // "/", "/docker/abc"
    std::string point;  // "/sys/fs/cgroup/memory"
};

// Where each hierarchy is mounted, below `root`.
std::vector<CgroupMount> cgroup_mounts(const std::string& root) {
    std::vector<CgroupMount> mounts;
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // "36 35 0:30 / /sys/fs/cgroup/cpu rw,... - cgroup cgroup rw,cpu"
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash));
        std::istringstream tail(line.substr(dash + 3));
        std::string id, parent, device, mount_root, point, type, source, options;
        head >> id >> parent >> device >> mount_root >> point;
        tail >> type >> source >> options;
        if (type == "cgroup2") {
            mounts.push_back({"", mount_root, root + point});
        } else if (type == "cgroup") {
            std::istringstream list(options);
            std::string option;
            while (std::getline(list, option, ',')) {
                mounts.push_back({option, mount_root, root + point});
            }
        }
    }
    return mounts;
}

// Calls each(dir, v2) for pallix's control group and each one above it, up
// to the hierarchy's root: of cgroup v2 (v2 true), and of the v1 hierarchy
// that holds `controller`.
template <typename Each>
void each_cgroup(const std::string& root, const std::string& controller, Each each) {
    const auto mounts = cgroup_mounts(root);
    const auto mount_of = [&mounts](const std::string& key) -> const CgroupMount* {
        const auto found = std::find_if(mounts.begin(), mounts.end(),
                                        [&key](const CgroupMount& m) { return m.key == key; });
        return found == mounts.end() ? nullptr : &*found;
    };
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "0::/user.slice" (v2), "4:cpu,cpuacct:/batch/job_7" (v1)
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        bool holds = false;
        std::istringstream list(controllers);
        std::string name;
        while (std::getline(list, name, ',')) holds = holds || name == controller;
        const bool v2 = controllers.empty();
        const CgroupMount* mount = v2 ? mount_of("") : holds ? mount_of(controller) : nullptr;
        if (mount == nullptr) continue;
        // The groups above the one the mount shows are not to be seen.
        const std::string& shown = mount->group;
        if (shown != "/" && (path == shown || path.compare(0, shown.size() + 1, shown + "/") == 0)) {
            path = path.size() == shown.size() ? "/" : path.substr(shown.size());
        }
        for (;;) {
            each(mount->point + (path == "/" ? std::string() : path), v2);
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.find_last_of('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
}

// The tightest CPU quota of pallix's control groups and their parents, in
// processors, or 0 for none.
double cgroup_cpu_quota() {
    double tightest = 0;
    const auto take = [&tightest](double quota) {
        if (quota > 0 && (tightest == 0 || quota < tightest)) tightest = quota;
    };
    each_cgroup("", "cpu", [&take](const std::string& dir, bool v2) {
        if (v2) {
            take(cpu_max_quota(file_text(dir + "/cpu.max")));
        } else {
            take(cfs_quota(file_text(dir + "/cpu.cfs_quota_us"),
                           file_text(dir + "/cpu.cfs_period_us")));
        }
    });
    return tightest;
}

// A whole number of bytes at the start of `text`, or false.
bool leading_bytes(const std::string& text, std::uint64_t& bytes) {
    long long value = 0;
    if (!leading_number(text, value) || value < 0) return false;
    bytes = static_cast<std::uint64_t>(value);
    return true;
}

// The processors of the affinity mask, else those online.
unsigned affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

}  // namespace

std::vector<unsigned> affinity_cpus() {
    std::vector<unsigned> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    }
    if (cpus.empty()) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < online; ++cpu) cpus.push_back(static_cast<unsigned>(cpu));
    }
    return cpus;
}

double cpu_max_quota(const std::string& cpu_max) {
    std::istringstream in(cpu_max);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max") return 0;
    long long q = 0;
    if (!leading_number(quota, q) || q <= 0) return 0;
    return static_cast<double>(q) / static_cast<double>(period);
}

double cfs_quota(const std::string& quota_us, const std::string& period_us) {
    long long quota = 0;
    long long period = 0;
    if (!leading_number(quota_us, quota) || !leading_number(period_us, period) || quota <= 0 ||
        period <= 0) {
        return 0;
    }
    return static_cast<double>(quota) / static_cast<double>(period);
}

bool meminfo_available(const std::string& meminfo, std::uint64_t& bytes) {
    std::istringstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        // "MemAvailable:    8123456 kB"
        const std::string key = "MemAvailable:";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        long long value = 0;
        std::string unit;
        if (!(fields >> value) || value < 0) return false;
        fields >> unit;
        const std::uint64_t scale = unit == "kB" ? 1024 : unit.empty() ? 1 : 0;
        if (scale == 0) return false;
        bytes = static_cast<std::uint64_t>(value) * scale;
        return true;
    }
    return false;
}

bool cgroup2_memory_left(const std::string& max, const std::string& current,
                         std::uint64_t& bytes) {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    if (!leading_bytes(max, limit) || !leading_bytes(current, used)) return false;
    bytes = used < limit ? limit - used : 0;
    return true;
}

bool cgroup1_memory_left(const std::string& limit_text, const std::string& usage,
                         std::uint64_t& bytes) {
    constexpr std::uint64_t unlimited = std::uint64_t{1} << 62;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    if (!leading_bytes(limit_text, limit) || limit >= unlimited ||
        !leading_bytes(usage, used)) {
        return false;
    }
    bytes = used < limit ? limit - used : 0;
    return true;
}

bool memory_available_under(const std::string& root, std::uint64_t& bytes) {
    bool known = meminfo_available(file_text(root + "/proc/meminfo"), bytes);
    each_cgroup(root, "memory", [&bytes, &known](const std::string& dir, bool v2) {
        std::uint64_t left = 0;
        const bool limited =
            v2 ? cgroup2_memory_left(file_text(dir + "/memory.max"),
                                     file_text(dir + "/memory.current"), left)
               : cgroup1_memory_left(file_text(dir + "/memory.limit_in_bytes"),
                                     file_text(dir + "/memory.usage_in_bytes"), left);
        if (limited && (!known || left < bytes)) {
            bytes = left;
            known = true;
        }
    });
    return known;
}

bool memory_available(std::uint64_t& bytes) { return memory_available_under("", bytes); }

bool own_cgroup(const std::string& controller, std::string& dir, bool& v2) {
    std::string v1_dir;
    std::string v2_dir;
    // The first directory of each kind is the group itself, then those above.
    each_cgroup("", controller, [&v1_dir, &v2_dir](const std::string& at, bool is_v2) {
        std::string& first = is_v2 ? v2_dir : v1_dir;
        if (first.empty()) first = at;
    });
    v2 = v1_dir.empty();
    // cppcheck-suppress knownConditionTrueFalse ; the lambda above sets v1_dir
    dir = v2 ? v2_dir : v1_dir;
    return !dir.empty();
}

unsigned usable_cores() {
    unsigned cores = affinity_cores();
    const double quota = cgroup_cpu_quota();
    if (quota > 0) {
        const double rounded = std::max(1.0, std::ceil(quota - 1e-9));
        if (rounded < cores) cores = static_cast<unsigned>(rounded);
    }
    return cores;
}

}  // namespace pallix
