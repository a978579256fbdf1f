// One run of the command: the frames it runs (one, or with --chunk
// several, which share its start and its end), where its command stands
// (its slot, its attempts, the times its time limits count from, the temporary of
// --atomic) and what it has written that is not out yet; what its command
// is started with, and what the messages about it call it. Also the
// slots: of the -j places for a running command, the one each holds,
// which its command is told as PALLIX_SLOT.
#ifndef PALLIX_RUN_H
#define PALLIX_RUN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atomic.h"
#include "batch.h"
#include "commands.h"
#include "files.h"
#include "output.h"
#include "plan.h"
#include "result.h"
#include "sink.h"
#include "verdict.h"

namespace pallix {

// A run that has been taken from the plan and is not yet written out.
struct Run {
    Run(std::vector<Frame> taken, TempFiles& files) : frames(std::move(taken)), held(files) {}

    std::vector<Frame> frames;  // in set order
    Temporary temp;  // with --atomic, what the command writes until it has succeeded
    RunResult result;
    std::string end_reason;    // when asked to end for a limit, its words: "timed out after 90 s"
    LineWatch watch;           // with --fail-on, the lines its command wrote this attempt
    StderrTail tail;           // the end of what this attempt wrote on stderr, when kept
    Held held;  // what its command wrote that is not out yet
    std::unique_ptr<Sink> sink;  // where what its command writes goes
    std::uint64_t received = 0;
    std::size_t slot = 0;  // while its command runs, from 1; 0 when none
    double retry_at = -1;  // with --retry-delay, when its next attempt is due; -1: none waits
    double start_epoch = 0;
    double start_time = 0;
    double attempt_start = 0;  // when its command (or check) last started, with a time limit
    double last_output = 0;    // when that last wrote anything (or started), with --idle-timeout
    double ran = 0;            // how long its command ran, the last time it ended
    double end_asked = -1;     // when it was asked to end for a time limit; -1: not
    // With --grace, once a stop has come: when the stop ends it (at once,
    // or when the grace is over); -1 before.
    double stop_end = -1;
    double launched = 0;       // with --memfree, when its command last started
    int id = -1;  // the commands' id while its command runs
    unsigned attempts = 0;
    bool ended = false;
    bool done = false;  // ended, succeeded and not cut off by the batch's own stop
    bool waiting = false;  // not started for want of descriptors or processes: starts later
    bool cut_off = false;  // ended by the batch's own stop: not done, and told as stopped
    bool stop_ended = false;  // asked to end by the held stop: cut off, whatever its status
    bool forced = false;       // ended for good, the grace over (or the batch's stop)
    bool checking = false;     // its command succeeded, and its check runs (id is the check's)
    bool evicted = false;      // its command is being ended for --memfree, to run again

    // The first frame, which the command is told of, and its names.
    std::int32_t frame() const { return frames.front().number; }
    const std::string& in_name() const { return frames.front().in_name; }
    const std::string& out_name() const { return frames.front().out_name; }

    // The name the command is given to write.
    const std::string& written_name() const { return temp.name.empty() ? out_name() : temp.name; }
};

// "frame 7", or for a run of several "frames 1-10".
std::string label(const Run& run);

// What a command run for `frames` (in set order) finds in its
// environment: the first frame, the names it is given, its slot and its
// attempt, the first and last frame, all of them separated by spaces, and
// all of them as a frame list (compact_frames).
using Variables = std::vector<std::pair<std::string, std::string>>;
Variables run_environment(const std::vector<Frame>& frames, const std::string& in_name,
                          const std::string& out_name, std::size_t slot, unsigned attempt);

// What each slot is given beside its number: the values of --slot-env,
// and with --pin its share of the CPUs pallix may run on.
class SlotShares {
public:
    // `cpus`: those pallix may run on, with --pin.
    SlotShares(const Batch& batch, std::vector<unsigned> cpus);
    // Slot `slot`'s share, added to what a command is started with.
    void give(std::size_t slot, Launch& launch) const;

private:
    const std::vector<SlotVariable>& variables_;
    const std::vector<unsigned> cpus_;
    const unsigned jobs_;
};

// What the command of `run` is started with: its names, its environment
// and its slot's share; with `check`, what its check is started with, for
// the attempt that has just ended.
Launch launch_of(const Run& run, const SlotShares& shares, bool check = false);

// The slots that running commands hold.
class Slots {
public:
    // The lowest slot free, from 1, now held.
    std::size_t take();
    // `slot` is free again; 0 is none.
    void free(std::size_t slot);

private:
    std::vector<bool> held_;  // slot 1 first
};

}  // namespace pallix

#endif
