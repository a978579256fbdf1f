// The job log's side file of outputs (see outputs.h): its lines written and
// read side by side, the outputs hashed and compared with what was
// recorded, and the file a batch writes.
#include "outputs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "rules.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace pallix {

namespace {

const char* const header_fields = "Seq\tState\tSize\tModified\tXXH3-128\tCheck\tOutput\tStderr";
constexpr std::size_t field_count = 8;

// A free-text field kept to its field and its line.
void append_escaped(std::string& line, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

bool unescape(const std::string& field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        if (++i == field.size()) return false;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        default: return false;
        }
    }
    return true;
}

template <typename T>
bool read_whole(const std::string& text, T& value, int base = 10) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && at == end;
}

// "1797921202.123456789", as the modification time is written.
bool read_time(const std::string& text, std::int64_t& nanoseconds) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos || text.size() - point != 10) return false;
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    const std::string whole = text.substr(0, point);
    const std::string part = text.substr(point + 1);
    if (part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!read_whole(whole, seconds) || !read_whole(part, fraction)) return false;
    const bool negative = !whole.empty() && whole[0] == '-';
    nanoseconds = seconds * 1000000000 + (negative ? -fraction : fraction);
    return true;
}

std::string time_text(std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / 1000000000;
    std::int64_t fraction = nanoseconds % 1000000000;
    std::string sign;
    if (fraction < 0) {
        // Before 1970: the sign on the whole, the fraction written positive.
        sign = seconds == 0 ? "-" : "";
        fraction = -fraction;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%09lld", sign.c_str(),
                  static_cast<long long>(seconds), static_cast<long long>(fraction));
    return text;
}

bool read_hash(const std::string& text, ContentHash& hash) {
    if (text.size() != 32 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    return read_whole(text.substr(0, 16), hash.high, 16) &&
           read_whole(text.substr(16), hash.low, 16);
}

enum class LineResult { record, ignored, malformed };

LineResult read_line(const std::string& line, OutputRecord& record) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // Cut short by a write that did not finish: passed over.
    if (fields.size() < field_count) return LineResult::ignored;
    if (fields.size() > field_count) return LineResult::malformed;
    OutputRecord r;
    if (!read_whole(fields[0], r.frame)) return LineResult::malformed;
    if (fields[1] != "done" && fields[1] != "failed") return LineResult::malformed;
    r.done = fields[1] == "done";
    r.fingerprinted = fields[2] != "-";
    if (r.fingerprinted) {
        if (!read_whole(fields[2], r.size) || !read_time(fields[3], r.modified) ||
            !read_hash(fields[4], r.hash)) {
            return LineResult::malformed;
        }
    } else if (fields[3] != "-" || fields[4] != "-") {
        return LineResult::malformed;
    }
    if (!unescape(fields[5], r.check) || !unescape(fields[6], r.name) ||
        !unescape(fields[7], r.note)) {
        return LineResult::malformed;
    }
    record = std::move(r);
    return LineResult::record;
}

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::string outputs_log_name(const std::string& joblog) { return joblog + ".outputs"; }

std::string content_hash_text(const ContentHash& hash) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high),
                  static_cast<unsigned long long>(hash.low));
    return text;
}

std::string outputs_header() { return std::string(header_fields) + "\n"; }

std::string format_output_record(const OutputRecord& record) {
    std::string line = std::to_string(record.frame);
    line += record.done ? "\tdone\t" : "\tfailed\t";
    if (record.fingerprinted) {
        line += std::to_string(record.size);
        line += '\t';
        line += time_text(record.modified);
        line += '\t';
        line += content_hash_text(record.hash);
    } else {
        line += "-\t-\t-";
    }
    line += '\t';
    append_escaped(line, record.check.empty() ? std::string("-") : record.check);
    line += '\t';
    append_escaped(line, record.name);
    line += '\t';
    append_escaped(line, record.note);
    line += '\n';
    return line;
}

OutputsReader::OutputsReader(std::function<void(const OutputRecord&)> take)
    : take_(std::move(take)) {}

void OutputsReader::take_line() {
    ++lines_;
    drop_carriage_return(line_);
    if (lines_ == 1) {
        refused_ = line_ != header_fields;
    } else if (!line_.empty()) {
        switch (read_line(line_, record_)) {
        case LineResult::record: take_(record_); break;
        case LineResult::ignored: break;
        case LineResult::malformed: skipped_.push_back(lines_); break;
        }
    }
    line_.clear();
}

bool OutputsReader::feed(const char* data, std::size_t size) {
    if (size == 0) return !refused_;
    bytes_ += size;
    last_ = data[size - 1];
    // A line at a time, as the job log's reader takes its lines.
    const char* const end = data + size;
    while (!refused_ && data != end) {
        const char* const newline = std::find(data, end, '\n');
        line_.append(data, newline);
        if (newline == end) break;
        take_line();
        data = newline + 1;
    }
    return !refused_;
}

std::string OutputsReader::finish() {
    // An unterminated last line is a torn write; only a header cut short
    // in its first line is looked at, and passes when it is the header's
    // beginning.
    if (lines_ == 0 && !refused_ && !line_.empty()) {
        drop_carriage_return(line_);
        refused_ = std::string(header_fields).compare(0, line_.size(), line_) != 0;
    }
    line_.clear();
    return refused_ ? "is not a job log's outputs file (its first line is not its header)"
                    : std::string();
}

bool read_outputs_log(LogFiles& files, const std::string& path,
                      const std::function<void(const OutputRecord&)>& take, OutputsRead& read,
                      std::string& why) {
    std::unique_ptr<ReadableFile> file;
    FileId id;
    std::string error;
    if (!files.open_read(path, file, id, error)) {
        why = "cannot read " + path;
        why += ": " + error;
        return false;
    }
    read = OutputsRead();
    read.exists = file != nullptr;
    if (!read.exists) return true;
    OutputsReader reader(take);
    std::string piece(1 << 16, '\0');
    for (;;) {
        const long n = file->read(&piece[0], piece.size(), error);
        if (n < 0) {
            why = "cannot read " + path;
            why += ": " + error;
            return false;
        }
        if (n == 0 || !reader.feed(piece.data(), static_cast<std::size_t>(n))) break;
    }
    const std::string refused = reader.finish();
    if (!refused.empty()) {
        why = path + " " + refused;
        return false;
    }
    read.skipped = reader.skipped();
    read.empty = reader.empty();
    read.ends_line = reader.ends_line();
    return true;
}

bool hash_file(LogFiles& files, const std::string& name, ContentHash& hash, std::string& why) {
    std::unique_ptr<ReadableFile> file;
    FileId id;
    if (!files.open_read(name, file, id, why)) return false;
    if (!file) {
        why = "no such file";
        return false;
    }
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    std::string piece(1 << 20, '\0');
    for (;;) {
        const long n = file->read(&piece[0], piece.size(), why);
        if (n < 0) return false;
        if (n == 0) break;
        XXH3_128bits_update(&state, piece.data(), static_cast<std::size_t>(n));
    }
    const XXH128_hash_t digest = XXH3_128bits_digest(&state);
    hash.high = digest.high64;
    hash.low = digest.low64;
    return true;
}

OutputChange compare_output(const OutputRecord& recorded, OutputFiles& outputs, LogFiles& files,
                            bool hash_again) {
    if (!recorded.fingerprinted) return OutputChange::unknown;
    const OutputState now = outputs.output_state(recorded.name);
    if (!now.regular) return OutputChange::missing;
    if (now.size < recorded.size) return OutputChange::truncated;
    if (now.size != recorded.size || now.modified != recorded.modified) {
        return OutputChange::changed;
    }
    if (!hash_again) return OutputChange::same;
    ContentHash hash;
    std::string why;
    if (!hash_file(files, recorded.name, hash, why)) return OutputChange::missing;
    return hash == recorded.hash ? OutputChange::same : OutputChange::changed;
}

std::unique_ptr<OutputsLog> OutputsLog::open(LogFiles& files, const std::string& path, bool write,
                                             bool keep, std::string& why) {
    std::unique_ptr<OutputsLog> log(new OutputsLog(path));
    std::string error;
    if (write) {
        bool made = false;
        log->file_ = files.open_append(path, made, error);
        if (!log->file_) {
            why = "cannot write " + path + ": " + error;
            return nullptr;
        }
    }
    OutputsRead read;
    OutputsLog* kept = log.get();
    if (!read_outputs_log(
            files, path,
            [kept, keep](const OutputRecord& record) {
                if (keep) kept->last_[record.frame] = record;
            },
            read,
            why)) {
        return nullptr;
    }
    for (std::string& warning : skipped_line_warnings(path, read.skipped)) {
        log->warnings_.push_back(std::move(warning));
    }
    if (!write) return log;
    // The header for a new file; a torn last line is closed off.
    const std::string start = read.empty        ? outputs_header()
                              : read.ends_line ? std::string()
                                               : std::string("\n");
    if (!start.empty() && !log->file_->append(start, error)) {
        why = "cannot write " + path + ": " + error;
        return nullptr;
    }
    return log;
}

const OutputRecord* OutputsLog::last(std::int32_t frame) const {
    const auto found = last_.find(frame);
    return found == last_.end() ? nullptr : &found->second;
}

bool OutputsLog::append(const OutputRecord& record, std::string& why) {
    if (!file_) return true;
    return append_record_line(*file_, torn_, format_output_record(record), name_, why);
}

}  // namespace pallix
