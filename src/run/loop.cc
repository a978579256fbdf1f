// The frame loop (see loop.h): the decisions per frame and when to stop,
// and what becomes of each run of the command: its launch, the wait for
// room when the system runs short, retries, and its ends for its time
// limits (--timeout, --idle-timeout), a stop (with --grace, only for the
// frames not predicted to end within it) or the --deadline, gentle, then
// for good --kill-after later. What --control asks is read by steering.h,
// what the memory allows by memory_watch.h. What runs
// next is decided in plan.h, where each run's commands write in sink.h,
// the output is written in frame order by output.h, the summary's text is
// made in summary.h, one run of the command is described in run.h, and
// --atomic's temporaries are made, put in place and removed by atomic.h.
//
// Longer than the other units of this folder: what is left is one state
// machine over the same runs, whose steps call one another (an attempt
// that ends may start the next one; a start that fails is an attempt that
// ended; a run waiting for room starts when another ends), and is read
// best whole.
#include "loop.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "atomic.h"
#include "causes.h"
#include "framelist.h"
#include "interpreter.h"
#include "joblog.h"
#include "output.h"
#include "outputs.h"
#include "plan.h"
#include "run.h"
#include "steering.h"
#include "sink.h"
#include "summary.h"
#include "timing.h"

namespace pallix {

namespace {

// Frames only skipped or shown between two looks for a stop.
constexpr int frames_between_looks = 64;

// The most bytes of the dry run's lines held back to go out at once.
constexpr std::size_t shown_at_once = std::size_t{64} * 1024;

// With --timeout N%, how many frames must be done before their median
// runtime limits the others; and for --grace and --deadline, predicts how
// long a frame runs.
constexpr std::size_t relative_from = 3;
constexpr std::size_t predicted_from = relative_from;

// A deadline never reached.
constexpr double never = std::numeric_limits<double>::infinity();


// The longest single wait for a deadline, so that a far one stays a
// number of milliseconds the commands can wait.
constexpr double longest_wait_seconds = 86400;

class Loop {
public:
    Loop(const Batch& batch, const Seam& seam)
        : batch_(batch),
          seam_(seam),
          plan_(batch),
          output_(seam.console, seam.clock, batch.quiet, batch.progress, plan_.total()),
          sinks_(make_sinks(batch, output_, seam.files)),
          limit_(batch.jobs),
          temps_(batch, seam.files),
          shares_(batch, seam.cpus),
          memory_(batch.dry_run ? 0 : batch.memfree, seam.memory),  // a dry run starts nothing
          shows_environment_(batch.dry_run && dry_run_sets_environment(batch)),
          lines_(batch),
          judges_(!batch.check.empty() || batch.min_size > 0 || seam.fail_on != nullptr),
          keeps_tails_(seam.outputs != nullptr),
          timed_(batch.timeout > 0 || batch.timeout_percent > 0 || batch.idle_timeout > 0 ||
                 batch.grace >= 0 || batch.deadline > 0),
          holds_(batch.grace >= 0),
          measures_runtimes_(batch.timeout_percent > 0 || batch.grace >= 0 ||
                             batch.deadline > 0),
          steering_(batch.control, batch.jobs_most, seam.files, seam.files, seam.clock) {}

    Outcome go() {
        try {
            return go_on();
        } catch (const std::bad_alloc&) {
            return out_of_memory();
        }
    }

private:
    Outcome go_on() {
        if (batch_.dry_run) {
            const std::string opening = dry_run_opening(batch_);
            if (!opening.empty()) output_.write(Stream::out, opening, true);
        }
        warn_of_other_lines();
        output_.show_progress();  // the clock starts now
        if (batch_.deadline > 0) {
            deadline_ = seam_.clock.monotonic_seconds() +
                        (batch_.deadline - seam_.clock.epoch_seconds());
        }
        if (!batch_.dry_run) steering_.start();
        // Where -j may change while the batch runs, the progress line shows it.
        if (steering_.steered() || batch_.memfree > 0 || batch_.mem_limit > 0) {
            output_.set_jobs(limit_);
        }
        for (;;) {
            note_deadline();
            steer();
            start_frames();
            write_out();
            if (runs_.empty() && !held_back() && !waits_for_memory()) break;
            handle(seam_.commands.wait(wait_ms()));
            end_overdue();
            end_for_memory();
            write_out();
            output_.show_memory(memory_.shown());
            output_.show_progress();
        }
        // A stop that came after the last frame ended still ends pallix by it.
        look_for_stop();
        finish();
        Outcome outcome;
        outcome.stop = stop_ != 0 ? stop_ : steering_.drained() ? drained_stop : 0;
        outcome.status = failed_ > 0 || output_.write_error() || log_error_ || lost_ > 0 ||
                                 (ended_by_deadline() && summary_.left.count() > 0)
                             ? 1
                             : 0;
        // Frames the batch's own end cut off did not fail of themselves.
        outcome.frame_failed = failed_ > cut_off_runs_;
        return outcome;
    }

    // Memory ran out, wherever in the loop: nothing more starts, the
    // running commands are ended for good with all they started (their
    // frames are not done and get no record, so a resume runs them), and
    // they are waited for, so that none is left behind. What ended before
    // has been written out and logged.
    Outcome out_of_memory() {
        for (const Run& run : runs_) {
            if (run.id >= 0) seam_.commands.end(run.id, true);
        }
        // What ran out of memory may have been the telling of an end, so
        // the count may be off: waiting ends once nothing more comes.
        constexpr int quiet_ms = 500;
        for (std::size_t left = running_; left > 0;) {
            const Event event = seam_.commands.wait(quiet_ms);
            if (event.kind == Event::Kind::ended) {
                --left;
            } else if (event.kind == Event::Kind::idle) {
                break;
            }
        }
        output_.finish("pallix: out of memory\n");
        Outcome outcome;
        outcome.status = 1;
        return outcome;
    }

    enum class Action { run, show, skip_exists, skip_log };

    void note_stop(int stop) {
        if (stop_ == 0 && stop != 0) stop_ = stop;
    }

    bool stopping() const { return stop_ != 0 || output_.abandoned() || deadline_reached_; }

    bool may_start() const {
        return plan_.more() && !stopping() && !halted_ && !deadline_declined_ &&
               !steering_.paused() && !steering_.drained();
    }

    // Paused by --control with frames still to run: the batch waits.
    bool held_back() const {
        return steering_.paused() && !steering_.drained() && !halted_ && !deadline_declined_ &&
               !stopping() &&
               plan_.more();
    }

    // With --control, the lines appended to its file, when it is due to be
    // looked at, obeyed and told.
    void steer() {
        const unsigned before = limit_;
        for (const std::string& said : steering_.look(limit_)) {
            output_.write(Stream::err, "pallix: --control: " + said + "\n", true);
        }
        if (limit_ != before) output_.set_jobs(limit_);
    }

    bool ended_by_deadline() const { return stop_ == 0 && (deadline_reached_ || deadline_declined_); }

    // With --deadline, once it has come: nothing more starts, and what runs
    // is ended.
    void note_deadline() {
        if (!deadline_reached_ && seam_.clock.monotonic_seconds() >= deadline_) {
            deadline_reached_ = true;
        }
    }

    // How long a frame is predicted to run, from what the batch knows: the
    // median runtime of the frames done, once 3 are, else (when `bound`)
    // the --timeout it may run for; 0 when nothing tells.
    double predicted_runtime(bool bound) const {
        if (done_runtimes_.count() >= predicted_from) return done_runtimes_.median();
        return bound ? batch_.timeout : 0;
    }

    // With --deadline, whether the next frame may start: it is predicted to
    // end before the deadline. Once one is not, none starts (they are
    // alike), and the user is told once.
    bool within_deadline() {
        if (deadline_ == never || batch_.dry_run) return true;
        if (deadline_declined_) return false;
        note_deadline();
        if (deadline_reached_) return false;
        const double now = seam_.clock.monotonic_seconds();
        // A --timeout is the most a frame runs, not what it takes: a
        // deadline within it does not keep the first frames from starting.
        const double runtime = predicted_runtime(false);
        if (now + runtime <= deadline_) return true;
        deadline_declined_ = true;
        output_.write(Stream::err,
                      "pallix: --deadline " + batch_.deadline_text +
                          ": no further frame starts; predicted to run " +
                          seconds_text(runtime) + ", it would end after it\n",
                      true);
        return false;
    }

    // With --grace, when a stop has come: each running frame predicted to
    // end within the grace (its start plus the predicted runtime; with
    // nothing to predict by, any) runs on until the grace is over, the
    // others are ended now.
    void hold_stop(double stop) {
        const double grace_end = stop + batch_.grace;
        for (Run& run : runs_) {
            if (run.id < 0) continue;
            const double runtime = predicted_runtime(true);
            const bool kept = runtime <= 0 || run.attempt_start + runtime <= grace_end;
            run.stop_end = kept ? grace_end : stop;
        }
    }

    // A further stop while one is held: everything that runs ends now.
    void end_all_now() {
        const double now = seam_.clock.monotonic_seconds();
        for (Run& run : runs_) {
            if (run.id < 0 || run.forced) continue;
            run.stop_end = now;
            if (run.end_asked >= 0) continue;
            const bool at_once = batch_.kill_after <= 0;
            if (!seam_.commands.end(run.id, at_once)) continue;
            run.end_asked = now;
            run.end_reason.clear();
            run.stop_ended = true;
            run.forced = at_once;
        }
    }

    // The line the interpreter runs for a frame of these names, as the job
    // log records it and the dry run shows it.
    std::string line_of(const std::string& in_name, const std::string& out_name,
                        DryRunForm form = DryRunForm::piped) const {
        return command_line(batch_, in_name, out_name, form);
    }

    Action decide(const Frame& frame) const {
        if (seam_.log != nullptr && seam_.log->resuming() &&
            seam_.log->done(frame.number, line_of(frame.in_name, frame.out_name)) &&
            output_kept(frame)) {
            return Action::skip_log;
        }
        if (batch_.skip_existing && seam_.files.is_finished_output(frame.out_name, batch_.min_size)) {
            return Action::skip_exists;
        }
        return batch_.dry_run ? Action::show : Action::run;
    }

    // With --verify, whether the output of a frame the job log has done is
    // still as its record says (or there is no record to tell); a frame
    // whose output has gone missing, been cut short or changed runs again.
    bool output_kept(const Frame& frame) const {
        if (!batch_.verify || seam_.outputs == nullptr) return true;
        const OutputRecord* recorded = seam_.outputs->last(frame.number);
        if (recorded == nullptr || !recorded->done) return true;
        const OutputChange change =
            compare_output(*recorded, seam_.files, seam_.files, true);
        return change == OutputChange::same || change == OutputChange::unknown;
    }

    // The time limits a command (or a check) may run into.
    enum class Limit {
        none,
        runtime,   // --timeout's time
        relative,  // --timeout's share of the median runtime of the frames done
        idle,      // --idle-timeout
        stop,      // the batch's stop, the grace over (--grace)
        deadline,  // --deadline
    };

    bool relative_applies() const {
        return batch_.timeout_percent > 0 && done_runtimes_.count() >= relative_from;
    }

    // The runtime --timeout N% allows now, once it applies.
    double relative_seconds() const {
        return done_runtimes_.median() * batch_.timeout_percent / 100;
    }

    // When the first of the time limits of what `run` runs now comes, and
    // `which` it is; never (and none) without any.
    double limit(const Run& run, Limit& which) const {
        double at = never;
        which = Limit::none;
        const auto sooner = [&at, &which](double time, Limit limit) {
            if (time < at) {
                at = time;
                which = limit;
            }
        };
        if (batch_.timeout > 0) sooner(run.attempt_start + batch_.timeout, Limit::runtime);
        if (relative_applies()) sooner(run.attempt_start + relative_seconds(), Limit::relative);
        if (batch_.idle_timeout > 0) sooner(run.last_output + batch_.idle_timeout, Limit::idle);
        if (run.stop_end >= 0) sooner(run.stop_end, Limit::stop);
        if (deadline_ != never) sooner(deadline_, Limit::deadline);
        return at;
    }

    // What a frame ended by `which` is told with, with the time it had.
    std::string limit_words(Limit which) const {
        switch (which) {
        case Limit::runtime:
            return "timed out after " + batch_.timeout_text;
        case Limit::relative:
            return "timed out after " + seconds_text(relative_seconds()) + " (" +
                   batch_.timeout_percent_text + " of the median " +
                   seconds_text(done_runtimes_.median()) + ")";
        case Limit::idle:
            return "timed out: no output for " + batch_.idle_timeout_text;
        case Limit::deadline:
            return "ended at the deadline (--deadline " + batch_.deadline_text + ")";
        case Limit::stop:  // told as stopped
        case Limit::none:
            break;
        }
        return {};
    }

    // When a stop that reached the running commands came, as the loop
    // first saw it; -1 before (and for the stop of pallix's own output
    // gone, which they are not told of and may end by themselves). What
    // still runs --kill-after later is ended for good; the plain five
    // operands wait for their commands after a stop, as they always have.
    double stop_seen() {
        if (stop_seen_ < 0 && stop_ != 0 && stop_ != output_gone_stop && !batch_.plain) {
            stop_seen_ = seam_.clock.monotonic_seconds();
            if (holds_) hold_stop(stop_seen_);
        }
        return stop_seen_;
    }

    // When the command of `run` is next dealt with: asked to end at its
    // first time limit, ended for good --kill-after after that, or after
    // the stop seen at `stop` (-1: none); never when nothing limits it.
    double deadline(const Run& run, double stop) const {
        Limit which = Limit::none;
        double at = run.end_asked < 0 ? limit(run, which) : run.end_asked + batch_.kill_after;
        // A stop held (--grace) ends the commands as a time limit does.
        if (stop >= 0 && !holds_) at = std::min(at, stop + batch_.kill_after);
        return at;
    }

    // How long to wait for the commands: until the progress line is due, or
    // the nearest deadline of a time limit, its grace or a stop's; -1 for
    // no limit.
    int wait_ms() {
        int ms = output_.shows_progress() ? 200 : -1;
        const double now = seam_.clock.monotonic_seconds();
        // The wait shortened to reach `at`, when that comes sooner.
        const auto until = [&ms, now](double at) {
            const double left = std::min(std::max(at - now, 0.0), longest_wait_seconds);
            const int left_ms = static_cast<int>(std::ceil(left * 1000));
            if (ms < 0 || left_ms < ms) ms = left_ms;
        };
        for (const Run& run : runs_) {
            if (run.retry_at >= 0) until(run.retry_at);
        }
        if (deadline_ != never && !deadline_reached_) until(deadline_);
        if (steering_.steered()) until(steering_.next());
        if (memory_.active()) until(memory_.next_look(now));
        const double stop = stop_seen();
        if (!timed_ && stop < 0) return ms;
        for (const Run& run : runs_) {
            if (run.id < 0 || run.forced) continue;
            const double at = deadline(run, stop);
            if (at != never) until(at);
        }
        return ms;
    }

    // Commands that have run into a time limit are asked to end, and those
    // still running when the grace after that, or after a stop, is over are
    // ended for good (at once, with --kill-after 0).
    void end_overdue() {
        const double stop = stop_seen();
        if (!timed_ && stop < 0) return;
        const double now = seam_.clock.monotonic_seconds();
        for (Run& run : runs_) {
            if (run.id < 0 || run.forced || now < deadline(run, stop)) continue;
            if (run.end_asked >= 0 || (stop >= 0 && !holds_ && now >= stop + batch_.kill_after)) {
                // Ended for good by the stop, a frame is cut off, even should
                // what is left of its command (a shell whose child was
                // killed) still exit 0.
                if (run.end_asked < 0) run.stop_ended = true;
                run.forced = true;
                seam_.commands.end(run.id, true);
                continue;
            }
            Limit which = Limit::none;
            limit(run, which);
            const bool at_once = batch_.kill_after <= 0;
            if (!seam_.commands.end(run.id, at_once)) continue;
            run.end_asked = now;
            run.end_reason = limit_words(which);
            run.stop_ended = which == Limit::stop;
            run.forced = at_once;
        }
    }

    // A new attempt of the run's command, or its check, starts now: its
    // time limits count from here.
    void start_timing(Run& run) {
        if (!timed_) return;
        run.attempt_start = seam_.clock.monotonic_seconds();
        run.last_output = run.attempt_start;
        run.end_asked = -1;
        run.end_reason.clear();
        run.forced = false;
    }

    // The run's command (not its check) has ended: how long it ran, which
    // counts for --timeout N% if its frame is done.
    void command_ended(Run& run) const {
        if (measures_runtimes_) {
            run.ran = seam_.clock.monotonic_seconds() - run.attempt_start;
        }
    }

    // A run is done: with --timeout N%, its command's runtime joins those
    // the median is taken of, and once it first limits the other frames
    // the user is told, with the run's own stderr.
    void run_done(Run& run) {
        if (!measures_runtimes_) return;
        done_runtimes_.add(run.ran);
        if (batch_.timeout_percent <= 0 || done_runtimes_.count() != relative_from) return;
        output_.message(run.held, "pallix: --timeout " + batch_.timeout_percent_text +
                                      ": from now on a frame ends once its command has run " +
                                      factor_text(batch_.timeout_percent) +
                                      " times the median runtime of the frames done, " +
                                      seconds_text(done_runtimes_.median()) + " so far\n");
    }

    // What waiting has now, without waiting: a stop above all.
    void look_for_stop() {
        for (;;) {
            const Event event = seam_.commands.wait(0);
            if (event.kind == Event::Kind::idle) return;
            handle(event);
        }
    }

    // Frames that could not start for want of descriptors or processes
    // start once others have ended; a stop or --fail-fast drops them.
    void start_waiting() {
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (!it->waiting) {
                ++it;
            } else if ((running_ < limit_ && memory_allows()) || stopping() || halted_) {
                it->waiting = false;
                it->start_epoch = seam_.clock.epoch_seconds();
                it->start_time = seam_.clock.monotonic_seconds();
                if (!stopping() && !halted_ && launch(*it)) {
                    ++it;
                    continue;
                }
                const bool was_head = it->held.head;
                remove_temporary(*it);
                plan_.drop(it->frames);
                it = runs_.erase(it);
                if (was_head && it != runs_.end()) become_head(*it);
            } else {
                return;
            }
        }
    }

    bool any_waiting() const {
        return std::any_of(runs_.begin(), runs_.end(), [](const Run& r) { return r.waiting; });
    }

    void start_frames() {
        start_waiting();
        start_due_retries();
        int unlooked = 0;
        // Which frames of the next run are run (or shown), which skipped.
        const Plan::Picker pick = [this, &unlooked](const Frame& frame) {
            if (batch_.atomic && !batch_.dry_run) clear_leftovers(frame.out_name);
            const Action action = decide(frame);
            if (action == Action::run || action == Action::show) return Plan::Pick::take;
            (action == Action::skip_exists ? summary_.skipped_exists : summary_.skipped_log)
                .add(frame.number);
            output_.frame_skipped();
            // Frames that are only skipped may be many: a stop is heeded
            // among them too.
            if (++unlooked == frames_between_looks) {
                unlooked = 0;
                look_for_stop();
                if (stopping()) return Plan::Pick::skip_and_end;
            }
            return Plan::Pick::skip;
        };
        while (may_start() && running_ < limit_ && !any_waiting() && within_deadline() &&
               memory_allows()) {
            write_out();  // a run that could not start is written out before the next
            std::vector<Frame>& taken = taken_;
            plan_.next_run(pick, taken);
            if (stopping()) {
                plan_.drop(taken);
                break;
            }
            if (taken.empty()) continue;
            if (batch_.dry_run) {
                show(taken);
                if (++unlooked >= frames_between_looks) {
                    unlooked = 0;
                    output_.flush();
                    look_for_stop();
                }
                continue;
            }
            runs_.emplace_back(std::move(taken), seam_.files);
            Run& run = runs_.back();
            run.sink = sinks_->sink(run.frame());
            if (batch_.atomic) run.temp = temps_.name_for(run.out_name());
            if (runs_.size() == 1) become_head(run);
            // Announcements blocked by a full pipe gave way to a stop.
            if (stopping()) {
                plan_.drop(run.frames);
                runs_.pop_back();
                break;
            }
            run.start_epoch = seam_.clock.epoch_seconds();
            run.start_time = seam_.clock.monotonic_seconds();
            if (!launch(run)) {
                plan_.drop(run.frames);
                runs_.pop_back();
                break;
            }
        }
    }

    // The dry run's lines for the run of `taken`, with what the command
    // would find in its environment, run alone: slot 1, attempt 1. They go
    // out with those of the next runs, at the next look for a stop at the
    // latest.
    void show(const std::vector<Frame>& taken) {
        const Frame& first = taken.front();
        if (shows_environment_) {
            const Variables environment =
                run_environment(taken, first.in_name, first.out_name, 1, 1);
            lines_.append(first.in_name, first.out_name, environment, output_.later());
        } else {
            lines_.append(first.in_name, first.out_name, no_environment_, output_.later());
        }
        if (output_.later().size() >= shown_at_once) output_.flush();
        // A line lost to a stop was not shown.
        if (!output_.abandoned()) {
            for (const Frame& f : taken) plan_.reached(f.place);
        }
    }

    // Starts the run's command once more. False when it was not started
    // because the batch is stopping; a start that failed otherwise is an
    // attempt that ended.
    bool launch(Run& run) {
        RunResult failure;
        if (batch_.mkdir) {
            for (const Frame& f : run.frames) {
                if (make_parents(f.out_name, failure)) continue;
                ++run.attempts;
                attempt_ended(run, failure);
                return true;
            }
        }
        // Every attempt writes a temporary that pallix has just made, of
        // its own (kept while the run waits for room to start).
        if (!run.temp.name.empty() && !run.temp.exists &&
            !temps_.make(run.temp, failure.detail)) {
            failure.kind = RunResult::Kind::not_placed;
            ++run.attempts;
            attempt_ended(run, failure);
            return true;
        }
        // Where this attempt's output goes is ready before it starts.
        if (!run.sink->attempt(run.attempts + 1, failure)) {
            if (waits_for_room(run, failure)) return true;
            ++run.attempts;
            attempt_ended(run, failure);
            return true;
        }
        start_timing(run);
        run.watch.clear();
        run.tail.clear();
        if (run.slot == 0) run.slot = slots_.take();
        const int id = seam_.commands.start(launch_of(run, shares_), failure);
        if (id < 0) free_slot(run);
        if (id < 0 && failure.stop != 0) {
            remove_temporary(run);
            note_stop(failure.stop);
            return false;
        }
        if (id < 0 && waits_for_room(run, failure)) return true;
        ++run.attempts;
        if (id < 0) {
            attempt_ended(run, failure);
        } else {
            run.id = id;
            ++running_;
            memory_started(run);
        }
        return true;
    }

    // --memfree: the memory available lets a frame start now.
    bool memory_allows() {
        return !memory_.active() || memory_.may_start(seam_.clock.monotonic_seconds());
    }

    void memory_started(Run& run) {
        if (!memory_.active()) return;
        run.launched = seam_.clock.monotonic_seconds();
        memory_.started(run.launched);
    }

    // --memfree: with nothing running, frames wait for memory to start
    // (told once, with what there is); the batch waits with them.
    bool waits_for_memory() {
        if (!memory_.active() || !may_start() || memory_allows()) return false;
        if (!told_memory_wait_) {
            told_memory_wait_ = true;
            const std::string shown = memory_.shown();
            output_.write(Stream::err,
                          "pallix: --memfree " + batch_.memfree_text + ": " +
                              (shown.empty() ? std::string("memory") : shown.substr(4)) +
                              "; frames wait for more to start\n",
                          true);
        }
        return true;
    }

    // --memfree: below half of it, the youngest running command is ended
    // for good, its frame to run again once memory allows (no failure,
    // no record); again after each settle time while memory stays short.
    void end_for_memory() {
        if (!memory_.active() || stopping()) return;
        Run* youngest = nullptr;
        unsigned running = 0;
        for (Run& run : runs_) {
            if (run.id < 0 || run.checking || run.evicted || run.forced || run.end_asked >= 0) {
                continue;
            }
            ++running;
            if (youngest == nullptr || run.launched >= youngest->launched) youngest = &run;
        }
        const double now = seam_.clock.monotonic_seconds();
        if (youngest == nullptr || !memory_.must_end(now, running)) return;
        if (!seam_.commands.end(youngest->id, true)) return;
        youngest->evicted = true;
        memory_.ended(now);
        if (ended_for_memory_++ == 0) {
            output_.write(Stream::err,
                          "pallix: --memfree " + batch_.memfree_text + ": " +
                              memory_.shown().substr(4) + ", below half: ending " +
                              label(*youngest) + ", to run again\n",
                          true);
        }
    }

    // A command ended for --memfree: its attempt does not count, and its
    // run starts again before any later frame, once memory allows.
    void run_evicted(Run& run) {
        run.evicted = false;
        free_slot(run);
        --run.attempts;
        run.waiting = true;
    }

    // A command that ran out of memory: the rest of the batch runs one frame
    // fewer at once (down to one), as its frames may each need as much.
    void one_slot_fewer(Run& run) {
        if (limit_ <= 1) return;
        --limit_;
        output_.set_jobs(limit_);
        summary_.jobs_after_memory = limit_;
        output_.message(run.held, "pallix: " + label(run) +
                                      " ran out of memory: at most " + std::to_string(limit_) +
                                      (limit_ == 1 ? " frame" : " frames") +
                                      " at once from now on\n");
    }

    // When the system is out of descriptors or processes for now, a frame
    // not yet tried waits for a running one to end, and no more run at once
    // from here on than do now; true when it waits.
    bool waits_for_room(Run& run, const RunResult& failure) {
        if (!failure.for_now || running_ == 0 || run.attempts != 0) return false;
        run.waiting = true;
        if (limit_ > running_) {
            limit_ = running_;
            if (!lowered_) {
                lowered_ = true;
                output_.write(Stream::err,
                              "pallix: " + failure.detail + "; running at most " +
                                  std::to_string(limit_) + " frames at once from now on\n",
                              true);
            }
        }
        return true;
    }

    // The directory of `name` and its parents, made for --mkdir; false
    // with `failure` telling why not.
    bool make_parents(const std::string& name, RunResult& failure) {
        std::string why;
        if (seam_.files.make_parents(name, why)) return true;
        failure.kind = RunResult::Kind::unprepared;
        failure.detail = why;
        return false;
    }

    // The slot of a command that is no longer running is free again.
    void free_slot(Run& run) {
        slots_.free(run.slot);
        run.slot = 0;
    }

    Run* find(int id) {
        const auto found = std::find_if(runs_.begin(), runs_.end(), [id](const Run& run) {
            return !run.ended && run.id == id;
        });
        return found == runs_.end() ? nullptr : &*found;
    }

    void handle(const Event& event) {
        switch (event.kind) {
        case Event::Kind::idle:
            return;
        case Event::Kind::stop:
            note_stop(event.stop);
            if (event.again) end_all_now();
            return;
        case Event::Kind::output:
        case Event::Kind::ended:
            break;
        }
        Run* run = find(event.id);
        if (run == nullptr) return;
        if (event.kind == Event::Kind::output) {
            run->received += event.data.size();
            if (batch_.idle_timeout > 0) run->last_output = seam_.clock.monotonic_seconds();
            if (seam_.fail_on != nullptr && !run->checking) {
                run->watch.feed(*seam_.fail_on, event.stream, event.data);
            }
            if (keeps_tails_ && event.stream == Stream::err) run->tail.add(event.data);
            run->sink->write(run->held, event.stream, event.data);
            return;
        }
        --running_;
        run->id = -1;
        if (run->evicted) {
            run_evicted(*run);
            return;
        }
        if (!run->checking) command_ended(*run);
        if (!run->checking && event.result.kind == RunResult::Kind::not_started &&
            event.result.for_now && run->attempts == 1 && !stopping()) {
            // A start that failed only once the command was on its way.
            free_slot(*run);
            run->attempts = 0;
            if (waits_for_room(*run, event.result)) return;
            run->attempts = 1;
        }
        RunResult result = event.result;
        if (run->end_asked >= 0) result.timed_out = run->end_reason;
        if (run->checking) {
            run->checking = false;
            result = check_verdict(result);
        } else if (result.succeeded() && judges_) {
            // The command succeeded: what it wrote is looked at before
            // the frame is done (and before --atomic puts it in place),
            // after a stop too (a check that the stop keeps from starting
            // leaves the frame cut off).
            result = output_verdict(*run);
            if (result.succeeded() && !batch_.check.empty() && start_check(*run, result)) return;
        }
        free_slot(*run);
        attempt_ended(*run, result);
        if (run->done) run_done(*run);
    }

    // --fail-on and --min-size over what the run's command has just
    // written: success, or why not.
    RunResult output_verdict(Run& run) {
        RunResult verdict;
        if (seam_.fail_on != nullptr && run.watch.finish(*seam_.fail_on)) {
            verdict.rejected = line_rejection(run.watch.matched());
            return verdict;
        }
        if (batch_.min_size == 0) return verdict;
        for (const Frame& f : run.frames) {
            const std::string& written = run.temp.name.empty() ? f.out_name : run.temp.name;
            std::string why =
                size_rejection(seam_.files.output_state(written), batch_.min_size,
                               batch_.min_size_text);
            if (why.empty()) continue;
            // A run of several frames says which of its outputs.
            verdict.rejected = run.frames.size() > 1 ? f.out_name + ": " + why : why;
            return verdict;
        }
        return verdict;
    }

    // Starts the run's check, in the slot its command had, under the same
    // time limits; false, with `result` telling why, when it could not start.
    bool start_check(Run& run, RunResult& result) {
        RunResult failure;
        if (deadline_reached_) {
            failure.kind = RunResult::Kind::not_started;
            failure.detail = "stopped";
            result = failure;
            return false;
        }
        start_timing(run);
        const int id = seam_.commands.start(launch_of(run, shares_, true), failure);
        if (id < 0 && failure.stop != 0) {
            result = failure;  // cut off by the stop, not failed
            return false;
        }
        if (id < 0) {
            result = check_verdict(failure);
            return false;
        }
        run.id = id;
        run.checking = true;
        ++running_;
        return true;
    }

    // What a check that ended as `ended` makes of its frame: success, or
    // a failure in the check's own status, "check failed: ...".
    static RunResult check_verdict(const RunResult& ended) {
        if (ended.succeeded()) return RunResult();
        RunResult verdict = ended;
        verdict.rejected = "check failed: " + ended_text(ended);
        verdict.timed_out.clear();
        return verdict;
    }

    // Whether a failed attempt is tried again: while --retries allows, for
    // a cause that --retry-on names (when given) and --no-retry-on does not.
    bool retriable(const Run& run, const RunResult& result) const {
        if (result.succeeded() || result.stop != 0 || run.attempts > batch_.retries ||
            stopping()) {
            return false;
        }
        const Cause cause = cause_of(result);
        return (batch_.retry_on.empty() || batch_.retry_on.holds(cause)) &&
               !batch_.no_retry_on.holds(cause);
    }

    // With --retry-delay, the wait before the retry that follows attempt
    // `attempts`: the delay, doubled for each retry before, up to its most.
    double retry_delay(unsigned attempts) const {
        double delay = batch_.retry_delay;
        for (unsigned k = 1; k < attempts && delay < batch_.retry_delay_most; ++k) delay *= 2;
        return std::min(delay, batch_.retry_delay_most);
    }

    // Runs whose retry is due start, as slots allow; a stop ends those
    // still waiting with the attempt they last made, cut off.
    void start_due_retries() {
        const double now = seam_.clock.monotonic_seconds();
        for (Run& run : runs_) {
            if (run.retry_at < 0) continue;
            if (stopping()) {
                run.retry_at = -1;
                finish_run(run, run.result);
                continue;
            }
            if (run.retry_at > now || running_ >= limit_ || !memory_allows()) continue;
            run.retry_at = -1;
            if (!launch(run)) {
                run.retry_at = -1;
                finish_run(run, run.result);
            }
        }
    }

    // With --atomic, what the attempt came to once its temporary is put in
    // place or removed.
    RunResult put_in_place(Run& run, const RunResult& result) {
        std::string why;
        RunResult placed = temps_.attempt_ended(run.temp, result, why);
        if (!why.empty()) removal_failed(run, why);
        return placed;
    }

    void remove_temporary(Run& run) {
        std::string why;
        if (!temps_.remove(run.temp, why)) removal_failed(run, why);
    }

    void removal_failed(Run& run, const std::string& why) {
        output_.message(run.held, "pallix: " + label(run) + ": cannot remove " + run.temp.name +
                                      ": " + why + "\n");
    }

    // The temporaries that batches which have ended left beside `output`.
    void clear_leftovers(const std::string& output) {
        std::vector<std::string> warnings;
        temps_.clear_leftovers(output, warnings);
        for (const std::string& warning : warnings) {
            output_.write(Stream::err, "pallix: " + warning + "\n", true);
        }
    }

    void attempt_ended(Run& run, const RunResult& ended) {
        const RunResult result = run.temp.name.empty() ? ended : put_in_place(run, ended);
        note_stop(result.stop);
        if (!result.out_of_memory.empty()) one_slot_fewer(run);
        if (retriable(run, result)) {
            const double delay = batch_.retry_delay > 0 ? retry_delay(run.attempts) : 0;
            output_.message(run.held, "pallix: " + label(run) + ": " + failure_text(result) +
                                          "; retrying" +
                                          (delay > 0 ? " in " + seconds_text(delay) : "") +
                                          " (" + std::to_string(run.attempts) + " of " +
                                          std::to_string(batch_.retries) + ")\n");
            if (delay > 0) {
                // It waits holding no slot; other frames go on meanwhile.
                run.result = result;
                run.retry_at = seam_.clock.monotonic_seconds() + delay;
                return;
            }
            if (launch(run)) return;
        }
        finish_run(run, result);
    }

    // The run's last attempt ended with `result`: its frame is done or has
    // failed for good.
    void finish_run(Run& run, const RunResult& result) {
        run.ended = true;
        run.result = result;
        // A frame the batch's own stop cut off is not done, whatever its
        // status says (a command ended by Ctrl-C may report 0 on Windows):
        // it gets no record, so that either resume runs it again.
        run.cut_off =
            result.stop != 0 || run.stop_ended || (stopping() && !result.succeeded());
        if (run.cut_off) ++cut_off_runs_;
        ended_frames_ += static_cast<std::int64_t>(run.frames.size());
        if (!result.succeeded()) {
            ++failed_;
            if (!run.cut_off) failed_frames_ += static_cast<std::int64_t>(run.frames.size());
            const std::int64_t budget = failure_budget(batch_, plan_.total(), ended_frames_);
            if (budget >= 0 && failed_frames_ > budget) halted_ = true;
        }
        run.done = result.succeeded() && !run.cut_off;
        if (run.done && holds_ && stop_seen_ >= 0) {
            summary_.grace_saved += static_cast<std::int64_t>(run.frames.size());
        }
        if (seam_.log != nullptr && !run.cut_off) log_frame(run);
        output_.frames_ended(run.frames.size(), !result.succeeded());
    }

    // One record per frame, each with the run's start, runtime and status;
    // what the run wrote is counted once, on its first frame.
    void log_frame(const Run& run) {
        const double runtime = seam_.clock.monotonic_seconds() - run.start_time;
        for (const Frame& f : run.frames) {
            const JobRecord record =
                record_of(f.number, run.start_epoch, runtime,
                          f.number == run.frame() ? run.received : 0, run.result,
                          line_of(f.in_name, f.out_name));
            std::string why;
            if (!seam_.log->append(record, why) && !log_error_) {
                log_error_ = true;
                output_.write(Stream::err, "pallix: " + why + "\n", true);
            }
            if (seam_.outputs == nullptr) continue;
            if (!seam_.outputs->append(output_record(run, f), why) && !log_error_) {
                log_error_ = true;
                output_.write(Stream::err, "pallix: " + why + "\n", true);
            }
        }
    }

    // What the side file of outputs records of frame `f` of `run`: a done
    // frame's output fingerprinted (when it is a file that can be read),
    // what its checks came to, and of a failed one the end of its stderr
    // (on the run's first frame).
    OutputRecord output_record(const Run& run, const Frame& f) const {
        OutputRecord record;
        record.frame = f.number;
        record.done = run.done;
        record.name = f.out_name;
        record.check = !judges_ ? "-" : run.done ? "ok" : run.result.rejected;
        if (!run.done) {
            if (f.number == run.frame()) record.note = run.tail.text();
            return record;
        }
        const OutputState state = seam_.files.output_state(f.out_name);
        std::string why;
        if (state.regular && hash_file(seam_.files, f.out_name, record.hash, why)) {
            record.fingerprinted = true;
            record.size = state.size;
            record.modified = state.modified;
        }
        return record;
    }

    // The earliest run not written out: its announcements and what it has
    // written so far go out now, the rest as it comes.
    void become_head(Run& run) { output_.become_head(run.held, run.frames, run.written_name()); }

    void write_out() {
        while (!runs_.empty() && runs_.front().ended) {
            Run& run = runs_.front();
            for (const Frame& f : run.frames) {
                plan_.reached(f.place);
                if (!run.done) summary_.not_done.add(f.number);
            }
            if (!run.done && summary_.results_files.empty()) {
                summary_.results_files = sinks_->where(run.frame());
                summary_.results_run = label(run);
            }
            // A frame the stop ended failed for no fault of its own (one
            // that ran out of time or was rejected did). The plain five
            // operands tell it by its status, as they always have.
            const bool stopped = !batch_.plain && run.cut_off &&
                                 (!run.result.succeeded() || run.stop_ended) &&
                                 run.result.timed_out.empty() && run.result.rejected.empty();
            const std::string failure =
                stopped ? std::string("stopped") : failure_text(run.result);
            if (!failure.empty()) {
                output_.write(Stream::err, "pallix: " + label(run) + ": " + failure + "\n", true);
            }
            if (!run.held.lost.empty()) {
                ++lost_;
                output_.write(Stream::err,
                              "pallix: " + label(run) + ": output lost: " + run.held.lost +
                                  "\n",
                              true);
            }
            runs_.pop_front();
            if (!runs_.empty()) become_head(runs_.front());
        }
    }

    // Before anything runs: the frames the job log has done only by
    // another command line, which run again (a name written another way
    // is enough), with how this batch records the first of them.
    void warn_of_other_lines() {
        if (seam_.log == nullptr || !seam_.log->resuming()) return;
        const auto line_of_frame = [this](std::int32_t f) { return frame_line(batch_, f); };
        std::int64_t count = 0;
        std::int32_t first = 0;
        plan_.each_stretch([&](const FrameItem& stretch) {
            std::int32_t frame = 0;
            const std::int64_t n = seam_.log->done_by_another(stretch, line_of_frame, frame);
            if (n > 0 && count == 0) first = frame;
            count += n;
        });
        if (count == 0) return;
        output_.write(Stream::err,
                      "pallix: " + std::to_string(count) + (count == 1 ? " frame" : " frames") +
                          " recorded in " + seam_.log->name() +
                          " by another command line are not done for this one, whose line for"
                          " frame " +
                          std::to_string(first) + " is: " + line_of_frame(first) + "\n",
                      true);
    }

    // The frames that a stop or --fail-fast left alone, but those the job
    // log says are done.
    void add_unreached(FrameList& frames) const {
        if (seam_.log == nullptr) {
            plan_.add_unreached(frames, nullptr);
            return;
        }
        const auto line_of_frame = [this](std::int32_t f) { return frame_line(batch_, f); };
        plan_.add_unreached(frames, [this, &line_of_frame](const FrameItem& stretch,
                                                           std::int32_t& done) {
            return seam_.log->first_done(stretch, line_of_frame, done);
        });
    }

    // The progress line's last words, then the summary.
    void finish() {
        // The end of a dry run's lines, once they have all been shown.
        if (batch_.dry_run && stop_ == 0 && !output_.abandoned()) {
            const std::string closing = dry_run_closing(batch_);
            if (!closing.empty()) output_.write(Stream::out, closing, true);
        }
        summary_.total = plan_.total();
        if (stop_ != 0 || steering_.drained()) {
            summary_.end = Summary::End::stopped;
            // Every frame that did not end with success by itself: those
            // that failed or were cut off by the stop, and those not reached.
            if (!batch_.dry_run) {
                summary_.left = summary_.not_done;
                add_unreached(summary_.left);
            }
        } else if (ended_by_deadline()) {
            summary_.end = Summary::End::deadline;
            summary_.left = summary_.not_done;
            add_unreached(summary_.left);
        } else if (halted_) {
            summary_.end = Summary::End::halted;
            if (!batch_.max_failures_text.empty()) summary_.halted_by = batch_.max_failures_text;
            add_unreached(summary_.left);
        }
        if (seam_.log != nullptr) {
            summary_.log = seam_.log->name();
            summary_.by_another_command = seam_.log->by_another_command();
        }
        summary_.log_error = log_error_;
        summary_.ended_for_memory = ended_for_memory_;
        summary_.memfree_text = batch_.memfree_text;
        summary_.dry_run = batch_.dry_run;
        summary_.resume_line = batch_.resume_line;
        summary_.results = batch_.results;
        summary_.write_error = output_.write_error();
        summary_.write_error_text = output_.write_error_text();
        output_.finish(summary_text(summary_));
    }

    const Batch& batch_;
    const Seam& seam_;
    Plan plan_;
    Output output_;
    std::unique_ptr<Sinks> sinks_;  // where each run's commands write
    std::deque<Run> runs_;  // in frame order
    unsigned running_ = 0;
    unsigned limit_;        // frames run at once: --jobs, less when the system ran short
    bool lowered_ = false;  // the user has been told of a lower limit
    Slots slots_;
    Temporaries temps_;  // with --atomic
    SlotShares shares_;  // what each slot is given: --slot-env, --pin
    MemoryWatch memory_;  // --memfree
    std::int64_t ended_for_memory_ = 0;  // commands ended for --memfree, their frames run again
    bool told_memory_wait_ = false;       // the batch has been told it waits for memory
    const bool shows_environment_;  // the dry run's lines set the commands' variables
    const DryRunLines lines_;       // the dry run's lines, made
    const Variables no_environment_;
    std::vector<Frame> taken_;      // the frames of the next run, their room used again
    const bool judges_;       // what a command wrote is looked at before its frame is done
    const bool keeps_tails_;  // the end of each run's stderr is kept, for the outputs' log
    // A time limit applies to every command (--timeout, --idle-timeout,
    // --grace, --deadline).
    const bool timed_;
    const bool holds_;  // a stop reaches pallix alone, which ends what runs (--grace)
    const bool measures_runtimes_;  // done_runtimes_ is kept
    // The done runs' commands' runtimes, with --timeout N%, --grace or --deadline.
    RunningMedian done_runtimes_;
    double deadline_ = never;  // --deadline, as the clock of the commands' times reads it
    bool deadline_reached_ = false;  // the deadline has come
    bool deadline_declined_ = false;  // the next frame was predicted to end after it
    std::int64_t cut_off_runs_ = 0;  // runs the batch's own stop or deadline cut off
    Steering steering_;  // --control
    double stop_seen_ = -1;  // when a stop that reached the commands was seen; -1: none
    std::int64_t failed_ = 0;
    std::int64_t failed_frames_ = 0;  // frames failed for good, for --max-failures
    std::int64_t ended_frames_ = 0;   // frames whose last attempt ended
    Summary summary_;  // the frames skipped and not done, as they come
    std::int64_t lost_ = 0;  // frames whose collected output could not be read back
    int stop_ = 0;
    bool halted_ = false;     // --fail-fast after a failure
    bool log_error_ = false;
};

}  // namespace

Outcome run_batch(const Batch& batch, const Seam& seam) {
    Loop loop(batch, seam);
    return loop.go();
}

}  // namespace pallix
