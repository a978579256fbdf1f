// The job log's side file of the engine's attempts (see attempts.h): its
// lines written and read, and a batch's line appended.
#include "attempts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "rules.h"

namespace pallix {

namespace {

const char* const header_fields = "Start\tEngine\tVariable\tValue\tRestarts";
constexpr std::size_t field_count = 5;

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// A field kept to its field and its line.
std::string plain(const std::string& text) {
    std::string kept = text;
    std::replace_if(
        kept.begin(), kept.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');
    return kept;
}

bool read_digits(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

// "1797921202.612", as the start is written: read in integers, so that the
// locale does not decide the decimal point.
bool read_start(const std::string& text, double& start) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos || point + 1 == text.size()) return false;
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    const std::string part = text.substr(point + 1);
    if (!read_digits(text.substr(0, point), whole) || !read_digits(part, fraction)) {
        return false;
    }
    double scale = 1;
    for (std::size_t i = 0; i < part.size(); ++i) scale *= 10;
    start = static_cast<double>(whole) + static_cast<double>(fraction) / scale;
    return true;
}

enum class LineResult { record, ignored, malformed };

LineResult read_line(const std::string& line, AttemptRecord& record) {
    const std::vector<std::string> fields = split_fields(line);
    // Cut short by a write that did not finish: passed over.
    if (fields.size() < field_count) return LineResult::ignored;
    if (fields.size() > field_count) return LineResult::malformed;
    AttemptRecord r;
    EngineAttempt& attempt = r.attempt;
    std::string restarts = fields[4];
    attempt.counted = restarts.empty() || restarts.back() != '+';
    if (!attempt.counted) restarts.pop_back();
    if (!read_start(fields[0], r.start) || fields[1].empty() || fields[2].empty() ||
        !read_digits(restarts, attempt.restarts) || (!attempt.counted && attempt.restarts == 0)) {
        return LineResult::malformed;
    }
    attempt.found = true;
    attempt.engine = fields[1];
    attempt.variable = fields[2];
    attempt.value = fields[3];
    record = std::move(r);
    return LineResult::record;
}

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::string attempts_log_name(const std::string& joblog) { return joblog + ".attempts"; }

std::string attempts_header() { return std::string(header_fields) + "\n"; }

std::string format_attempt_record(const AttemptRecord& record) {
    char start[48];
    std::snprintf(start, sizeof start, "%.3f", record.start);
    const EngineAttempt& attempt = record.attempt;
    return std::string(start) + "\t" + plain(attempt.engine) + "\t" + plain(attempt.variable) +
           "\t" + plain(attempt.value) + "\t" + std::to_string(attempt.restarts) +
           (attempt.counted ? "" : "+") + "\n";
}

std::string read_attempts(const std::string& text, std::vector<AttemptRecord>& records,
                          std::vector<std::size_t>& skipped) {
    records.clear();
    skipped.clear();
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        drop_carriage_return(line);
        ++number;
        if (number == 1) {
            // A header cut short in its first line passes when it is the
            // header's beginning.
            const bool header = end == std::string::npos
                                    ? std::string(header_fields).compare(0, line.size(), line) == 0
                                    : line == header_fields;
            if (!header) {
                return "is not a job log's attempts file (its first line is not its header)";
            }
        } else if (end != std::string::npos && !line.empty()) {
            // An unterminated last line is a torn write, whatever it holds.
            AttemptRecord record;
            switch (read_line(line, record)) {
            case LineResult::record: records.push_back(std::move(record)); break;
            case LineResult::ignored: break;
            case LineResult::malformed: skipped.push_back(number); break;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

Restarts most_restarts(const std::vector<AttemptRecord>& records) {
    Restarts most;
    for (const AttemptRecord& record : records) {
        const EngineAttempt& attempt = record.attempt;
        // Of as many, the counted one tells more.
        if (attempt.restarts > most.count ||
            (attempt.restarts == most.count && attempt.counted && !most.counted)) {
            most.count = attempt.restarts;
            most.counted = attempt.counted;
        }
    }
    return most;
}

bool append_attempt(LogFiles& files, const std::string& path, const AttemptRecord& record,
                    std::vector<std::string>& warnings, std::string& why) {
    std::string error;
    bool made = false;
    const std::unique_ptr<AppendFile> file = files.open_append(path, made, error);
    if (!file) {
        why = "cannot write " + path + ": " + error;
        return false;
    }
    std::string text;
    bool exists = false;
    if (!files.read_file(path, text, exists, error)) {
        why = "cannot read " + path + ": " + error;
        return false;
    }
    std::vector<AttemptRecord> records;
    std::vector<std::size_t> skipped;
    const std::string refused = read_attempts(text, records, skipped);
    if (!refused.empty()) {
        why = path + " " + refused;
        return false;
    }
    const std::vector<std::string> skipped_warnings = skipped_line_warnings(path, skipped);
    warnings.insert(warnings.end(), skipped_warnings.begin(), skipped_warnings.end());
    // The header for a new file, or the rest of one cut short; a torn last
    // line is closed off.
    std::string line = text.find('\n') == std::string::npos ? attempts_header().substr(text.size())
                       : text.back() != '\n'                ? std::string("\n")
                                                            : std::string();
    line += format_attempt_record(record);
    if (!file->append(line, error)) {
        why = "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace pallix
