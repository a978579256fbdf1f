#include "loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>

#include "joblog.h"
#include "progress.h"

namespace pallix {

namespace {

// The text a failed attempt is reported with; empty when it succeeded.
std::string failure_text(const RunResult& result) {
    switch (result.kind) {
    case RunResult::Kind::exited:
        if (result.code == 0) return {};
        if (result.code >= 0x10000000UL) {  // a Windows status such as 0xC0000005
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%08lX", result.code);
            return std::string("command exited with status ") + hex;
        }
        return "command exited with status " + std::to_string(result.code);
    case RunResult::Kind::signaled:
        return "command killed by signal " + std::to_string(result.code) + " (" +
               result.detail + ")";
    case RunResult::Kind::not_started:
        return "cannot run " + result.detail;
    }
    return {};
}

std::string announcement(const std::string& in_name, const std::string& out_name) {
    std::string text;
    text.reserve(in_name.size() + out_name.size() + 48);
    text += "\n  Input file  = ";
    text += in_name;
    text += "\n\n File to be written = ";
    text += out_name;
    text += " \n";
    return text;
}

std::string count_line(std::int64_t some, std::int64_t all, const char* what) {
    return "pallix: " + std::to_string(some) + " of " + std::to_string(all) + " frames " + what +
           "\n";
}

// Collected output not yet written out: in memory up to a bound, then in a
// temporary file, so that memory stays flat whatever a command prints.
class Spool {
public:
    static constexpr std::size_t memory_limit = 16384;

    bool empty() const { return memory_.empty() && file_size_ == 0; }

    void add(Platform& platform, const std::string& data) {
        if (file_ < 0 && memory_.size() + data.size() <= memory_limit) {
            memory_ += data;
            return;
        }
        int error = 0;
        if (file_ < 0 && !spill_failed_) {
            file_ = platform.open_spool(error);
            spill_failed_ = file_ < 0;
        }
        if (file_ < 0) {  // no temporary file to be had: hold it in memory
            memory_ += data;
            return;
        }
        if (!memory_.empty()) {
            if (platform.spool_write(file_, memory_.data(), memory_.size(), error)) {
                file_size_ += static_cast<std::int64_t>(memory_.size());
            }
            std::string().swap(memory_);
        }
        if (platform.spool_write(file_, data.data(), data.size(), error)) {
            file_size_ += static_cast<std::int64_t>(data.size());
        }
    }

    // Hands everything to `out` in order and empties the spool.
    template <typename Out>
    void drain(Platform& platform, Out out) {
        if (file_ >= 0) {
            std::string chunk(65536, '\0');
            for (std::int64_t at = 0; at < file_size_;) {
                const long n = platform.spool_read(file_, at, &chunk[0], chunk.size());
                if (n <= 0) break;
                out(chunk.substr(0, static_cast<std::size_t>(n)));
                at += n;
            }
            platform.close_spool(file_);
            file_ = -1;
            file_size_ = 0;
        }
        if (!memory_.empty()) out(memory_);
        std::string().swap(memory_);
    }

    void discard(Platform& platform) {
        if (file_ >= 0) platform.close_spool(file_);
        file_ = -1;
        file_size_ = 0;
        std::string().swap(memory_);
    }

private:
    std::string memory_;
    int file_ = -1;
    std::int64_t file_size_ = 0;
    bool spill_failed_ = false;
};

// One frame that has started and is not yet written out.
struct Slot {
    std::int32_t frame = 0;
    std::string in_name;
    std::string out_name;
    int id = -1;  // the platform's id while its command runs
    bool ended = false;
    bool head = false;  // earliest unwritten frame: its output goes straight out
    RunResult result;
    unsigned attempts = 0;
    double start_epoch = 0;
    double start_time = 0;
    std::uint64_t received = 0;
    Spool out;
    Spool err;
};

class Loop {
public:
    Loop(const Batch& batch, Platform& platform, const LoopSetup& setup)
        : batch_(batch),
          platform_(platform),
          setup_(setup),
          collect_(batch.jobs > 1),
          next_(batch.f_frame),
          total_(frame_count(batch)) {
        if (batch.progress) {
            const int width = platform.terminal_width();
            progress_ = std::make_unique<Progress>(total_, width > 0, width > 0 ? width : 80);
            erase_before_out_ = width > 0 && platform.shares_terminal();
        }
    }

    int run() {
        show_progress();  // the clock starts now
        for (;;) {
            note_stop(platform_.stop_requested());
            start_frames();
            write_out();
            if (slots_.empty()) break;
            Event event = platform_.wait(progress_ ? 200 : -1);
            handle(event);
            write_out();
            show_progress();
        }
        // A stop that came after the last frame ended still ends pallix by it.
        note_stop(platform_.stop_requested());
        finish();
        if (stop_ != 0) platform_.end(stop_);
        return failed_ > 0 || write_error_ != 0 || log_error_ ? 1 : 0;
    }

private:
    enum class Action { run, show, skip_exists, skip_log };

    void note_stop(int stop) {
        if (stop_ == 0 && stop != 0) stop_ = stop;
    }

    bool may_start() const { return more_ && stop_ == 0 && !halted_; }

    Action decide(std::int32_t frame, const std::string& out_name) const {
        if (setup_.done != nullptr) {
            const auto found = setup_.done->succeeded.find(frame);
            if (found != setup_.done->succeeded.end() &&
                (batch_.resume == Resume::all || found->second)) {
                return Action::skip_log;
            }
        }
        if (batch_.skip_existing && platform_.is_finished_output(out_name)) {
            return Action::skip_exists;
        }
        return batch_.dry_run ? Action::show : Action::run;
    }

    void start_frames() {
        for (;;) {
            // Also between frames that are only skipped or shown, which may
            // be many: a stop is heeded and the progress goes on.
            note_stop(platform_.stop_requested());
            if (!may_start() || running_ >= batch_.jobs) break;
            write_out();  // a frame that could not start is written out before the next
            const std::int32_t frame = next_;
            more_ = next_frame(batch_, next_);
            std::string out_name = output_name(batch_, frame);
            const Action action = decide(frame, out_name);
            if (action == Action::skip_exists || action == Action::skip_log) {
                ++(action == Action::skip_exists ? skipped_exists_ : skipped_log_);
                if (progress_) {
                    progress_->frame_skipped(platform_.monotonic_seconds());
                    show_progress();
                }
                continue;
            }
            std::string in_name = input_name(batch_, frame);
            if (action == Action::show) {
                write(Stream::out, platform_.shown_line(batch_.command, in_name, out_name) + "\n",
                      true);
                continue;
            }
            slots_.emplace_back();
            Slot& slot = slots_.back();
            slot.frame = frame;
            slot.in_name = std::move(in_name);
            slot.out_name = std::move(out_name);
            if (slots_.size() == 1) become_head(slot);
            // Announcements blocked by a full pipe give way to a stop.
            note_stop(platform_.stop_requested());
            if (stop_ != 0) {
                slots_.pop_back();
                break;
            }
            slot.start_epoch = platform_.epoch_seconds();
            slot.start_time = platform_.monotonic_seconds();
            launch(slot);
        }
    }

    void launch(Slot& slot) {
        ++slot.attempts;
        RunResult failure;
        slot.id = platform_.start(batch_.command, slot.in_name, slot.out_name, collect_, failure);
        if (slot.id < 0) {
            attempt_ended(slot, failure);
        } else {
            ++running_;
        }
    }

    Slot* find(int id) {
        const auto found = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& slot) {
            return !slot.ended && slot.id == id;
        });
        return found == slots_.end() ? nullptr : &*found;
    }

    void handle(Event& event) {
        if (event.kind == Event::Kind::none) return;
        Slot* slot = find(event.id);
        if (slot == nullptr) return;
        if (event.kind == Event::Kind::output) {
            slot->received += event.data.size();
            if (slot->head) {
                write(event.stream, event.data, false);
            } else {
                (event.stream == Stream::out ? slot->out : slot->err).add(platform_, event.data);
            }
            return;
        }
        --running_;
        slot->id = -1;
        attempt_ended(*slot, event.result);
    }

    // A message about a frame goes with that frame's own stderr.
    void frame_message(Slot& slot, const std::string& text) {
        if (slot.head) {
            write(Stream::err, text, true);
        } else {
            slot.err.add(platform_, text);
        }
    }

    bool retriable(const Slot& slot, const RunResult& result) const {
        return !result.succeeded() && result.stop == 0 && slot.attempts <= batch_.retries &&
               stop_ == 0;
    }

    void attempt_ended(Slot& slot, const RunResult& result) {
        note_stop(result.stop);
        note_stop(platform_.stop_requested());
        if (retriable(slot, result)) {
            frame_message(slot, "pallix: frame " + std::to_string(slot.frame) + ": " +
                                    failure_text(result) + "; retrying (" +
                                    std::to_string(slot.attempts) + " of " +
                                    std::to_string(batch_.retries) + ")\n");
            launch(slot);
            return;
        }
        slot.ended = true;
        slot.result = result;
        if (!result.succeeded()) {
            ++failed_;
            if (batch_.fail_fast) halted_ = true;
        }
        if (setup_.log) log_frame(slot);
        if (progress_) {
            progress_->frame_ended(platform_.monotonic_seconds(), !result.succeeded());
        }
    }

    void log_frame(const Slot& slot) {
        JobRecord record;
        record.frame = slot.frame;
        record.start_epoch = slot.start_epoch;
        record.runtime = platform_.monotonic_seconds() - slot.start_time;
        record.received = slot.received;
        const RunResult& r = slot.result;
        record.exitval = r.kind == RunResult::Kind::exited        ? static_cast<long>(r.code)
                         : r.kind == RunResult::Kind::not_started ? -1
                                                                  : 0;
        record.signal = r.kind == RunResult::Kind::signaled ? static_cast<int>(r.code) : 0;
        record.command = platform_.shown_line(batch_.command, slot.in_name, slot.out_name);
        int error = 0;
        if (!setup_.log(format_record(record), error) && !log_error_) {
            log_error_ = true;
            write(Stream::err,
                  "pallix: cannot write " + setup_.log_name + ": " + platform_.error_text(error) +
                      "\n",
                  true);
        }
    }

    // The earliest unwritten frame: its announcements and what it has
    // written so far go out now, the rest as it comes.
    void become_head(Slot& slot) {
        slot.head = true;
        write(Stream::out, announcement(slot.in_name, slot.out_name), true);
        slot.out.drain(platform_, [this](const std::string& d) { write(Stream::out, d, false); });
        slot.err.drain(platform_, [this](const std::string& d) { write(Stream::err, d, false); });
    }

    void write_out() {
        while (!slots_.empty() && slots_.front().ended) {
            Slot& slot = slots_.front();
            const std::string failure = failure_text(slot.result);
            if (!failure.empty()) {
                write(Stream::err,
                      "pallix: frame " + std::to_string(slot.frame) + ": " + failure + "\n", true);
            }
            slot.out.discard(platform_);
            slot.err.discard(platform_);
            slots_.pop_front();
            if (!slots_.empty()) become_head(slots_.front());
        }
    }

    void show_progress() {
        if (progress_) write_progress(progress_->tick(platform_.monotonic_seconds()));
    }

    void write_progress(const std::string& text) {
        if (text.empty() || abandoned_) return;
        int error = 0;
        platform_.write(Stream::err, text, true, error);
    }

    void write(Stream stream, const std::string& data, bool text) {
        if (abandoned_ || data.empty()) return;
        if (progress_ && (stream == Stream::err || erase_before_out_)) {
            write_progress(progress_->erase());
        }
        int error = 0;
        if (platform_.write(stream, data, text, error)) return;
        note_stop(platform_.stop_requested());
        if (stop_ != 0) {
            abandoned_ = true;  // ending by the signal: nothing more is written
        } else if (stream == Stream::out && write_error_ == 0) {
            write_error_ = error != 0 ? error : EIO;
        }
    }

    void finish() {
        if (progress_) write_progress(progress_->finish(platform_.monotonic_seconds()));
        if (stop_ != 0) return;  // stopped: the process ends by the stop, without a summary
        if (skipped_exists_ > 0) {
            write(Stream::err, count_line(skipped_exists_, total_, "skipped (output exists)"),
                  true);
        }
        if (skipped_log_ > 0) {
            write(Stream::err,
                  count_line(skipped_log_, total_, ("skipped (done in " + setup_.log_name + ")").c_str()),
                  true);
        }
        if (failed_ > 0) write(Stream::err, count_line(failed_, total_, "failed"), true);
        if (write_error_ != 0) {
            write(Stream::err, "pallix: write error: " + platform_.error_text(write_error_) + "\n",
                  true);
        }
    }

    const Batch& batch_;
    Platform& platform_;
    const LoopSetup& setup_;
    const bool collect_;
    std::int32_t next_;
    bool more_ = true;
    const std::int64_t total_;
    std::deque<Slot> slots_;  // in frame order
    unsigned running_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t skipped_exists_ = 0;
    std::int64_t skipped_log_ = 0;
    int stop_ = 0;
    bool halted_ = false;     // --fail-fast after a failure
    bool abandoned_ = false;  // output given up for a stop
    int write_error_ = 0;
    bool log_error_ = false;
    std::unique_ptr<Progress> progress_;
    bool erase_before_out_ = false;  // stdout is the progress line's terminal
};

}  // namespace

int run_batch(const Batch& batch, Platform& platform, const LoopSetup& setup) {
    Loop loop(batch, platform, setup);
    return loop.run();
}

}  // namespace pallix
