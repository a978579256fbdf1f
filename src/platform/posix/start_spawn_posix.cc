// Starting a frame's command on POSIX with posix_spawn, which returns once
// the command has exec'd or could not: where processes cannot share
// pallix's memory, it is faster than forking for a few commands at once.
// A plain command's program is spawned first; should it not start, sh is.
#include <fcntl.h>
#include <memory>
#include <spawn.h>

#include "start_posix.h"

namespace pallix {

namespace {

class SpawnStarter final : public Starter {
public:
    explicit SpawnStarter(const StartSetup& setup) : setup_(setup) {}

    bool blocking_pipes() const override { return true; }

    pid_t start(std::size_t /*index*/, const Berth& berth, int out, int err,
                int& error) override {
        // What posix_spawn does in the new process: adding each action
        // costs system calls there.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (setup_.input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, setup_.input, 0);
        } else if (setup_.open_null) {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
        posix_spawnattr_setsigdefault(&attr, &setup_.signals->child_defaults);
        posix_spawnattr_setsigmask(&attr, &setup_.signals->base_mask);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (setup_.new_groups) {
            posix_spawnattr_setpgroup(&attr, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr, flags);

        pid_t pid = -1;
        bool through_shell = setup_.program == nullptr || berth.program_argv.empty();
        if (!through_shell) {
            error = posix_spawn(&pid, setup_.program, &actions, &attr,
                                berth.program_argv.data(), berth.environment.data());
            // A program that does not start is left to the shell, which
            // says why; short of processes or descriptors, the shell
            // would be too.
            through_shell = error != 0 && !short_for_now(error);
        }
        if (through_shell) {
            error = posix_spawn(&pid, shell_path, &actions, &attr, berth.shell_argv.data(),
                                berth.environment.data());
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        return error == 0 ? pid : -1;
    }

    int start_error(std::size_t /*index*/) const override { return 0; }

    bool shares_memory() const override { return false; }

private:
    const StartSetup setup_;
};

}  // namespace

std::unique_ptr<Starter> make_spawn_starter(const StartSetup& setup) {
    return std::make_unique<SpawnStarter>(setup);
}

}  // namespace pallix
