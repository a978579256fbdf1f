// The submission a task of an array job came from, as its engine recorded
// it: what a rerun of some of its tasks has to repeat. A task asks its
// engine (Slurm's scontrol show job, Grid Engine's qstat -j) when it
// starts; what the answer says is read here.
#ifndef PALLIX_SUBMISSION_H
#define PALLIX_SUBMISSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "shard.h"

namespace pallix {

struct Submission {
    EngineTask task;                   // which task, and where the array placed its parts
    std::string directory;             // where the array was submitted from ("" unknown)
    std::vector<std::string> options;  // the submit command's options to repeat
    std::string script;                // the job script, as the submit command takes it
                                       // from `directory` ("" unknown)
    std::vector<std::string> arguments;  // the script's arguments
};

// The program and arguments that ask the engine of `task` about its
// submission ({"scontrol", "show", "job", "123"}), or none for an engine
// not asked.
std::vector<std::string> submission_query(const EngineTask& task, const Environment& environment);

// Fills `submission` from `told`, what the query said, the task's own
// environment and `own_arguments`, pallix's arguments (after its name):
// the script's arguments are pallix's last ones, and are taken from there
// when the engine's text (which joins them, with spaces or commas) ends
// with them, else split from that text. False with `error` saying what is
// missing when `told` names no script.
bool read_submission(const std::string& told, const std::vector<std::string>& own_arguments,
                     const Environment& environment, Submission& submission,
                     std::string& error);

// The script's arguments from `joined`, the engine's text of them joined
// by `separator`: the longest run of the last of `own_arguments` that
// joins to it; else `joined` split at each separator.
std::vector<std::string> script_arguments(const std::string& joined, char separator,
                                          const std::vector<std::string>& own_arguments);

}  // namespace pallix

#endif
