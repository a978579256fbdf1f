// The platform seam: start a frame's command, wait for any started frame to
// end (or to have output, when its output is collected), and the few other
// things the frame loop needs of the system. One implementation per
// platform, run_posix.cc and run_win32.cc; everything above this header is
// platform-free.
#ifndef PALLIX_RUN_H
#define PALLIX_RUN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frames.h"

namespace pallix {

struct RunResult {
    enum class Kind {
        exited,       // the interpreter ended; `code` is its exit status
        signaled,     // killed by signal `code`; `detail` names the signal
        not_started,  // the interpreter could not be started; `detail` says why
    };
    Kind kind = Kind::exited;
    unsigned long code = 0;
    std::string detail;
    // Non-zero when this result stops the batch (the command was ended by
    // the terminal's interrupt): the stop to end the process with.
    int stop = 0;

    bool succeeded() const { return kind == Kind::exited && code == 0; }
};

enum class Stream { out, err };

// What waiting brought.
struct Event {
    enum class Kind {
        none,    // the timeout passed, or a stop was asked for
        output,  // a collected command wrote `data` on `stream`
        ended,   // the command of `id` has ended with `result`
    };
    Kind kind = Kind::none;
    int id = -1;
    Stream stream = Stream::out;
    std::string data;
    RunResult result;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Why this platform cannot run the batch as asked, or empty when it can.
    // Checked once, before any frame runs.
    virtual std::string refusal(const Batch& batch) = 0;

    // Starts `command` with `in_name` and `out_name` as its last two
    // arguments, which reach it byte for byte and are never parsed as part
    // of the command line. With `collect`, its standard input is the null
    // device and its standard output and error come back as output events;
    // otherwise it shares pallix's own. Returns an id (>= 0) for the events,
    // or -1 with `failure` telling why it could not start.
    virtual int start(const std::string& command, const std::string& in_name,
                      const std::string& out_name, bool collect, RunResult& failure) = 0;

    // Waits until a started command has ended or has collected output, a
    // stop is asked for, or `timeout_ms` has passed (-1: no limit).
    virtual Event wait(int timeout_ms) = 0;

    // The stop asked for (a signal number on POSIX), 0 when there is none.
    virtual int stop_requested() = 0;

    // Writes to pallix's own standard output or error: `text` is pallix's
    // own words (announcements, messages), `raw` a command's bytes. Returns
    // false with `error` (an errno value) set when the write failed, and
    // gives up at once when a stop is asked for while it is blocked.
    virtual bool write(Stream stream, const std::string& data, bool text, int& error) = 0;

    // The line the interpreter runs for this frame, as a user would type it:
    // what --dry-run shows and the job log records.
    virtual std::string shown_line(const std::string& command, const std::string& in_name,
                                   const std::string& out_name) = 0;

    // True when `name` is an existing regular file that is not empty.
    virtual bool is_finished_output(const std::string& name) = 0;

    // A terminal on pallix's standard error, and its width in columns (0
    // when it is not a terminal or the width is unknown).
    virtual int terminal_width() = 0;
    // True when standard output is that same terminal, so that a progress
    // line there must be erased before standard output is written too.
    virtual bool shares_terminal() { return false; }

    // Seconds on a clock that only goes forward, and since the epoch.
    virtual double monotonic_seconds() = 0;
    virtual double epoch_seconds() = 0;

    // A new temporary file for spooling collected output: read and write,
    // removed by the system when it is closed or the process ends (however
    // it ends). Returns -1 with `error` set when none can be made.
    virtual int open_spool(int& error) = 0;
    virtual bool spool_write(int spool, const char* data, std::size_t size, int& error) = 0;
    virtual long spool_read(int spool, std::int64_t offset, char* data, std::size_t size) = 0;
    virtual void close_spool(int spool) = 0;

    // Files named by the user (the job log): the whole text of `path`
    // (false with `error` set when it cannot be read; `exists` false and
    // true returned when there is no such file), and appending to it.
    virtual bool read_file(const std::string& path, std::string& text, bool& exists,
                           int& error) = 0;
    virtual int open_append(const std::string& path, int& error) = 0;
    // One write of the whole of `data`, so that a line is never torn by a
    // later crash of pallix.
    virtual bool append(int file, const std::string& data, int& error) = 0;

    // The text for an errno-style `error` value.
    virtual std::string error_text(int error) = 0;

    // Ends the process as `stop` asks: by the same signal on POSIX, with the
    // console's interrupt status on Windows.
    [[noreturn]] virtual void end(int stop) = 0;
};

// The platform's implementation, able to run `jobs` commands at once.
std::unique_ptr<Platform> make_platform(unsigned jobs);

// The most commands this platform runs at once.
unsigned max_jobs();

}  // namespace pallix

#endif
