// --mem-limit on POSIX: a memory control group for each berth of the
// runner, made below pallix's own where it can be (as root, or in a
// delegated subtree), with the limit and no swap; each command joins its
// berth's group before it executes. Where none can be made, the commands'
// address space is limited instead (RLIMIT_AS). The groups go with the
// runner.
#ifndef PALLIX_MEMLIMIT_POSIX_H
#define PALLIX_MEMLIMIT_POSIX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallix {

class MemoryGroups {
public:
    // For `berths` berths, each limited to `limit` bytes.
    MemoryGroups(std::uint64_t limit, std::size_t berths);
    ~MemoryGroups();
    MemoryGroups(const MemoryGroups&) = delete;
    MemoryGroups& operator=(const MemoryGroups&) = delete;

    // The groups were made; otherwise RLIMIT_AS keeps the limit.
    bool made() const { return !groups_.empty(); }

    // The file a command of berth `index` writes "0" to, to join its group.
    const char* procs(std::size_t index) const { return procs_[index].c_str(); }

    // A command of berth `index` is about to start: what its group's count
    // of OOM kills is now.
    void starting(std::size_t index);
    // That command has ended: true when the kernel killed something in its
    // group for the limit since it started.
    bool oom_killed(std::size_t index) const;

private:
    // The count of OOM kills the group `dir` tells (v2 memory.events, v1
    // memory.oom_control), or -1 when it tells none.
    long long oom_kills(const std::string& dir) const;

    bool v2_ = false;
    std::vector<std::string> groups_;  // one directory for each berth, when made
    std::vector<std::string> procs_;
    std::vector<long long> kills_;     // the count as each berth's command started
};

}  // namespace pallix

#endif
