// The sinks of a batch's runs (see sink.h).
#include "sink.h"

#include <utility>

namespace pallix {

namespace {

// In frame order on pallix's own stdout and stderr.
class Console final : public Sink {
public:
    explicit Console(Output& output) : output_(output) {}

    // The console needs no preparing, so an attempt can go ahead at once and the failure is left
    // untouched.
    bool attempt(unsigned, RunResult&) override { return true; }

    void write(Held& held, Stream stream, const std::string& data) override {
        output_.from_command(held, stream, data);
    }

private:
    Output& output_;
};

class ConsoleSinks final : public Sinks {
public:
    explicit ConsoleSinks(Output& output) : output_(output) {}

    // The sink refers to the Output itself and not to this object; the frame number makes no
    // difference here.
    std::unique_ptr<Sink> sink(std::int32_t) override { return std::make_unique<Console>(output_); }

    std::string where(std::int32_t) const override { return {}; }

private:
    Output& output_;
};

// The run's pair of files, `base` (DIR/FRAME) with .out and .err.
class Logs final : public Sink {
public:
    Logs(Files& files, std::string base) : files_(files), base_(std::move(base)) {}

    // Makes a fresh pair of files for each attempt. With base logs/7, attempt 3 first renames
    // logs/7.out and logs/7.err to logs/7.2.out and logs/7.2.err, then makes the pair anew. On
    // false, failure.detail says which step failed.
    bool attempt(unsigned attempt, RunResult& failure) override {
        // Lets go of the last attempt's files before they are renamed or replaced.
        out_.reset();
        err_.reset();
        failure.kind = RunResult::Kind::unprepared;
        std::string& error = failure.detail;
        std::string why;
        if (attempt <= 1) {
            clear_earlier();
        } else if (made_) {
            // The attempt before keeps its pair under its number.
            const std::string kept = base_ + "." + std::to_string(attempt - 1);
            for (const char* end : {".out", ".err"}) {
                if (files_.rename(base_ + end, kept + end, why)) continue;
                error = "cannot rename " + base_ + end;
                error += " to " + kept + end;
                error += ": " + why;
                made_ = false;
                return false;
            }
        }
        // Stays false until both files are made, so that a later attempt does not try to rename a
        // pair that is incomplete.
        made_ = false;
        const struct {
            const char* end;
            std::unique_ptr<WrittenFile>* file;
        } pair[] = {{".out", &out_}, {".err", &err_}};
        for (const auto& p : pair) {
            *p.file = files_.make_new(base_ + p.end, why, failure.for_now);
            if (*p.file) continue;
            error = "cannot make " + base_ + p.end + ": " + why;
            return false;
        }
        made_ = true;
        return true;
    }

    // A stream whose file is gone drops its data without a word, and the other stream goes on.
    // Only the first failure is kept in held.lost, so a second one does not replace its message.
    void write(Held& held, Stream stream, const std::string& data) override {
        std::unique_ptr<WrittenFile>& file = stream == Stream::out ? out_ : err_;
        if (!file || data.empty()) return;
        std::string why;
        if (file->write(data, why)) return;
        // Nothing more goes to a file that has failed once.
        file.reset();
        if (held.lost.empty()) {
            held.lost = "cannot write " + base_ + (stream == Stream::out ? ".out" : ".err") +
                        ": " + why;
        }
    }

private:
    // The pairs an earlier batch's attempts of this run left, which are
    // not this batch's: from 1 on, while there is one.
    void clear_earlier() {
        // Ends at the first number for which neither file exists; one file of the pair is enough
        // to go on. A file that cannot be removed ends the clearing quietly, and the attempt still
        // goes ahead.
        for (unsigned k = 1;; ++k) {
            const std::string earlier = base_ + "." + std::to_string(k);
            bool any = false;
            for (const char* end : {".out", ".err"}) {
                if (!files_.exists(earlier + end)) continue;
                std::string why;
                if (!files_.remove(earlier + end, why)) return;
                any = true;
            }
            if (!any) return;
        }
    }

    Files& files_;
    std::string base_;
    std::unique_ptr<WrittenFile> out_;
    std::unique_ptr<WrittenFile> err_;
    bool made_ = false;  // the pair of the attempt before was made
};

class LogSinks final : public Sinks {
public:
    LogSinks(const Batch& batch, Files& files) : batch_(batch), files_(files) {}

    // Each sink gets its own copy of the base path, named after the run's first frame, so a run of
    // several frames has one pair.
    std::unique_ptr<Sink> sink(std::int32_t first) override {
        return std::make_unique<Logs>(files_, base(first));
    }

    // Names the pair of the latest attempt; those kept under a number are not mentioned.
    std::string where(std::int32_t first) const override {
        const std::string name = base(first);
        return name + ".out and " + name + ".err";
    }

private:
    std::string base(std::int32_t first) const {
        return path_in(batch_.results, frame_number_text(batch_, first), path_separators());
    }

    const Batch& batch_;
    Files& files_;
};

}  // namespace

// The batch's results directory decides: when it is empty, output goes to the console, otherwise
// to files. The sinks keep references to what they are given here, which must outlive them.
std::unique_ptr<Sinks> make_sinks(const Batch& batch, Output& output, Files& files) {
    if (batch.results.empty()) return std::make_unique<ConsoleSinks>(output);
    return std::make_unique<LogSinks>(batch, files);
}

// Adds a separator only where one is needed: with "/", both "logs" and "logs/" joined to "7" give
// "logs/7". An empty directory gives the file name alone. `separators` must not be empty, since
// its first character is the one added.
std::string path_in(const std::string& directory, const std::string& file,
                    const std::string& separators) {
    if (directory.empty()) return file;
    if (separators.find(directory.back()) != std::string::npos) return directory + file;
    return directory + separators.front() + file;
}

}  // namespace pallix
