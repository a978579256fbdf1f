// The summary's text (see summary.h).
#include "summary.h"

namespace pallix {

namespace {

// ": 7,12" naming the frames, with " (note)" when the list is cut short.
std::string listed(const FrameList& frames, const std::string& note) {
    if (frames.count() == 0) return std::string();
    std::string text = ": " + frames.text();
    if (frames.cut() && !note.empty()) text += " (" + note + ")";
    return text;
}

// "pallix: 2 of 300 frames failed: 7,12", or nothing for no frame.
std::string count_line(const FrameList& frames, std::int64_t all, const std::string& what,
                       const std::string& note = std::string()) {
    if (frames.count() == 0) return std::string();
    return "pallix: " + std::to_string(frames.count()) + " of " + std::to_string(all) +
           " frames " + what + listed(frames, note) + "\n";
}

// With --results, where the output of the frames not done is, naming the
// files of the first of them; `which` says of which frames.
std::string results_line(const Summary& s, const std::string& which) {
    if (s.results.empty() || s.results_files.empty()) return std::string();
    return "pallix: " + which + " is in " + s.results + " (" + s.results_files + " for " +
           s.results_run + ")\n";
}

}  // namespace

std::string summary_text(const Summary& s) {
    const bool logged = !s.log.empty() && !s.dry_run;
    const std::string rerun =
        logged ? "--resume-failed with " + s.log + " runs them all" : std::string();
    std::string text = count_line(s.skipped_exists, s.total, "skipped (output exists)");
    if (!s.log.empty()) {
        text += count_line(s.skipped_log, s.total, "skipped (done in " + s.log + ")");
    }
    if (s.end == Summary::End::stopped) {
        // A dry run cut short (`pallix -n ... | head`) is not a batch left
        // undone: it says nothing.
        if (!s.dry_run) {
            text += "pallix: stopped; " + std::to_string(s.left.count()) + " frames not done" +
                    listed(s.left, rerun) + "\n";
            if (s.grace_saved > 0) {
                text += "pallix: the grace saved " + std::to_string(s.grace_saved) +
                        (s.grace_saved == 1 ? " frame" : " frames") +
                        ", done after the stop\n";
            }
            text += results_line(s, "the output of the frames that ran");
        }
    } else if (s.end == Summary::End::deadline) {
        text += "pallix: deadline reached; " + std::to_string(s.left.count()) +
                (s.left.count() == 1 ? " frame" : " frames") + " not run" +
                listed(s.left, rerun) + "\n";
    } else {
        text += count_line(s.not_done, s.total, "failed",
                           logged && !s.log_error ? "all in " + s.log : std::string());
        text += results_line(s, s.not_done.count() == 1 ? "the failed frame's output"
                                                        : "the failed frames' output");
        if (s.end == Summary::End::halted) {
            text += count_line(s.left, s.total, "not run (" + s.halted_by + ")", rerun);
        }
    }
    // Added at the end of the line, --resume-failed would be an operand:
    // the line is shown whole.
    if (logged && s.end != Summary::End::whole && s.left.count() > 0 && !s.resume_line.empty()) {
        text += "pallix: to run them: " + s.resume_line + "\n";
    }
    if (!s.log.empty() && s.by_another_command > 0) {
        const std::int64_t n = s.by_another_command;
        text += "pallix: " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
                " recorded in " + s.log + " by another command line " +
                (s.dry_run ? "would run again" : "ran again") + "\n";
    }
    if (s.jobs_after_memory > 0) {
        text += "pallix: out of memory: ran at most " + std::to_string(s.jobs_after_memory) +
                (s.jobs_after_memory == 1 ? " frame" : " frames") + " at once in the end\n";
    }
    if (s.ended_for_memory > 0) {
        const std::int64_t n = s.ended_for_memory;
        text += "pallix: " + std::to_string(n) + (n == 1 ? " command" : " commands") +
                " ended for --memfree " + s.memfree_text + ", " + (n == 1 ? "its frame" : "their frames") +
                " run again\n";
    }
    if (s.write_error) text += "pallix: write error: " + s.write_error_text + "\n";
    return text;
}

}  // namespace pallix
