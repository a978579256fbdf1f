// The platform seam: run one frame's command through the command
// interpreter and tell what became of it.
#ifndef PALLIX_RUN_H
#define PALLIX_RUN_H

#include <string>

#include "pallix.h"

namespace pallix {

// Why this platform cannot run the batch as asked, or empty when it can.
// Checked once, before any frame runs.
std::string refusal(const Batch& batch);

struct RunResult {
    enum class Kind {
        exited,       // the interpreter ended; `code` is its exit status
        signaled,     // killed by signal `code`; `detail` names the signal
        not_started,  // the interpreter could not be started; `detail` says why
        not_run,      // the batch was stopped before this frame started
    };
    Kind kind = Kind::exited;
    unsigned long code = 0;
    std::string detail;
    // Non-zero when the batch must stop after this frame; end_batch() then
    // ends the process the same way.
    int stop = 0;
};

// Runs `command` with `in_name` and `out_name` as its last two arguments,
// which reach it byte for byte and are never parsed as part of the command
// line, and waits for it to end.
RunResult run_frame_command(const std::string& command, const std::string& in_name,
                            const std::string& out_name);

// A stop that arrived while no frame was running (0 when there is none).
int pending_stop();

// Ends the process as `stop` asks: by the same signal on POSIX, with the
// console's interrupt status on Windows.
[[noreturn]] void end_batch(int stop);

}  // namespace pallix

#endif
