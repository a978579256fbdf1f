// pallix's stdout and stderr in frame order (see output.h).
#include "output.h"

namespace pallix {

namespace {

// The lines that announce a frame: its input's (none for a frame with no
// input name) and its output's.
std::string announcement(const std::string& in_name, const std::string& out_name) {
    std::string text;
    // The fixed text comes to 43 characters, so 48 beyond the two names lets the string be built
    // without growing again.
    text.reserve(in_name.size() + out_name.size() + 48);
    if (!in_name.empty()) {
        text += "\n  Input file  = ";
        text += in_name;
        text += "\n";
    }
    text += "\n File to be written = ";
    text += out_name;
    text += " \n";
    return text;
}

}  // namespace

Output::Output(Console& console, Clock& clock, bool quiet, bool progress, std::int64_t total)
    : console_(console), clock_(clock), quiet_(quiet) {
    // With no progress line progress_ stays null, which is what the other methods test before they
    // touch it.
    if (!progress) return;
    const int width = console.terminal_width();
    // Without a positive width, Progress is told false and given 80 columns.
    progress_ = std::make_unique<Progress>(total, width > 0, width > 0 ? width : 80);
    erase_before_out_ = width > 0 && console.shares_terminal();
}

void Output::write(Stream stream, const std::string& data, bool text) {
    // Text waiting in later_ was queued before this data, so it has to go out first to keep the
    // order.
    flush();
    write_now(stream, data, text);
}

void Output::flush() {
    if (later_.empty()) return;
    // This calls write_now() and not write(): later_ is cleared only afterwards, so write() would
    // come back here without end.
    write_now(Stream::out, later_, true);
    later_.clear();
}

void Output::write_now(Stream stream, const std::string& data, bool text) {
    // Empty data returns before the progress line is erased, so a write of nothing leaves the line
    // on the screen.
    if (abandoned_ || data.empty()) return;
    before_writing(stream);
    std::string error;
    after_writing(stream, console_.write(stream, data, text, error), error);
}

bool Output::write_file(Stream stream, TempFile& file, std::int64_t end, std::string& unread) {
    flush();
    if (!abandoned_) {
        before_writing(stream);
        std::string error;
        after_writing(stream, console_.write_file(stream, file, 0, end, error, unread), error);
        // Only a failed read of the file makes this false. A failed write to stdout is recorded by
        // after_writing() instead.
        if (!abandoned_) return unread.empty();
    }
    // Given up, now or before, it is still read back, so that a file that
    // cannot be is told all the same.
    unread.clear();
    return read_back(file, end, [](const std::string&) {}, unread);
}

void Output::before_writing(Stream stream) {
    // The progress line itself goes to stderr, so any write there erases it first, while stdout
    // does so only when it shares the terminal. The erasing text skips write_progress(), whose
    // flush() would re-enter with later_ not yet cleared.
    if (progress_ && (stream == Stream::err || erase_before_out_)) {
        write_progress_now(progress_->erase());
    }
}

void Output::after_writing(Stream stream, Written written, const std::string& error) {
    switch (written) {
    case Written::ok:
        return;
    case Written::stopped:
        abandoned_ = true;  // ending by the stop: nothing more is written
        return;
    case Written::failed:
        // Only the first stdout failure keeps its text, and one on stderr is not recorded. Neither
        // sets abandoned_, so later writes are still tried.
        if (stream == Stream::out && !write_error_) {
            write_error_ = true;
            write_error_text_ = error;
        }
        return;
    }
}

void Output::from_command(Held& held, Stream stream, const std::string& data) {
    if (held.head) {
        write(stream, data, false);
    } else {
        (stream == Stream::out ? held.out : held.err).add(data);
    }
}

void Output::message(Held& held, const std::string& text) {
    if (held.head) {
        write(Stream::err, text, true);
    } else {
        // Held with the run's stderr, the message keeps its place among the command's own error
        // output when the spool is drained.
        held.err.add(text);
    }
}

void Output::become_head(Held& held, const std::vector<Frame>& frames,
                         const std::string& first_written) {
    // From here on from_command() and message() write straight out for this run, so its spools
    // must be drained in this same call, before newer output can pass them.
    held.head = true;
    if (!quiet_) {
        for (const Frame& f : frames) {
            // Comparing addresses picks out the first frame, even if another has the same names.
            // For three frames, the first is announced with first_written and the other two with
            // their own out_name.
            write(Stream::out,
                  announcement(f.in_name, &f == &frames.front() ? first_written : f.out_name),
                  true);
        }
    }
    // All held stdout goes out before any held stderr: a run that wrote out, err, out while
    // waiting is shown as out, out, err.
    for (const Stream stream : {Stream::out, Stream::err}) {
        std::string why;
        const bool whole = (stream == Stream::out ? held.out : held.err)
                               .drain(
                                   [this, stream](TempFile& file, std::int64_t end,
                                                  std::string& unread) {
                                       return write_file(stream, file, end, unread);
                                   },
                                   [this, stream](const std::string& d) {
                                       write(stream, d, false);
                                   },
                                   why);
        // An earlier reason for lost output is kept, so if both spools fail, the one for stdout is
        // told.
        if (!whole && held.lost.empty()) {
            held.lost = "cannot read back its temporary file: " + why;
        }
    }
}

void Output::set_jobs(unsigned jobs) {
    if (progress_ != nullptr) progress_->set_jobs(jobs);
}

void Output::frame_skipped() {
    if (!progress_) return;
    progress_->frame_skipped(clock_.monotonic_seconds());
    show_progress();
}

void Output::frames_ended(std::size_t frames, bool failed) {
    if (!progress_) return;
    const double now = clock_.monotonic_seconds();
    // One clock reading serves the whole run, so its frames all count as ended at the same moment.
    // Nothing is redrawn here.
    for (std::size_t i = 0; i < frames; ++i) progress_->frame_ended(now, failed);
}

void Output::show_progress() {
    if (progress_) write_progress(progress_->tick(clock_.monotonic_seconds()));
}

void Output::show_memory(const std::string& memory) {
    if (progress_ && !memory.empty()) progress_->set_memory(memory);
}

void Output::finish(const std::string& summary) {
    // Needed for the case with no progress line and no summary, where nothing below would write
    // out what still waits in later_.
    flush();
    if (progress_) write_progress(progress_->finish(clock_.monotonic_seconds()));
    if (summary.empty()) return;
    // Output given up for a stop may be a full pipe nobody reads, or a
    // broken one: the summary is tried once, and never waits.
    if (abandoned_) {
        console_.write_last(Stream::err, summary);
    } else {
        write(Stream::err, summary, true);
    }
}

void Output::write_progress(const std::string& text) {
    // When no redraw is due, returning before flush() lets the text in later_ go on waiting to be
    // joined with more.
    if (text.empty()) return;
    flush();
    write_progress_now(text);
}

void Output::write_progress_now(const std::string& text) {
    if (text.empty() || abandoned_) return;
    std::string error;
    // The error text is dropped, as after_writing() records none for stderr either.
    console_.write(Stream::err, text, true, error);
}

}  // namespace pallix
