// The screen between the command line and the frame loop: what to do, what
// is refused, the job log opened, then the batch.
#include "program.h"

#include <string>

#include "joblog.h"
#include "loop.h"
#include "options.h"
#include "run.h"

#ifndef PALLIX_VERSION
#define PALLIX_VERSION "unknown"
#endif

namespace pallix {

namespace {

void say(Platform& platform, Stream stream, const std::string& text) {
    int error = 0;
    platform.write(stream, text, true, error);
}

int refuse(Platform& platform, const std::string& message) {
    say(platform, Stream::err, "pallix: " + message + "\n");
    return 2;
}

// Opens the job log for --joblog: reads what it holds (for --resume), refuses
// a file that is not a job log, and, when the run will `write` to it, opens it
// for appending and creates it with its header when new.
bool open_joblog(Platform& platform, const Batch& batch, bool write, JobLogState& state,
                 int& file, std::string& why) {
    std::string text;
    bool exists = false;
    int error = 0;
    if (!platform.read_file(batch.joblog, text, exists, error)) {
        why = "cannot read " + batch.joblog + ": " + platform.error_text(error);
        return false;
    }
    const std::string refused = read_joblog(text, state);
    if (!refused.empty()) {
        why = batch.joblog + " " + refused;
        return false;
    }
    if (!write) return true;
    file = platform.open_append(batch.joblog, error);
    if (file < 0) {
        why = "cannot write " + batch.joblog + ": " + platform.error_text(error);
        return false;
    }
    // The header for a new log; a torn last line from a crash is closed off
    // before new records follow.
    const std::string start = joblog_append_prefix(text);
    if (!start.empty() && !platform.append(file, start, error)) {
        why = "cannot write " + batch.joblog + ": " + platform.error_text(error);
        return false;
    }
    return true;
}

}  // namespace

int run_program(int argc, char** argv) {
    const unsigned jobs_limit = max_jobs();
    CommandLine line = read_command_line(argc, argv, jobs_limit);
    std::unique_ptr<Platform> platform = make_platform(line.batch.jobs);
    switch (line.action) {
    case CommandLine::Action::help: {
        int error = 0;
        return platform->write(Stream::out, help_text(jobs_limit), true, error) ? 0 : 1;
    }
    case CommandLine::Action::version: {
        int error = 0;
        return platform->write(Stream::out, "pallix " PALLIX_VERSION "\n", true, error) ? 0 : 1;
    }
    case CommandLine::Action::usage:
        say(*platform, Stream::out, std::string("\a") + usage_text);
        return 2;
    case CommandLine::Action::refused:
        say(*platform, Stream::err,
            "pallix: " + line.error + "\n" +
                (line.point_to_help ? "Try 'pallix --help' for more information.\n" : ""));
        return 2;
    case CommandLine::Action::run:
        break;
    }
    Batch& batch = line.batch;
    for (const std::string& warning : line.warnings) {
        say(*platform, Stream::err, "pallix: " + warning + "\n");
    }
    const std::string refused = platform->refusal(batch);
    if (!refused.empty()) return refuse(*platform, refused);

    LoopSetup setup;
    JobLogState state;
    if (!batch.joblog.empty()) {
        // A dry run reads the log, to list what a resumed run would run,
        // and writes nothing.
        int file = -1;
        std::string why;
        if (!open_joblog(*platform, batch, !batch.dry_run, state, file, why)) {
            return refuse(*platform, why);
        }
        setup.log_name = batch.joblog;
        if (file >= 0) {
            Platform* p = platform.get();
            setup.log = [p, file](const std::string& record, int& error) {
                return p->append(file, record, error);
            };
        }
        if (batch.resume != Resume::none) setup.done = &state;
    }
    return run_batch(batch, *platform, setup);
}

}  // namespace pallix
