// The end of --report for a batch whose parts ran as the tasks of an array
// job: the resubmission, for the engine they ran under, of the tasks whose
// parts have frames not done, from what each part's side file of its
// submission recorded (FILE.I-of-N.engine, see submissions.h).
#ifndef PALLIX_RERUN_H
#define PALLIX_RERUN_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "report.h"
#include "submission.h"

namespace pallix {

// Runs of consecutive parts, each its first and last, in order.
using PartRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The parts of `count` that hold frames of the report's set not done
// (failed or not run), in runs: as many as the stretches of such frames at
// most, however many parts they hold.
PartRuns parts_not_done(const Report& report, std::int64_t count);

// The tasks of the parts `parts`, part I being task first + I * step, in
// the engine's array option: Slurm's "3,7-9,12" (each task of a stepped
// array alone), Grid Engine's ranges for -t, one per line to submit
// ("4-4", "7-11:2").
std::string slurm_array(const PartRuns& parts, std::int64_t first, std::int64_t step);
std::vector<std::string> grid_engine_ranges(const PartRuns& parts, std::int64_t first,
                                            std::int64_t step);

// The resubmission of the parts `parts` of `count`, as `submission`
// records their array: complete commands, quoted for sh, to run from the
// directory it was submitted from (Slurm's one sbatch line, Grid Engine's
// qsub line for each range of tasks); or, for an engine whose submission
// is not recorded, one line naming the parts and their tasks.
struct Rerun {
    bool commands = true;
    std::vector<std::string> lines;
};
Rerun rerun_commands(const Submission& submission, std::int64_t count, const PartRuns& parts);

// The text that ends --report when frames are not done and the parts'
// logs have side files of their submission: "rerun, from DIR:" and the
// commands, each on a line of its own after two blanks; empty otherwise.
// The side files are read beside the logs the report read, parts of the
// log `joblog`; one that cannot be read, or is not one, is named in
// `warnings` and left out. The latest record decides the array.
std::string rerun_text(const Report& report, const std::string& joblog, LogFiles& files,
                       std::vector<std::string>& warnings);

}  // namespace pallix

#endif
