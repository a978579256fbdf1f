// The engine's own attempt: an array engine that reruns a task (requeued
// after a preemption or a failure) says so in the task's environment, each
// engine in its own words. Read here into how often the task was
// restarted before this run.
#ifndef PALLIX_ATTEMPT_H
#define PALLIX_ATTEMPT_H

#include <cstdint>
#include <string>

#include "shard.h"

namespace pallix {

// What the engine's counter says.
struct EngineAttempt {
    bool found = false;           // an engine's counter is set
    std::string engine;           // "Slurm", "Grid Engine", "AWS Batch", "Google Cloud Batch"
    std::string variable;         // its variable: "SLURM_RESTART_COUNT" ...
    std::string value;            // as the environment holds it
    std::int64_t restarts = 0;    // the restarts before this run
    bool counted = true;          // false: restarted, but not how often (Grid Engine)
};

// The counter of the first engine whose counter `environment` holds:
// Slurm's SLURM_RESTART_COUNT (the requeues so far), Grid Engine's
// RESTARTED (1 once the job was restarted, which does not count how
// often; read only where SGE_TASK_ID is set, as Grid Engine sets it in
// every job), AWS Batch's AWS_BATCH_JOB_ATTEMPT (the attempts, from 1),
// Google Cloud Batch's BATCH_TASK_RETRY_ATTEMPT (the retries, from 0).
// Kubernetes tells none. True with `attempt.found` false when none is
// set; false, with `error` saying what is wrong ("SLURM_RESTART_COUNT is
// 'x', not a count of restarts"), when the first one set is not of its
// form.
bool engine_attempt(const Environment& environment, EngineAttempt& attempt, std::string& error);

}  // namespace pallix

#endif
