// The keeper: a process forked from pallix once for a batch, which ends the
// batch's running commands, and all they started, should pallix die
// without ending them (kill -9). It holds the read end of a pipe whose
// only write end is pallix's, and reads the running commands' pids from
// memory it shares with pallix (posix_running_pids), which pallix fills in
// as it starts and reaps commands anyway: nothing more per start. Used by
// the runner (commands_posix.cc).
#ifndef PALLIX_KEEPER_POSIX_H
#define PALLIX_KEEPER_POSIX_H

#include <atomic>
#include <cstddef>
#include <sys/types.h>

namespace pallix {

class Keeper {
public:
    // Forks the keeper of the `berths` commands of `pids`, each leading a
    // process group of its own when `groups`. Once pallix's end of the pipe
    // closes, it ends every command `pids` holds then, its group and its
    // descendants; pids the table holds no more are left alone.
    Keeper(const std::atomic<pid_t>* pids, std::size_t berths, bool groups);
    // Closes the pipe and reaps the keeper, which finds no command running.
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The keeper's pid, 0 when it could not be started.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int pipe_ = -1;  // pallix's write end
};

}  // namespace pallix

#endif
