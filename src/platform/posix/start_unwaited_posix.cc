// Starting a frame's command on POSIX without waiting for its exec, which
// is what caps the frames a second of posix_spawn and vfork. On Linux each
// is started by a process that shares pallix's memory until its exec
// (child_posix.cc), on a stack of its berth's own, and pallix goes on at
// once; where that cannot be (no clone3, as under valgrind) it is forked.
// A command that could not be started at all leaves why in memory shared
// with pallix, ends with status 127 and is reported as not started when it
// is reaped. What the new process does is made ready, as far as it can be,
// once for each berth; a start then only fills in its vectors and pipes.
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "child_posix.h"
#include "start_posix.h"

namespace pallix {

namespace {

class UnwaitedStarter final : public Starter {
public:
    // Ready when errors() is not null.
    UnwaitedStarter(const StartSetup& setup, std::size_t berths, bool share)
        : plans_(berths),
          berths_(berths),
          new_groups_(setup.new_groups),
          program_(setup.program),
          address_limit_{setup.address_limit, setup.address_limit} {
        void* shared = mmap(nullptr, berths * sizeof(int), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        errors_ = static_cast<volatile int*>(shared);
        if (share) {
            // A stack for each berth, each above a page that is never
            // mapped, so that running off one faults.
            const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            void* stacks = mmap(nullptr, berths * (guard + sharing_stack_size),
                                PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
            if (stacks != MAP_FAILED) {
                stacks_ = static_cast<char*>(stacks);
                stack_stride_ = guard + sharing_stack_size;
                for (std::size_t i = 0; i < berths; ++i) {
                    mprotect(stacks_ + i * stack_stride_, guard, PROT_NONE);
                }
            }
        }
        for (std::size_t i = 0; i < berths; ++i) {
            ChildPlan& plan = plans_[i];
            for (int sig = 1; sig < NSIG && plan.default_count < 64; ++sig) {
                if (sigismember(&setup.signals->handled, sig) == 1) {
                    plan.defaults[plan.default_count++] = sig;
                }
            }
            plan.new_group = setup.new_groups;
            plan.input = setup.input;
            plan.open_null = setup.open_null;
            plan.mask = &setup.signals->base_mask;
            plan.shell = shell_path;
            plan.error = &errors_[i];
            if (setup.memory_groups != nullptr && setup.memory_groups->made()) {
                plan.join_group = setup.memory_groups->procs(i);
            } else if (setup.address_limit > 0) {
                plan.address_limit = address_limit_;
            }
        }
    }

    ~UnwaitedStarter() override {
        if (stacks_ != nullptr) munmap(stacks_, berths_ * stack_stride_);
        if (errors_ != nullptr) munmap(const_cast<int*>(errors_), berths_ * sizeof(int));
    }

    UnwaitedStarter(const UnwaitedStarter&) = delete;
    UnwaitedStarter& operator=(const UnwaitedStarter&) = delete;

    const volatile int* errors() const { return errors_; }

    bool blocking_pipes() const override { return false; }

    pid_t start(std::size_t index, const Berth& berth, int out, int err, int& error) override {
        ChildPlan& plan = plans_[index];
        plan.program = berth.program_argv.empty() ? nullptr : program_;
        plan.program_argv = berth.program_argv.data();
        plan.shell_argv = berth.shell_argv.data();
        plan.environment = berth.environment.data();
        plan.out = out;
        plan.err = err;
        plan.cpus = berth.pinned ? &berth.cpus : nullptr;
        plan.cpus_size = static_cast<long>(sizeof berth.cpus);
        errors_[index] = 0;
        pid_t pid = 0;
        if (stacks_ != nullptr) {
            pid = start_sharing_memory(&plan, stacks_ + (index + 1) * stack_stride_);
        } else {
            pid = fork();
            if (pid == 0) become_command(plan);
        }
        error = pid < 0 ? errno : 0;
        // Set here too, so that the group is there once the pid is known.
        if (pid > 0 && new_groups_) setpgid(pid, pid);
        return pid;
    }

    int start_error(std::size_t index) const override { return errors_[index]; }

    bool shares_memory() const override { return stacks_ != nullptr; }

private:
    std::vector<ChildPlan> plans_;  // one for each berth, never moved
    const std::size_t berths_;
    const bool new_groups_;
    const char* const program_;
    // Why the command of each berth could not be started, written by that
    // process before it gives up: memory shared with pallix.
    volatile int* errors_ = nullptr;
    // Sharing memory, the berths' stacks, each stack_stride_ bytes above
    // the last, a page that is never mapped at their foot; else null.
    char* stacks_ = nullptr;
    std::size_t stack_stride_ = 0;
    // --mem-limit without control groups: the kernel's rlimit64, current
    // and most, read by the commands as they start.
    const std::uint64_t address_limit_[2];
};

}  // namespace

std::unique_ptr<Starter> make_unwaited_starter(const StartSetup& setup, std::size_t berths,
                                               bool share) {
    auto starter = std::make_unique<UnwaitedStarter>(setup, berths, share);
    if (starter->errors() == nullptr) return nullptr;
    return starter;
}

}  // namespace pallix
