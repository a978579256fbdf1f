// The frame loop: decides, frame by frame, what happens to each frame (run,
// skip, show), keeps up to `jobs` frames running, writes their output out
// in frame order and decides when to stop.
#ifndef PALLIX_LOOP_H
#define PALLIX_LOOP_H

#include <vector>

#include "batch.h"
#include "clock.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "memory_watch.h"
#include "pattern.h"

namespace pallix {

class JobLog;
class OutputsLog;

// What the loop works through.
struct Seam {
    Commands& commands;
    Console& console;
    Files& files;
    Clock& clock;
    JobLog* log;  // the job log, or null
    const LinePattern* fail_on = nullptr;  // --fail-on's pattern, or null
    OutputsLog* outputs = nullptr;         // the job log's record of the outputs, or null
    std::vector<unsigned> cpus{};          // with --pin, the CPUs pallix may run on
    MemoryReader memory{};                 // with --memfree, what reads the memory available
};

struct Outcome {
    // 0 when every frame that ran succeeded and everything was written, 1
    // otherwise.
    int status = 0;
    // A frame failed (what --failure-exit is for); otherwise a status of 1
    // is for output or a record that could not be written.
    bool frame_failed = false;
    // Non-zero when the batch was stopped: the stop to end the process by,
    // once the running frames have ended and their output is written out.
    int stop = 0;
};

Outcome run_batch(const Batch& batch, const Seam& seam);

}  // namespace pallix

#endif
