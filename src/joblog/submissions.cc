// A part's side file of its submission (see submissions.h): its lines
// written and read, and a batch's line appended.
#include "submissions.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "sidefile.h"

namespace pallix {

namespace {

const char* const header_fields =
    "Start\tEngine\tTask\tFirst\tStep\tPlaced\tDirectory\tScript\tOptions\tWords";
constexpr std::size_t fixed_fields = 9;

bool read_integer(const std::string& text, std::int64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

SideLine read_line(const std::string& line, SubmissionRecord& record) {
    const std::vector<std::string> fields = split_tab_fields(line);
    if (fields.size() < fixed_fields) return SideLine::ignored;
    SubmissionRecord r;
    Submission& s = r.submission;
    std::int64_t options = 0;
    std::vector<std::string> words(fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (!unescaped_field(fields[k], words[k])) return SideLine::malformed;
    }
    if (!read_start_text(words[0], r.start) || words[1].empty() ||
        !read_integer(words[2], s.task.task) || !read_integer(words[3], s.task.first) ||
        !read_integer(words[4], s.task.step) || s.task.step < 1 || s.task.step > max_shards ||
        s.task.first < -max_shards || s.task.first > max_shards || (words[5] != "range" && words[5] != "id") ||
        !read_integer(words[8], options) || options < 0 ||
        static_cast<std::uint64_t>(options) > fields.size() - fixed_fields) {
        return SideLine::malformed;
    }
    s.task.engine = words[1];
    s.task.by_range = words[5] == "range";
    s.directory = words[6];
    s.script = words[7];
    const auto options_end = words.begin() + static_cast<std::ptrdiff_t>(fixed_fields + options);
    s.options.assign(words.begin() + fixed_fields, options_end);
    s.arguments.assign(options_end, words.end());
    record = std::move(r);
    return SideLine::record;
}

}  // namespace

std::string submissions_log_name(const std::string& log) { return log + ".engine"; }

std::string submissions_header() { return std::string(header_fields) + "\n"; }

std::string format_submission_record(const SubmissionRecord& record) {
    const Submission& s = record.submission;
    std::string line = start_text(record.start) + "\t" + escaped_field(s.task.engine) + "\t" +
                       std::to_string(s.task.task) + "\t" + std::to_string(s.task.first) + "\t" +
                       std::to_string(s.task.step) + "\t" + (s.task.by_range ? "range" : "id") +
                       "\t" + escaped_field(s.directory) + "\t" + escaped_field(s.script) + "\t" +
                       std::to_string(s.options.size());
    for (const std::string& word : s.options) line += "\t" + escaped_field(word);
    for (const std::string& word : s.arguments) line += "\t" + escaped_field(word);
    return line + "\n";
}

std::string read_submissions(const std::string& text, std::vector<SubmissionRecord>& records,
                             std::vector<std::size_t>& skipped) {
    records.clear();
    std::string refusal;
    read_side_lines(
        text, header_fields, "a part's submission file",
        [&records](const std::string& line) {
            SubmissionRecord record;
            const SideLine read = read_line(line, record);
            if (read == SideLine::record) records.push_back(std::move(record));
            return read;
        },
        skipped, refusal);
    return refusal;
}

bool append_submission(LogFiles& files, const std::string& path, const SubmissionRecord& record,
                       std::vector<std::string>& warnings, std::string& why) {
    const auto read_all = [](const std::string& text, std::vector<std::size_t>& skipped,
                             std::string& refusal) {
        std::vector<SubmissionRecord> records;
        refusal = read_submissions(text, records, skipped);
        return refusal.empty();
    };
    return append_side_line(files, path, header_fields, read_all,
                            format_submission_record(record), warnings, why);
}

}  // namespace pallix
