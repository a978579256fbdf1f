// The frame loop: decides, frame by frame, what happens to each frame (run,
// skip, show), keeps up to `jobs` frames running through the platform seam,
// writes their output out in frame order and decides when to stop.
#ifndef PALLIX_LOOP_H
#define PALLIX_LOOP_H

#include <cstdint>
#include <functional>
#include <string>

#include "frames.h"
#include "run.h"

namespace pallix {

struct JobLogState;

// What the loop is given beside the batch.
struct LoopSetup {
    // The job log's record of finished frames (with --resume or
    // --resume-failed), and the file's name for messages.
    const JobLogState* done = nullptr;
    std::string log_name;
    // Where job log records go (empty: no log). Returns false with `error`
    // set when the record could not be written.
    std::function<bool(const std::string& record, int& error)> log;
};

// Runs the batch. Returns the exit status: 0 when every frame that ran
// succeeded and everything was written, 1 otherwise. A stopped batch does
// not return: the platform ends the process the way it was stopped, once
// the running frames have ended and their output is written out.
int run_batch(const Batch& batch, Platform& platform, const LoopSetup& setup = LoopSetup());

}  // namespace pallix

#endif
