// What a batch writes on pallix's stdout and stderr, in frame order: the
// earliest run of the command not yet written out is the head, whose
// announcements and output go straight out, while the output of the runs
// after it is held back in spools until each is the head in turn. The
// progress line is erased before anything else is written on its
// terminal. A write that a stop gave way to gives all output up, but for
// the last words, tried once; a write to stdout that failed is told of
// in the summary.
#ifndef PALLIX_OUTPUT_H
#define PALLIX_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "console.h"
#include "files.h"
#include "plan.h"
#include "progress.h"
#include "spool.h"
#include "stream.h"

namespace pallix {

// What one run of the command has written that is not out yet.
struct Held {
    explicit Held(TempFiles& files) : out(files), err(files) {}

    bool head = false;  // the earliest run not written out: nothing is held
    Spool out;
    Spool err;
    std::string lost;  // why some of the run's output was lost, if it was
};

class Output {
public:
    // `quiet`: no announcements; `progress`: a progress line over `total`
    // frames.
    Output(Console& console, Clock& clock, bool quiet, bool progress, std::int64_t total);

    bool shows_progress() const { return progress_ != nullptr; }

    // pallix's own words (`text`) or a command's bytes, unless output has
    // been given up.
    void write(Stream stream, const std::string& data, bool text);

    // pallix's own words for stdout that may wait, to go out in one write
    // with those that follow: appended to what later() gives, they are
    // written by flush(), and before anything else is written.
    std::string& later() { return later_; }
    void flush();

    // What a run's command wrote: out now for the head, held otherwise.
    void from_command(Held& held, Stream stream, const std::string& data);

    // A message about a run goes with the run's own stderr.
    void message(Held& held, const std::string& text);

    // The run of `frames` is the head now: the frames' announcements go
    // out (the first frame's with `first_written`, the name its command
    // writes), then what it has written so far.
    void become_head(Held& held, const std::vector<Frame>& frames,
                     const std::string& first_written);

    // Counted on the progress line.
    void frame_skipped();
    void set_jobs(unsigned jobs);  // the frames run at once, on the progress line
    void frames_ended(std::size_t frames, bool failed);

    // The progress line, redrawn when due.
    void show_progress();
    // What the progress line tells of the memory ("mem 2.1G free"), from now on.
    void show_memory(const std::string& memory);

    // The progress line's end, then `summary` (when not empty): once and
    // without waiting when output has been given up.
    void finish(const std::string& summary);

    // True once a stop came while a write was blocked: nothing more is
    // written.
    bool abandoned() const { return abandoned_; }

    // True when a write to stdout failed; the first such error.
    bool write_error() const { return write_error_; }
    const std::string& write_error_text() const { return write_error_text_; }

private:
    void write_now(Stream stream, const std::string& data, bool text);
    // A run's held-back bytes, the first `end` of `file`, written as
    // write() writes a command's; false with `unread` set when the file
    // could not be read back.
    bool write_file(Stream stream, TempFile& file, std::int64_t end, std::string& unread);
    void before_writing(Stream stream);
    void after_writing(Stream stream, Written written, const std::string& error);
    void write_progress(const std::string& text);
    void write_progress_now(const std::string& text);

    Console& console_;
    Clock& clock_;
    bool quiet_;
    std::unique_ptr<Progress> progress_;
    std::string later_;  // for stdout, not written yet
    bool erase_before_out_ = false;  // stdout is the progress line's terminal
    bool abandoned_ = false;
    bool write_error_ = false;
    std::string write_error_text_;
};

}  // namespace pallix

#endif
