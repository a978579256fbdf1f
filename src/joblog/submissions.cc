// A part's side file of its submission (see submissions.h): its lines
// written and read, and a batch's line appended.
#include "submissions.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "rules.h"

namespace pallix {

namespace {

const char* const header_fields =
    "Start\tEngine\tTask\tFirst\tStep\tPlaced\tDirectory\tScript\tOptions\tWords";
constexpr std::size_t fixed_fields = 9;

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// False for an escape that is none of those written.
bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            out += text[k];
            continue;
        }
        if (++k == text.size()) return false;
        switch (text[k]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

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

bool read_integer(const std::string& text, std::int64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

// "1797921202.612": read in integers, so that the locale does not decide
// the decimal point.
bool read_start(const std::string& text, double& start) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == text.size()) return false;
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    const std::string part = text.substr(point + 1);
    if (!read_integer(text.substr(0, point), whole) || !read_integer(part, fraction) ||
        whole < 0 || fraction < 0 || part[0] == '-' || part[0] == '+') {
        return false;
    }
    double scale = 1;
    for (std::size_t i = 0; i < part.size(); ++i) scale *= 10;
    start = static_cast<double>(whole) + static_cast<double>(fraction) / scale;
    return true;
}

enum class LineResult { record, ignored, malformed };

LineResult read_line(const std::string& line, SubmissionRecord& record) {
    const std::vector<std::string> fields = split_fields(line);
    if (fields.size() < fixed_fields) return LineResult::ignored;
    SubmissionRecord r;
    Submission& s = r.submission;
    std::int64_t options = 0;
    std::vector<std::string> words(fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (!unescaped(fields[k], words[k])) return LineResult::malformed;
    }
    if (!read_start(words[0], r.start) || words[1].empty() ||
        !read_integer(words[2], s.task.task) || !read_integer(words[3], s.task.first) ||
        !read_integer(words[4], s.task.step) || s.task.step < 1 || s.task.step > max_shards ||
        s.task.first < -max_shards || s.task.first > max_shards || (words[5] != "range" && words[5] != "id") ||
        !read_integer(words[8], options) || options < 0 ||
        static_cast<std::uint64_t>(options) > fields.size() - fixed_fields) {
        return LineResult::malformed;
    }
    s.task.engine = words[1];
    s.task.by_range = words[5] == "range";
    s.directory = words[6];
    s.script = words[7];
    const auto options_end = words.begin() + static_cast<std::ptrdiff_t>(fixed_fields + options);
    s.options.assign(words.begin() + fixed_fields, options_end);
    s.arguments.assign(options_end, words.end());
    record = std::move(r);
    return LineResult::record;
}

}  // namespace

std::string submissions_log_name(const std::string& log) { return log + ".engine"; }

std::string submissions_header() { return std::string(header_fields) + "\n"; }

std::string format_submission_record(const SubmissionRecord& record) {
    char start[48];
    std::snprintf(start, sizeof start, "%.3f", record.start);
    const Submission& s = record.submission;
    std::string line = std::string(start) + "\t" + escaped(s.task.engine) + "\t" +
                       std::to_string(s.task.task) + "\t" + std::to_string(s.task.first) + "\t" +
                       std::to_string(s.task.step) + "\t" + (s.task.by_range ? "range" : "id") +
                       "\t" + escaped(s.directory) + "\t" + escaped(s.script) + "\t" +
                       std::to_string(s.options.size());
    for (const std::string& word : s.options) line += "\t" + escaped(word);
    for (const std::string& word : s.arguments) line += "\t" + escaped(word);
    return line + "\n";
}

std::string read_submissions(const std::string& text, std::vector<SubmissionRecord>& records,
                             std::vector<std::size_t>& skipped) {
    records.clear();
    skipped.clear();
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        if (number == 1) {
            const bool header = end == std::string::npos
                                    ? std::string(header_fields).compare(0, line.size(), line) == 0
                                    : line == header_fields;
            if (!header) {
                return "is not a part's submission file (its first line is not its header)";
            }
        } else if (end != std::string::npos && !line.empty()) {
            SubmissionRecord record;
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

bool append_submission(LogFiles& files, const std::string& path, const SubmissionRecord& record,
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
    std::vector<SubmissionRecord> records;
    std::vector<std::size_t> skipped;
    const std::string refused = read_submissions(text, records, skipped);
    if (!refused.empty()) {
        why = path + " " + refused;
        return false;
    }
    const std::vector<std::string> skipped_warnings = skipped_line_warnings(path, skipped);
    warnings.insert(warnings.end(), skipped_warnings.begin(), skipped_warnings.end());
    std::string line = text.find('\n') == std::string::npos
                           ? submissions_header().substr(text.size())
                       : text.back() != '\n' ? std::string("\n")
                                             : std::string();
    line += format_submission_record(record);
    if (!file->append(line, error)) {
        why = "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace pallix
