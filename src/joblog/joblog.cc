// The job log's lines written and read: the format field by field, the
// reader that takes a log a piece at a time (torn, foreign and CRLF lines
// among them), and the log a run holds. Longer than most units: writing
// and reading one format are kept side by side so that they cannot drift
// apart; the rules about what the records mean are in rules.cc.
#include "joblog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace pallix {

namespace {

const char* const header_fields = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand";

constexpr std::size_t field_count = 9;  // Command is the ninth and last, tabs and all

// Seconds with milliseconds, right-aligned in `width` columns, computed in
// integers so that neither the locale nor the C library's rounding decides
// the decimal point.
std::string seconds_text(double seconds, std::size_t width) {
    if (!std::isfinite(seconds)) {
        seconds = 0;
    }
    // Kept well inside the range of long long; no real time comes near.
    const double limit = 1e15;
    if (seconds > limit) {
        seconds = limit;
    } else if (seconds < -limit) {
        seconds = -limit;
    }
    const long long millis = std::llround(seconds * 1000.0);
    const bool negative = millis < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(millis) : static_cast<unsigned long long>(millis);
    std::string fraction = std::to_string(magnitude % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

// The fields of one line: the first eight split at tabs, the ninth the rest.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < field_count) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

enum class Kind { any, integer, number };

// The kind of each field: Host and Command are free text.
Kind field_kind(std::size_t index) {
    switch (index) {
    case 1:
    case 8:
        return Kind::any;
    case 2:
    case 3:
        return Kind::number;
    default:
        return Kind::integer;
    }
}

// Leading spaces (JobRuntime is padded), an optional minus, digits, and for
// a number an optional fraction. With `partial`, any start of such text
// passes too: it is where a torn line was cut.
bool field_valid(const std::string& text, Kind kind, bool partial) {
    if (kind == Kind::any) {
        return true;
    }
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        return partial;
    }
    if (text[i] == '-') {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (kind == Kind::number && i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
    }
    return i == text.size() && (digits > 0 || partial);
}

// A whole integer field read into `value`; false when it is not one or lies
// outside long long.
bool read_integer(const std::string& text, long long& value) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last;
}

// True when a line with fewer than nine fields is the start of a record.
bool is_torn_record(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool last = i + 1 == fields.size();
        if (!field_valid(fields[i], field_kind(i), last)) {
            return false;
        }
    }
    return true;
}

// A whole number field with an optional fraction read into `value`, in
// integers, so that the locale does not decide the decimal point.
bool read_number(const std::string& text, double& value) {
    const std::size_t point = text.find('.');
    long long whole = 0;
    if (!read_integer(text.substr(0, point), whole)) return false;
    double fraction = 0;
    if (point != std::string::npos) {
        double scale = 0.1;
        for (std::size_t i = point + 1; i < text.size(); ++i, scale /= 10) {
            fraction += (text[i] - '0') * scale;
        }
    }
    const bool negative = text.find('-') != std::string::npos;
    value = static_cast<double>(whole) + (negative ? -fraction : fraction);
    return true;
}

enum class LineResult { record, ignored, malformed };

LineResult read_record(const std::string& line, JobRecord& record) {
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() < field_count) {
        return is_torn_record(fields) ? LineResult::ignored : LineResult::malformed;
    }
    for (std::size_t i = 0; i < field_count; ++i) {
        if (!field_valid(fields[i], field_kind(i), false)) {
            return LineResult::malformed;
        }
    }
    long long seq = 0;
    unsigned long long received = 0;
    long long exitval = 0;
    long long signal = 0;
    const std::string& receive = fields[5];
    const std::size_t digits = receive.find_first_not_of(' ');
    if (digits == std::string::npos ||
        std::from_chars(receive.data() + digits, receive.data() + receive.size(), received).ptr !=
            receive.data() + receive.size()) {
        received = 0;  // a count of bytes only: a foreign or negative one is not a fault
    }
    if (!read_integer(fields[0], seq) ||
        !read_integer(fields[6], exitval) || !read_integer(fields[7], signal) ||
        !read_number(fields[2], record.start_epoch) || !read_number(fields[3], record.runtime)) {
        return LineResult::malformed;
    }
    if (seq < std::numeric_limits<std::int32_t>::min() || seq > std::numeric_limits<std::int32_t>::max() ||
        exitval < std::numeric_limits<long>::min() || exitval > std::numeric_limits<long>::max() ||
        signal < std::numeric_limits<int>::min() || signal > std::numeric_limits<int>::max()) {
        return LineResult::malformed;
    }
    record.frame = static_cast<std::int32_t>(seq);
    record.received = received;
    record.exitval = static_cast<long>(exitval);
    record.signal = static_cast<int>(signal);
    record.command = std::move(fields[8]);
    return LineResult::record;
}

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

}  // namespace

std::string joblog_header() {
    return std::string(header_fields) + "\n";
}

std::string format_record(const JobRecord& record) {
    // A newline would end the record early; a NUL keeps it on one line.
    std::string command = record.command;
    std::replace(command.begin(), command.end(), '\n', '\0');
    std::string line = std::to_string(record.frame);
    line += "\t:\t";
    line += seconds_text(record.start_epoch, 0);
    line += '\t';
    line += seconds_text(record.runtime, 10);
    line += "\t0\t";
    line += std::to_string(record.received);
    line += '\t';
    line += std::to_string(record.exitval);
    line += '\t';
    line += std::to_string(record.signal);
    line += '\t';
    line += command;
    line += '\n';
    return line;
}

JobLogReader::JobLogReader(std::function<void(const JobRecord&)> take) : take_(std::move(take)) {}

bool JobLogReader::feed(const char* data, std::size_t size) {
    const char* const end = data + size;
    while (!refused_ && data != end) {
        const char* const newline = std::find(data, end, '\n');
        line_.append(data, newline);
        if (lines_ == 0) {
            // The first line, as far as it has come: the header, maybe
            // with the "\r" of a "\r\n".
            const std::string header = std::string(header_fields) + "\r";
            refused_ = line_.size() > header.size() || header.compare(0, line_.size(), line_) != 0;
            if (refused_) break;
        }
        if (newline == end) break;
        take_line();
        line_.clear();
        data = newline + 1;
    }
    return !refused_;
}

void JobLogReader::take_line() {
    ++lines_;
    drop_carriage_return(line_);
    if (lines_ == 1) {
        refused_ = line_ != header_fields;
        return;
    }
    if (line_.empty()) return;
    const LineResult result = read_record(line_, record_);
    if (result == LineResult::malformed) {
        skipped_.push_back(lines_);
    } else if (result == LineResult::record) {
        take_(record_);
    }
}

std::string JobLogReader::finish() {
    // A text of one line and no "\n" is the header alone, or no log; after
    // that, an unterminated tail is a torn write, whatever it holds.
    if (lines_ == 0 && !refused_ && !line_.empty()) {
        drop_carriage_return(line_);
        refused_ = line_ != header_fields;
    }
    line_.clear();
    if (refused_) return "is not a job log (its first line is not the job log header)";
    return std::string();
}

std::string read_joblog_records(const std::string& text,
                                const std::function<void(const JobRecord&)>& take,
                                std::vector<std::size_t>& skipped) {
    JobLogReader reader(take);
    reader.feed(text.data(), text.size());
    std::string refused = reader.finish();
    skipped = reader.skipped();
    return refused;
}

void LoggedFrames::add(std::int32_t frame, bool succeeded, std::uint64_t key) {
    // Numbered afresh, after those sorted out, before the count runs out.
    constexpr std::uint32_t most_lines = (1U << 31) - 1;
    if (next_line_ == most_lines) settle();
    Entry entry;
    entry.frame = frame;
    entry.line = next_line_++;
    entry.succeeded = succeeded ? 1 : 0;
    entry.key = key;
    entries_.push_back(entry);
    // A log that runs frames again and again is kept to about its frames.
    constexpr std::size_t least_unsettled = std::size_t{1} << 16;
    if (entries_.size() - settled_ >= std::max(least_unsettled, settled_)) settle();
}

void LoggedFrames::settle() {
    const auto by_line = [](const Entry& a, const Entry& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.line < b.line;
    };
    const bool in_order =
        std::adjacent_find(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.frame >= b.frame;
        }) == entries_.end();
    if (!in_order) {
        // Those sorted out before are numbered 0, before every later line.
        // Sorted in place: a merge would take a buffer as large.
        std::sort(entries_.begin(), entries_.end(), by_line);
        auto out = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const auto next = it + 1;
            if (next != entries_.end() && next->frame == it->frame) continue;  // a later line of it
            *out++ = *it;
        }
        entries_.erase(out, entries_.end());
        entries_.shrink_to_fit();
    }
    for (Entry& entry : entries_) entry.line = 0;
    next_line_ = 1;
    settled_ = entries_.size();
}

const LoggedFrames::Entry* LoggedFrames::find(std::int32_t frame) const {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), frame,
        [](const Entry& entry, std::int32_t f) { return entry.frame < f; });
    return it == entries_.end() || it->frame != frame ? nullptr : &*it;
}

void LoggedFrames::each_of(const FrameItem& run,
                           const std::function<bool(const Entry&)>& visit) const {
    const std::int32_t last = run.last();
    const auto on_grid = [&run](std::int32_t frame) {
        return (static_cast<std::int64_t>(frame) - run.from) % run.step == 0;
    };
    const auto before = [](const Entry& entry, std::int32_t f) { return entry.frame < f; };
    if (last >= run.from) {
        for (auto it = std::lower_bound(entries_.begin(), entries_.end(), run.from, before);
             it != entries_.end() && it->frame <= last; ++it) {
            if (on_grid(it->frame) && !visit(*it)) return;
        }
        return;
    }
    // Down: from the highest record at or below run.from.
    const auto after = [](std::int32_t f, const Entry& entry) { return f < entry.frame; };
    for (auto it = std::upper_bound(entries_.begin(), entries_.end(), run.from, after);
         it != entries_.begin();) {
        --it;
        if (it->frame < last) break;
        if (on_grid(it->frame) && !visit(*it)) return;
    }
}

std::string read_joblog(const std::string& text, JobLogState& state) {
    state.succeeded.clear();
    state.command.clear();
    LoggedFrames frames;
    std::string refused = read_joblog_records(
        text,
        [&frames](const JobRecord& record) {
            frames.add(record.frame, record.succeeded(), command_key(record.command));
        },
        state.skipped);
    frames.settle();
    for (const LoggedFrames::Entry& entry : frames.entries()) {
        state.succeeded[entry.frame] = entry.succeeded != 0;
        state.command[entry.frame] = entry.key;
    }
    return refused;
}

std::string joblog_append_prefix(const std::string& existing) {
    return joblog_append_prefix(existing.empty(), !existing.empty() && existing.back() == '\n');
}

std::string joblog_append_prefix(bool empty, bool ends_line) {
    if (empty) return joblog_header();
    return ends_line ? std::string() : std::string("\n");
}

std::uint64_t command_key(const std::string& command) {
    // FNV-1a, 64 bits; a newline counts as the NUL byte the log writes for it.
    std::uint64_t key = 14695981039346656037ULL;
    for (const char c : command) {
        key ^= static_cast<unsigned char>(c == '\n' ? '\0' : c);
        key *= 1099511628211ULL;
    }
    return key;
}

Done done_in_log(const JobLogState& state, std::int32_t frame, Resume resume,
                 const std::string& command) {
    const auto found = state.succeeded.find(frame);
    if (found == state.succeeded.end()) return done_for(resume, false, false, false);
    const auto key = state.command.find(frame);
    const bool this_line = key != state.command.end() && key->second == command_key(command);
    return done_for(resume, true, found->second, this_line);
}

Done done_in_log(const LoggedFrames& frames, std::int32_t frame, Resume resume,
                 const std::string& command) {
    const LoggedFrames::Entry* found = frames.find(frame);
    if (found == nullptr) return done_for(resume, false, false, false);
    return done_for(resume, true, found->succeeded != 0, found->key == command_key(command));
}

JobRecord record_of(std::int32_t frame, double start_epoch, double runtime,
                    std::uint64_t received, const RunResult& result, const std::string& command) {
    JobRecord record;
    record.frame = frame;
    record.start_epoch = start_epoch;
    record.runtime = runtime;
    record.received = received;
    record.exitval = result.kind == RunResult::Kind::exited     ? static_cast<long>(result.code)
                     : result.kind == RunResult::Kind::signaled ? 0
                                                                : -1;  // never ran
    record.signal = result.kind == RunResult::Kind::signaled ? static_cast<int>(result.code) : 0;
    // Ended for running too long, a command that still reported success
    // did not finish as one that succeeded.
    if (!result.timed_out.empty() && record.exitval == 0 && record.signal == 0) record.exitval = -1;
    // A frame whose output was rejected failed, whatever its command said.
    if (!result.rejected.empty() && record.exitval == 0 && record.signal == 0) record.exitval = 1;
    record.command = command;
    return record;
}

std::string in_use_message(const std::string& path) {
    return path + " is in use: a batch is running on it";
}

std::string running_warning(const std::string& path) {
    return path + ": a batch is still running on it";
}

std::unique_ptr<JobLog> JobLog::open(LogFiles& files, const std::string& path, Resume resume,
                                     bool write, std::string& why) {
    std::unique_ptr<JobLog> log(new JobLog(path, resume));
    std::string error;
    bool made = false;
    if (write) {
        // Locked before it is read, so that what is read is what no other
        // batch is writing, and only this batch writes a new log's header.
        log->file_ = files.open_append(path, made, error);
        if (!log->file_) {
            // What cannot be read (a directory, a device) is named as such.
            std::unique_ptr<ReadableFile> file;
            FileId id;
            std::string unreadable;
            why = files.open_read(path, file, id, unreadable)
                      ? "cannot write " + path + ": " + error
                      : "cannot read " + path + ": " + unreadable;
            return nullptr;
        }
        switch (log->file_->lock(error)) {
        case LogLock::taken:
            break;
        case LogLock::in_use:
            why = in_use_message(path);
            return nullptr;
        case LogLock::failed:
            log->warnings_.push_back("cannot lock " + path + ": " + error +
                                     "; another batch could run on it at the same time");
            break;
        }
    }
    // Read a piece at a time, into the table of its frames: never whole.
    std::unique_ptr<ReadableFile> file;
    FileId id;
    if (!files.open_read(path, file, id, error)) {
        why = "cannot read " + path + ": " + error;
        return nullptr;
    }
    const bool exists = file != nullptr;
    log->existed_ = exists && !made;
    LoggedFrames& frames = log->frames_;
    JobLogReader reader([&frames](const JobRecord& record) {
        frames.add(record.frame, record.succeeded(), command_key(record.command));
    });
    bool empty = true;
    bool ends_line = false;
    if (exists) {
        constexpr std::size_t piece_size = std::size_t{1} << 16;
        std::vector<char> piece(piece_size);
        for (;;) {
            const long n = file->read(piece.data(), piece.size(), error);
            if (n < 0) {
                why = "cannot read " + path;
                why += ": " + error;
                return nullptr;
            }
            if (n == 0) break;
            empty = false;
            ends_line = piece[static_cast<std::size_t>(n) - 1] == '\n';
            if (!reader.feed(piece.data(), static_cast<std::size_t>(n))) break;
        }
        file.reset();
    }
    const std::string refused = reader.finish();
    if (!refused.empty()) {
        why = path + " " + refused;
        return nullptr;
    }
    frames.settle();
    // A dry run takes no lock: it lists what a batch would run now, and
    // says when one is running.
    if (!write && exists && files.in_use(path)) log->warnings_.push_back(running_warning(path));
    for (std::string& warning : skipped_line_warnings(path, reader.skipped())) {
        log->warnings_.push_back(std::move(warning));
    }
    if (!write) return log;
    // The header for a new log; a torn last line from a crash is closed off
    // before new records follow.
    const std::string start = joblog_append_prefix(empty, ends_line);
    if (!start.empty() && !log->file_->append(start, error)) {
        why = "cannot write " + path + ": " + error;
        return nullptr;
    }
    return log;
}

std::int64_t JobLog::done_by_another(const FrameItem& run,
                                     const std::function<std::string(std::int32_t)>& line_of,
                                     std::int32_t& first) const {
    std::int64_t count = 0;
    frames_.each_of(run, [&](const LoggedFrames::Entry& entry) {
        if (done_in_log(frames_, entry.frame, resume_, line_of(entry.frame)) ==
            Done::by_another_command) {
            if (count++ == 0) first = entry.frame;
        }
        return true;
    });
    return count;
}

bool JobLog::first_done(const FrameItem& run,
                        const std::function<std::string(std::int32_t)>& line_of,
                        std::int32_t& frame) const {
    if (resume_ == Resume::none) return false;
    bool found = false;
    frames_.each_of(run, [&](const LoggedFrames::Entry& entry) {
        found = done_in_log(frames_, entry.frame, resume_, line_of(entry.frame)) == Done::yes;
        if (found) frame = entry.frame;
        return !found;
    });
    return found;
}

bool JobLog::append(const JobRecord& record, std::string& why) {
    if (!file_) return true;
    return append_record_line(*file_, torn_, format_record(record), name_, why);
}

}  // namespace pallix
