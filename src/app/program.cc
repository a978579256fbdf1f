// The screen between the command line and the frame loop: what to do, what
// is refused, the job log opened, then the batch.
#include "program.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "atomic.h"
#include "attempts.h"
#include "clock.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "framefile.h"
#include "interpreter.h"
#include "joblog.h"
#include "loop.h"
#include "machine.h"
#include "names.h"
#include "options.h"
#include "outputs.h"
#include "pattern.h"
#include "query.h"
#include "report.h"
#include "report_html.h"
#include "report_json.h"
#include "rerun.h"
#include "rules.h"
#include "submission.h"
#include "submissions.h"

#ifndef PALLIX_VERSION
#define PALLIX_VERSION "unknown"
#endif

namespace pallix {

namespace {

bool say(Console& console, Stream stream, const std::string& text) {
    std::string error;
    return console.write(stream, text, true, error) == Written::ok;
}

const char* environment_variable(const char* name) { return std::getenv(name); }

int refuse(Console& console, const std::string& message) {
    say(console, Stream::err, "pallix: " + message + "\n");
    return 2;
}

// The marks of the strip the text report shows on a terminal.
constexpr int strip_marks = 50;

// Why --html's page cannot be written where it is asked for, or "": not
// over the job log or a part's log, whether it is named as one of them
// (beside the log, by its name or that of a part's log, made yet or not) or
// is the same file by another name (a link, another path); `logs` are the
// logs the report read.
std::string page_refusal(const Batch& batch, const std::vector<std::string>& logs,
                         PageFiles& files) {
    const std::string separators = path_separators();
    const std::string log_directory = directory_of(batch.joblog, separators);
    const std::string log_base = batch.joblog.substr(log_directory.size());
    // "the job log jobs.log", "the log of part 2 of 4 of the job log jobs.log"
    const auto which = [&](const std::string& name, const std::string& directory) {
        Shard part;
        const std::string base = name.substr(directory.size());
        if (base == log_base) return "the job log " + batch.joblog;
        if (!is_part_log_name(base, log_base, part)) return std::string();
        return "the log of part " + std::to_string(part.index) + " of " +
               std::to_string(part.count) + " of the job log " + batch.joblog;
    };
    const std::string& page = batch.html;
    const std::string page_directory = directory_of(page, separators);
    const std::string again = ": give the page a name of its own";
    if (page_directory == log_directory ||
        files.same_file(page_directory.empty() ? "." : page_directory,
                        log_directory.empty() ? "." : log_directory)) {
        const std::string log = which(page, page_directory);
        if (!log.empty()) return "--html " + page + " is " + log + again;
    }
    std::vector<std::string> all = logs;
    all.insert(all.begin(), batch.joblog);
    for (const std::string& log : all) {
        if (!files.same_file(page, log)) continue;
        std::string what = which(log, directory_of(log, separators));
        std::string refusal = "--html " + page + " is the same file as ";
        refusal += what.empty() ? log : what;
        refusal += ", by another name";
        refusal += again;
        return refusal;
    }
    return std::string();
}

// --report: where the batch stands, from its logs; nothing runs. The
// whole set is reported, whatever part --shard names. With --json the
// report is a JSON document, written in pieces as it is made. With --html
// the page is written too, and where is said on standard error.
int report(Console& console, const Batch& batch) {
    std::unique_ptr<Files> files = make_files();
    const Report report = make_report(batch, *files, *files);
    if (!report.refused.empty()) return refuse(console, report.refused);
    if (!batch.html.empty()) {
        const std::string refused = page_refusal(batch, report.logs, *files);
        if (!refused.empty()) return refuse(console, refused);
    }
    // Its end, for the parts of an array: the tasks to submit again.
    std::vector<std::string> warnings = report.warnings;
    const std::string rerun =
        batch.json ? std::string() : rerun_text(report, batch.joblog, *files, warnings);
    for (const std::string& warning : warnings) {
        say(console, Stream::err, "pallix: " + warning + "\n");
    }
    if (report.logs.empty()) {
        say(console, Stream::err,
            "pallix: no job log found: neither " + batch.joblog + " nor a part's log beside it\n");
    }
    if (batch.json) {
        // Bytes as they are: the document is UTF-8 whatever the console.
        const auto write = [&console](const std::string& piece) {
            std::string error;
            return console.write(Stream::out, piece, false, error) == Written::ok;
        };
        if (!report_json(report, batch, write)) return 1;
    } else {
        const int marks = console.out_is_terminal() ? strip_marks : 0;
        if (!say(console, Stream::out, report_text(report, marks) + rerun)) return 1;
    }
    if (!batch.html.empty()) {
        std::string why;
        const CellMark mark = [&report](const FrameGroup& cell) {
            return output_mark(report, cell);
        };
        const Files::PieceMaker page = [&](const Files::PieceWrite& write) {
            return report_html(report, batch, mark, write);
        };
        if (!files->write_made(batch.html, page, why)) {
            say(console, Stream::err, "pallix: cannot write " + batch.html + ": " + why + "\n");
            return 1;
        }
        say(console, Stream::err, "pallix: the report's page is " + batch.html + "\n");
    }
    return report.done + report.skipped == report.frames && !report.outputs_lost() ? 0 : 1;
}

// Appends the engine's attempt, when its counter is set, to the side file
// of the job log `joblog`; false with `why` set when that cannot be
// written. A counter not of its form is warned about, and not recorded.
bool record_attempt(Console& console, LogFiles& files, const std::string& joblog,
                    std::string& why) {
    AttemptRecord record;
    record.start = system_clock().epoch_seconds();
    std::string error;
    if (!engine_attempt(environment_variable, record.attempt, error)) {
        say(console, Stream::err, "pallix: " + error + "; the attempt is not recorded\n");
        return true;
    }
    if (!record.attempt.found) return true;
    std::vector<std::string> warnings;
    const bool written = append_attempt(files, attempts_log_name(joblog), record, warnings, why);
    for (const std::string& warning : warnings) {
        say(console, Stream::err, "pallix: " + warning + "\n");
    }
    return written;
}

// How long a task waits for its engine to tell its submission.
constexpr int engine_answer_ms = 10000;

// Appends what the engine of `task` tells of the submission it came from
// to the side file of the part's log `joblog`, for --report's rerun line;
// false with `why` set when that cannot be written. What the engine does
// not tell is warned about, and the rest recorded.
bool record_submission(Console& console, LogFiles& files, const std::string& joblog,
                       const EngineTask& task, int argc, char** argv, std::string& why) {
    SubmissionRecord record;
    record.start = system_clock().epoch_seconds();
    Submission& submission = record.submission;
    submission.task = task;
    const std::vector<std::string> query = submission_query(task, environment_variable);
    if (!query.empty()) {
        std::string told;
        std::string error;
        const std::vector<std::string> own(argv + 1, argv + argc);
        if (!program_output(query, engine_answer_ms, told, error) ||
            !read_submission(told, own, environment_variable, submission, error)) {
            say(console, Stream::err,
                "pallix: " + task.engine + " did not tell the submission (" + error +
                    "); --report cannot print its resubmission\n");
        }
    }
    std::vector<std::string> warnings;
    const bool written =
        append_submission(files, submissions_log_name(joblog), record, warnings, why);
    for (const std::string& warning : warnings) {
        say(console, Stream::err, "pallix: " + warning + "\n");
    }
    return written;
}

}  // namespace

namespace {

// With --control, the most frames that may be steered to run at once (when
// the platform allows as many).
constexpr unsigned control_jobs_most = 256;

int run_line(int argc, char** argv) {
    const unsigned jobs_limit = max_jobs();
    CommandLine line = read_command_line(argc, argv, jobs_limit);
    std::unique_ptr<Console> console = make_console();
    switch (line.action) {
    case CommandLine::Action::help:
        return say(*console, Stream::out, help_text(jobs_limit)) ? 0 : 1;
    case CommandLine::Action::version:
        return say(*console, Stream::out, "pallix " PALLIX_VERSION "\n") ? 0 : 1;
    case CommandLine::Action::usage:
        if (!line.error.empty()) say(*console, Stream::err, "pallix: " + line.error + "\n");
        say(*console, Stream::out, std::string("\a") + usage_text);
        return 2;
    case CommandLine::Action::refused:
        say(*console, Stream::err,
            "pallix: " + line.error + "\n" +
                (line.point_to_help ? "Try 'pallix --help' for more information.\n" : ""));
        return 2;
    case CommandLine::Action::run:
        break;
    }
    Batch& batch = line.batch;
    if (!line.frames_file.empty()) {
        std::unique_ptr<Files> files = make_files();
        std::string why;
        if (!read_frames_file(*files, line.frames_file, batch.frames, why)) {
            return refuse(*console, "--frames: " + why);
        }
    }
    if (batch.jobs_percent != 0) {
        batch.jobs = jobs_for_percent(batch.jobs_percent, usable_cores(),
                                      jobs_limit);
    }
    for (const std::string& warning : line.warnings) {
        say(*console, Stream::err, "pallix: " + warning + "\n");
    }
    if (batch.report) return report(*console, batch);
    // The form a dry run's lines take is known before what they cannot
    // carry is; it is told of once the batch is not refused.
    const std::string form_note =
        batch.dry_run ? dry_run_output(batch, console->out_file_name()) : std::string();
    const std::string refused = interpreter_refusal(batch);
    if (!refused.empty()) return refuse(*console, refused);
    if (!batch.check.empty()) {
        // The check is run as the command is, and refused as it would be.
        Batch checked = batch;
        checked.command = batch.check;
        const std::string check_refused = interpreter_refusal(checked);
        if (!check_refused.empty()) return refuse(*console, "--check: " + check_refused);
    }
    std::unique_ptr<LinePattern> fail_on;
    if (!batch.fail_on.empty()) {
        std::string why;
        fail_on = make_line_pattern(batch.fail_on, why);
        if (!fail_on) return refuse(*console, "--fail-on '" + batch.fail_on + "': " + why);
    }
    if (!form_note.empty()) say(*console, Stream::err, "pallix: " + form_note + "\n");
    EngineTask engine_task;
    if (batch.shard_option.given) {
        batch.shard = batch.shard_option.shard;
        std::string why;
        if (batch.shard_option.automatic &&
            !shard_from_environment(batch.shard_option, environment_variable, batch.shard,
                                    engine_task, why)) {
            return refuse(*console, "--shard auto: " + why);
        }
        // Each task keeps a log of its own, which a rerun of it resumes.
        if (!batch.joblog.empty()) {
            batch.joblog = part_log_name(batch.joblog, batch.shard);
        }
    }

    std::unique_ptr<Files> files = make_files();
    // Temporaries too long for their directory would fail every frame.
    const std::string too_long = temporary_names_refusal(batch, *files);
    if (!too_long.empty()) return refuse(*console, too_long);
    // The directory of the runs' logs, before anything is written (a dry
    // run writes nothing).
    if (!batch.results.empty() && !batch.dry_run) {
        std::string why;
        if (!files->make_directory(batch.results, why)) {
            return refuse(*console, "--results: cannot make " + batch.results + ": " + why);
        }
    }
    std::unique_ptr<JobLog> log;
    std::unique_ptr<OutputsLog> outputs;
    if (!batch.joblog.empty()) {
        // A dry run reads the log, to list what a resumed run would run,
        // and writes nothing.
        std::string why;
        log = JobLog::open(*files, batch.joblog, batch.resume, !batch.dry_run, why);
        if (!log) return refuse(*console, why);
        for (const std::string& warning : log->warnings()) {
            say(*console, Stream::err, "pallix: " + warning + "\n");
        }
        // A mistyped name would run every frame again without a word. (A
        // part's log is new at its task's first run, which resumes as a
        // rerun of it would.)
        if (log->resuming() && !log->existed() && !batch.shard_option.given) {
            say(*console, Stream::err,
                "pallix: " + batch.joblog + " does not exist yet: every frame runs\n");
        }
        // Beside it, under its lock, what each frame wrote.
        outputs = OutputsLog::open(*files, outputs_log_name(batch.joblog), !batch.dry_run,
                                   batch.verify && log->resuming(), why);
        if (!outputs) return refuse(*console, why);
        for (const std::string& warning : outputs->warnings()) {
            say(*console, Stream::err, "pallix: " + warning + "\n");
        }
        // Beside it too, under its lock, the engine's count of its reruns
        // of this task, once per batch.
        if (!batch.dry_run && !record_attempt(*console, *files, batch.joblog, why)) {
            return refuse(*console, why);
        }
        // And, for a task of an array, the submission it came from.
        if (!batch.dry_run && batch.shard_option.automatic &&
            !record_submission(*console, *files, batch.joblog, engine_task, argc, argv, why)) {
            return refuse(*console, why);
        }
    }
    // Collected when frames run side by side, so that each one's output
    // comes out whole and in frame order.
    CommandsSetup setup;
    setup.command = batch.command;
    setup.check = batch.check;
    // Steered, -j may be raised: room is made for the most the platform runs.
    if (!batch.control.empty()) {
        std::string why;
        if (!batch.dry_run && !files->own_control_file(batch.control, why)) {
            return refuse(*console, "--control " + batch.control + ": " + why);
        }
        batch.jobs_most = std::max(batch.jobs, std::min(max_jobs(), control_jobs_most));
    }
    setup.slots = batch.jobs_most > 0 ? batch.jobs_most : batch.jobs;
    // --fail-on reads the lines the commands write, and --idle-timeout
    // sees when they write; --results writes them to files; with
    // --retry-delay frames run while one waits to retry, and their output
    // waits its turn.
    const bool reads_output = fail_on != nullptr || batch.idle_timeout > 0 ||
                              !batch.results.empty();
    setup.collect = batch.jobs > 1 || reads_output || batch.retry_delay > 0;
    // A stream that is the null device is the commands' own when nothing
    // reads what they write: no pipe is made for it.
    setup.pass_out = !reads_output && console->is_null(Stream::out);
    setup.pass_err = !reads_output && console->is_null(Stream::err);
    // A command that may have to be ended whole for a time limit, a held
    // stop, the deadline or --memfree gets a group of its own.
    setup.hold_stops = batch.grace >= 0;
    setup.own_groups = batch.timeout > 0 || batch.timeout_percent > 0 || batch.idle_timeout > 0 ||
                       setup.hold_stops || batch.deadline > 0 || batch.memfree > 0 ||
                       batch.mem_limit > 0;
    setup.names = appended_names_count(batch);
    if (!batch.shell) setup.direct = interpreter_direct_words(batch.command);
    setup.pin = batch.pin;
    setup.mem_limit = batch.mem_limit;
    setup.mem_limit_text = batch.mem_limit_text;
    std::unique_ptr<Commands> commands = make_commands(setup);
    const std::string memory_note = commands->memory_limit_note();
    if (!memory_note.empty() && !batch.dry_run) {
        say(*console, Stream::err, "pallix: " + memory_note + "\n");
    }
    Seam seam{*commands, *console, *files, system_clock(), log.get(), fail_on.get(),
              outputs.get()};
    if (batch.pin) seam.cpus = affinity_cpus();
    if (batch.memfree > 0) seam.memory = memory_available;
    const Outcome outcome = run_batch(batch, seam);
    if (outcome.stop != 0) end_by_stop(outcome.stop);
    if (outcome.status == 0) return 0;
    return outcome.frame_failed ? batch.failure_exit : 1;
}

// Memory set aside at the start and given back when an allocation first
// fails, so that what follows (the exception itself, the commands ended,
// the message) still finds some: with little enough memory the C++
// runtime has none of its own for an exception, and would abort.
void* reserve = nullptr;
bool reserve_given = false;

void give_back_reserve() {
    if (reserve == nullptr && !reserve_given) {
        // Not even the reserve could be had: nothing has started yet, and
        // nothing could be ended or written properly.
        std::fputs("pallix: out of memory\n", stderr);
        std::_Exit(1);
    }
    if (reserve == nullptr) {
        std::set_new_handler(nullptr);  // the allocation fails as usual
        return;
    }
    std::free(reserve);
    reserve = nullptr;
    reserve_given = true;
    throw std::bad_alloc();
}

}  // namespace

int run_program(int argc, char** argv) {
    // Below the size that malloc maps on its own, so that it is given back
    // to the heap the exception is allocated from.
    constexpr std::size_t reserve_size = std::size_t{64} * 1024;
    reserve = std::malloc(reserve_size);
    std::set_new_handler(give_back_reserve);
    try {
        return run_line(argc, argv);
    } catch (const std::bad_alloc&) {
        // Out of memory outside the frame loop, which handles its own: the
        // message is tried, without waiting, and nothing else.
        try {
            make_console()->write_last(Stream::err, "pallix: out of memory\n");
        } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more can be said
        }
        return 1;
    }
}

}  // namespace pallix
