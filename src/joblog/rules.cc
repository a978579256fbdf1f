#include "rules.h"

#include <algorithm>

#include "numbers.h"

namespace pallix {

namespace {

constexpr std::size_t skipped_lines_named = 5;  // in warnings, then a count of the rest

}  // namespace

bool decides_over(const Seen& next, const Seen& known) {
    if (next.log == known.log) return true;
    if (next.this_line != known.this_line) return next.this_line;
    return next.end >= known.end;
}

Done done_for(Resume resume, bool has_record, bool succeeded, bool this_line) {
    if (resume == Resume::none || !has_record) return Done::no;
    if (resume == Resume::failed && !succeeded) return Done::no;
    return this_line ? Done::yes : Done::by_another_command;
}

std::string part_log_name(const std::string& log, const Shard& shard) {
    return log + "." + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
}

bool is_part_log_name(const std::string& name, const std::string& base, Shard& shard) {
    const std::string lead = base + ".";
    if (name.size() <= lead.size() || name.compare(0, lead.size(), lead) != 0) return false;
    const std::string rest = name.substr(lead.size());
    const std::size_t of = rest.find("-of-");
    if (of == std::string::npos) return false;
    const std::string i = rest.substr(0, of);
    const std::string n = rest.substr(of + 4);
    long long index = 0;
    long long count = 0;
    // Digits only, as part_log_name writes them.
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(i) || !digits(n) ||
        !read_whole_number(i.c_str(), 0, max_shards - 1, index) ||
        !read_whole_number(n.c_str(), 1, max_shards, count) || index >= count) {
        return false;
    }
    shard.index = index;
    shard.count = count;
    return true;
}

std::vector<std::string> skipped_line_warnings(const std::string& log,
                                               const std::vector<std::size_t>& lines) {
    std::vector<std::string> warnings;
    const std::size_t named = std::min(lines.size(), skipped_lines_named);
    for (std::size_t i = 0; i < named; ++i) {
        warnings.push_back(log + ": line " + std::to_string(lines[i]) +
                           " is not a job log record; skipped");
    }
    if (lines.size() > named) {
        const std::size_t more = lines.size() - named;
        warnings.push_back(log + ": " + std::to_string(more) +
                           (more == 1 ? " more line is not a job log record; skipped"
                                      : " more lines are not job log records; skipped"));
    }
    return warnings;
}

bool append_record_line(AppendFile& file, bool& torn, const std::string& line,
                        const std::string& name, std::string& why) {
    std::string error;
    torn = !file.append(torn ? "\n" + line : line, error);
    if (!torn) return true;
    why = "cannot write " + name + ": " + error;
    return false;
}

}  // namespace pallix
