// The summary a batch ends with on stderr, as text: what was skipped, and
// then what failed and what --fail-fast did not run, or for a stopped
// batch every frame not done; each named (see framelist.h), a list cut
// short saying where the rest can be had, and with --results where their
// output is. Then the frames the job log
// recorded for another command line, which ran again, and a write error.
// Pure: the loop gathers the facts and writes the text.
#ifndef PALLIX_SUMMARY_H
#define PALLIX_SUMMARY_H

#include <cstdint>
#include <string>

#include "framelist.h"

namespace pallix {

// What the summary tells of.
struct Summary {
    // How the batch ended: with every frame of its part dealt with, cut
    // short by --fail-fast, stopped (Ctrl-C, a signal), which tells over
    // --fail-fast, or at its --deadline.
    enum class End { whole, halted, stopped, deadline };

    std::int64_t total = 0;  // the frames of this part of the set
    FrameList skipped_exists;  // skipped with --skip-existing
    FrameList skipped_log;     // skipped as done in the job log
    FrameList not_done;        // failed, or cut off by the stop, as written out
    End end = End::whole;
    // Stopped, or at the deadline: every frame not done, those of
    // `not_done` and those left alone (but those the job log has done).
    // Halted: the frames left alone.
    FrameList left;
    // With --grace: the frames done after the stop came, in its grace.
    std::int64_t grace_saved = 0;
    std::string halted_by = "--fail-fast";  // what halted it, as told
    std::string log;         // the job log's name, empty for none
    bool log_error = false;  // a record could not be written to it
    std::int64_t by_another_command = 0;  // frames it had done only by another command line
    bool dry_run = false;
    // The line that runs again what the batch left undone (see Batch),
    // shown whole after a stop or --fail-fast when there is a job log.
    std::string resume_line;
    // With --results, its directory, and where the first run not done
    // wrote ("logs/007.out and logs/007.err"), with the run's label
    // ("frame 7"); empty when every run was done.
    std::string results;
    std::string results_files;
    std::string results_run;
    // The frames run at once once commands ran out of memory (0: none did).
    unsigned jobs_after_memory = 0;
    // Commands ended for --memfree (as told: "2G"), their frames run again.
    std::int64_t ended_for_memory = 0;
    std::string memfree_text;
    bool write_error = false;  // writing stdout failed
    std::string write_error_text;
};

// The summary's lines, each ending in "\n"; empty when there is nothing
// to tell.
std::string summary_text(const Summary& summary);

}  // namespace pallix

#endif
