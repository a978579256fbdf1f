// The job log's side file of the engine's attempts (see attempts.h): its
// lines written and read, and a batch's line appended.
#include "attempts.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "sidefile.h"

namespace pallix {

namespace {

const char* const header_fields = "Start\tEngine\tVariable\tValue\tRestarts";
constexpr std::size_t field_count = 5;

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

SideLine read_line(const std::string& line, AttemptRecord& record) {
    const std::vector<std::string> fields = split_tab_fields(line);
    // Cut short by a write that did not finish: passed over.
    if (fields.size() < field_count) return SideLine::ignored;
    if (fields.size() > field_count) return SideLine::malformed;
    AttemptRecord r;
    EngineAttempt& attempt = r.attempt;
    std::string restarts = fields[4];
    attempt.counted = restarts.empty() || restarts.back() != '+';
    if (!attempt.counted) restarts.pop_back();
    if (!read_start_text(fields[0], r.start) || fields[1].empty() || fields[2].empty() ||
        !read_digits(restarts, attempt.restarts) || (!attempt.counted && attempt.restarts == 0)) {
        return SideLine::malformed;
    }
    attempt.found = true;
    attempt.engine = fields[1];
    attempt.variable = fields[2];
    attempt.value = fields[3];
    record = std::move(r);
    return SideLine::record;
}

}  // namespace

std::string attempts_log_name(const std::string& joblog) { return joblog + ".attempts"; }

std::string attempts_header() { return std::string(header_fields) + "\n"; }

std::string format_attempt_record(const AttemptRecord& record) {
    const EngineAttempt& attempt = record.attempt;
    return start_text(record.start) + "\t" + plain(attempt.engine) + "\t" + plain(attempt.variable) +
           "\t" + plain(attempt.value) + "\t" + std::to_string(attempt.restarts) +
           (attempt.counted ? "" : "+") + "\n";
}

std::string read_attempts(const std::string& text, std::vector<AttemptRecord>& records,
                          std::vector<std::size_t>& skipped) {
    records.clear();
    std::string refusal;
    read_side_lines(
        text, header_fields, "a job log's attempts file",
        [&records](const std::string& line) {
            AttemptRecord record;
            const SideLine read = read_line(line, record);
            if (read == SideLine::record) records.push_back(std::move(record));
            return read;
        },
        skipped, refusal);
    return refusal;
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
    const auto read_all = [](const std::string& text, std::vector<std::size_t>& skipped,
                             std::string& refusal) {
        std::vector<AttemptRecord> records;
        refusal = read_attempts(text, records, skipped);
        return refusal.empty();
    };
    return append_side_line(files, path, header_fields, read_all, format_attempt_record(record),
                            warnings, why);
}

}  // namespace pallix
