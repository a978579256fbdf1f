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

std::string read_joblog(const std::string& text, JobLogState& state) {
    state.succeeded.clear();
    state.command.clear();
    return read_joblog_records(
        text,
        [&state](const JobRecord& record) {
            state.succeeded[record.frame] = record.succeeded();
            state.command[record.frame] = command_key(record.command);
        },
        state.skipped);
}

std::string joblog_append_prefix(const std::string& existing) {
    if (existing.empty()) {
        return joblog_header();
    }
    return existing.back() == '\n' ? std::string() : std::string("\n");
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
            std::string text;
            bool exists = false;
            std::string unreadable;
            why = files.read_file(path, text, exists, unreadable)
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
    std::string text;
    bool exists = false;
    if (!files.read_file(path, text, exists, error)) {
        why = "cannot read " + path + ": " + error;
        return nullptr;
    }
    log->existed_ = exists && !made;
    const std::string refused = read_joblog(text, log->state_);
    if (!refused.empty()) {
        why = path + " " + refused;
        return nullptr;
    }
    // A dry run takes no lock: it lists what a batch would run now, and
    // says when one is running.
    if (!write && exists && files.in_use(path)) log->warnings_.push_back(running_warning(path));
    for (std::string& warning : skipped_line_warnings(path, log->state_.skipped)) {
        log->warnings_.push_back(std::move(warning));
    }
    if (!write) return log;
    // The header for a new log; a torn last line from a crash is closed off
    // before new records follow.
    const std::string start = joblog_append_prefix(text);
    if (!start.empty() && !log->file_->append(start, error)) {
        why = "cannot write " + path + ": " + error;
        return nullptr;
    }
    return log;
}

namespace {

// Each record of the frames of `run` (its step apart, in its order) in
// `records`, handed to `visit` until it returns false.
void each_record_of(const std::map<std::int32_t, bool>& records, const FrameItem& run,
                    const std::function<bool(std::int32_t)>& visit) {
    const std::int32_t last = run.last();
    const auto on_grid = [&run](std::int32_t frame) {
        return (static_cast<std::int64_t>(frame) - run.from) % run.step == 0;
    };
    if (last >= run.from) {
        for (auto it = records.lower_bound(run.from); it != records.end() && it->first <= last;
             ++it) {
            if (on_grid(it->first) && !visit(it->first)) return;
        }
        return;
    }
    // Down: from the highest record at or below run.from.
    for (auto it = records.upper_bound(run.from); it != records.begin();) {
        --it;
        if (it->first < last) break;
        if (on_grid(it->first) && !visit(it->first)) return;
    }
}

}  // namespace

std::int64_t JobLog::done_by_another(const FrameItem& run,
                                     const std::function<std::string(std::int32_t)>& line_of,
                                     std::int32_t& first) const {
    std::int64_t count = 0;
    each_record_of(state_.succeeded, run, [&](std::int32_t frame) {
        if (done_in_log(state_, frame, resume_, line_of(frame)) == Done::by_another_command) {
            if (count++ == 0) first = frame;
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
    each_record_of(state_.succeeded, run, [&](std::int32_t candidate) {
        found = done_in_log(state_, candidate, resume_, line_of(candidate)) == Done::yes;
        if (found) frame = candidate;
        return !found;
    });
    return found;
}

bool JobLog::append(const JobRecord& record, std::string& why) {
    if (!file_) return true;
    return append_record_line(*file_, torn_, format_record(record), name_, why);
}

}  // namespace pallix
