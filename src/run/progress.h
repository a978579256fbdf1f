// The progress line on stderr: how far a batch is, how fast it goes, and
// when it should end. Pure: the caller passes the clock in and writes the text.
#ifndef PALLIX_PROGRESS_H
#define PALLIX_PROGRESS_H

#include <cstdint>
#include <deque>
#include <string>

namespace pallix {

struct ProgressCounts {
    std::int64_t done = 0;     // frames ended or skipped
    std::int64_t total = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    unsigned jobs = 0;  // the frames run at once, when steered; 0: not shown
    std::string memory{};  // "mem 2.1G free" with --memfree, else empty
};

// The line, without any line end or escape code:
// "frame 1234/100000  1.2%  failed 3  skipped 40  35.2/s  ETA 0:47:12",
// then the memory, when told ("mem 2.1G free"), kept as long as the ETA.
// `rate` is frames per second and `eta_seconds` the time left, each < 0
// when not known yet ("--/s", "ETA --:--:--"). "skipped" shows only when
// some are. The percentage is rounded down, so 100.0% means all done.
// The line is at most width - 1 columns, so the cursor never wraps: fields
// that do not fit are left out, the least important first (in order of
// importance: the frame count, a non-zero failure count, the ETA, the
// percentage, the rate, "failed 0", the skip count, "-j N"), and a frame count too
// long even alone loses its "frame " and is then cut.
std::string progress_line(const ProgressCounts& counts, double rate, double eta_seconds, int width);

// The progress of one batch. On a terminal the line is redrawn in place
// ("\r" line "\x1b[K"), at most ten times a second; otherwise a plain line
// goes out every ten seconds, for logs.
class Progress {
public:
    Progress(std::int64_t total, bool terminal, int width);

    void frame_ended(double now, bool failed);  // a frame that ran has ended
    void frame_skipped(double now);             // a frame not run: moves the count, not the rate
    void set_jobs(unsigned jobs) { counts_.jobs = jobs; }  // shown as "-j N"; 0: not
    void set_width(int width);                  // the terminal was resized
    void set_memory(const std::string& memory) { counts_.memory = memory; }

    // What to write on stderr now, or "" (throttled). On a terminal: drawn
    // at once when nothing is shown, else when the line changed and 0.1 s
    // have passed since the last draw, and in any case once a second. Not
    // on a terminal: a plain line every ten seconds from the start.
    std::string tick(double now);

    // What erases a drawn line before other stderr text, "" when none is
    // shown (never anything when not on a terminal); the next tick redraws.
    std::string erase();

    // At the end: on a terminal, erases the line; otherwise a last plain
    // line, the batch's summary. Later ticks return "".
    std::string finish(double now);

    // Frames per second over the recent past, < 0 while not known; frames
    // skipped do not count. Public for the tests and the curious.
    double rate(double now);
    ProgressCounts counts() const { return counts_; }

private:
    std::string line(double now);
    void note(double now);

    ProgressCounts counts_;
    bool terminal_;
    int width_;
    bool started_ = false;  // origin_ is set
    double origin_ = 0;     // the earliest time seen
    std::deque<double> ends_;  // end times of recent frames that ran
    bool drawn_ = false;       // a line is shown on the terminal
    bool finished_ = false;
    bool any_draw_ = false;  // last_draw_ is set
    double last_draw_ = 0;
    std::string last_line_;
};

}  // namespace pallix

#endif
