// The command line read into a Batch (getopt_long), and --help's text.
// Longer than most units: the table of options, what each one's value may
// be, the checks between them and the help that names them are kept in one
// place, so that an option added is added everywhere at once.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interpreter.h"
#include "numbers.h"

namespace pallix {

const char usage_text[] = "Usage: pallix command in_keyword out_keyword f_frame l_frame\n\n";

namespace {

// The most frames one run of --chunk takes.
constexpr long long max_chunk = 1000000;

// Long options without a short form take these codes.
enum : int {
    opt_in_suffix = 256,
    opt_out_suffix,
    opt_in,
    opt_out,
    opt_skip_existing,
    opt_atomic,
    opt_fail_fast,
    opt_retries,
    opt_timeout,
    opt_idle_timeout,
    opt_kill_after,
    opt_grace,
    opt_deadline,
    opt_joblog,
    opt_resume,
    opt_resume_failed,
    opt_progress,
    opt_mkdir,
    opt_frames,
    opt_chunk,
    opt_no_names,
    opt_shell,
    opt_shard,
    opt_failure_exit,
    opt_report,
    opt_html,
    opt_check,
    opt_min_size,
    opt_fail_on,
    opt_verify,
    opt_retry_on,
    opt_no_retry_on,
    opt_retry_delay,
    opt_max_failures,
    opt_json,
    opt_control,
    opt_results,
    opt_slot_env,
    opt_pin,
    opt_memfree,
    opt_mem_limit,
    opt_version,
};

const option long_options[] = {
    {"width", required_argument, nullptr, 'w'},
    {"in", required_argument, nullptr, opt_in},
    {"out", required_argument, nullptr, opt_out},
    {"in-suffix", required_argument, nullptr, opt_in_suffix},
    {"out-suffix", required_argument, nullptr, opt_out_suffix},
    {"step", required_argument, nullptr, 's'},
    {"frames", required_argument, nullptr, opt_frames},
    {"chunk", required_argument, nullptr, opt_chunk},
    {"shard", required_argument, nullptr, opt_shard},
    {"no-names", no_argument, nullptr, opt_no_names},
    {"dry-run", optional_argument, nullptr, 'n'},
    {"skip-existing", no_argument, nullptr, opt_skip_existing},
    {"atomic", no_argument, nullptr, opt_atomic},
    {"jobs", required_argument, nullptr, 'j'},
    {"fail-fast", no_argument, nullptr, opt_fail_fast},
    {"retries", required_argument, nullptr, opt_retries},
    {"retry-on", required_argument, nullptr, opt_retry_on},
    {"no-retry-on", required_argument, nullptr, opt_no_retry_on},
    {"retry-delay", required_argument, nullptr, opt_retry_delay},
    {"max-failures", required_argument, nullptr, opt_max_failures},
    {"failure-exit", required_argument, nullptr, opt_failure_exit},
    {"timeout", required_argument, nullptr, opt_timeout},
    {"idle-timeout", required_argument, nullptr, opt_idle_timeout},
    {"kill-after", required_argument, nullptr, opt_kill_after},
    {"grace", required_argument, nullptr, opt_grace},
    {"deadline", required_argument, nullptr, opt_deadline},
    {"check", required_argument, nullptr, opt_check},
    {"min-size", required_argument, nullptr, opt_min_size},
    {"fail-on", required_argument, nullptr, opt_fail_on},
    {"verify", no_argument, nullptr, opt_verify},
    {"joblog", required_argument, nullptr, opt_joblog},
    {"control", required_argument, nullptr, opt_control},
    {"resume", no_argument, nullptr, opt_resume},
    {"resume-failed", no_argument, nullptr, opt_resume_failed},
    {"report", no_argument, nullptr, opt_report},
    {"html", required_argument, nullptr, opt_html},
    {"json", no_argument, nullptr, opt_json},
    {"results", required_argument, nullptr, opt_results},
    {"slot-env", required_argument, nullptr, opt_slot_env},
    {"pin", no_argument, nullptr, opt_pin},
    {"memfree", required_argument, nullptr, opt_memfree},
    {"mem-limit", required_argument, nullptr, opt_mem_limit},
    {"progress", no_argument, nullptr, opt_progress},
    {"quiet", no_argument, nullptr, 'q'},
    {"mkdir", no_argument, nullptr, opt_mkdir},
    {"shell", no_argument, nullptr, opt_shell},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// '+': options end at the first operand, so operands such as -neg or -5
// keep their place; ':': a missing value is told apart from an unknown option.
const char short_options[] = "+:w:s:nj:qh";

// The option as the user wrote it, for messages: "--width" (also for --wid)
// or "-w"; `long_index` is what getopt_long set, -1 for a short option.
std::string option_text(int code, int long_index) {
    if (long_index >= 0) return std::string("--") + long_options[long_index].name;
    return std::string("-") + static_cast<char>(code);
}

// An unknown long option as written, without any "=value".
std::string written_option(const char* written) {
    const char* eq = std::strchr(written, '=');
    return eq != nullptr ? std::string(written, eq) : std::string(written);
}

// A whole decimal number from `low` to `high`, or false.
bool read_number(const char* text, long long low, long long high, long long& value) {
    return read_whole_number(text, low, high, value);
}

// The plain decimal number at the start of `text` (digits with at most one
// '.', at least one digit), moved past; empty when there is none.
std::string take_decimal(const char*& text) {
    std::string number;
    bool point = false;
    for (; (*text >= '0' && *text <= '9') || (*text == '.' && !point); ++text) {
        point = point || *text == '.';
        number += *text;
    }
    if (number.find_first_of("0123456789") == std::string::npos) return {};
    return number;
}

// A decimal number as messages show it: without leading zeros, a bare
// point or a trailing one ("0.5" for ".5", "5" for "005.").
std::string shown_decimal(std::string number) {
    const std::size_t lead = number.find_first_not_of('0');
    number.erase(0, std::min(lead, number.size() - 1));
    if (number.front() == '.') number.insert(0, "0");
    if (number.back() == '.') number.pop_back();
    return number;
}

// A time as --timeout takes it: decimal digits with at most one '.', then
// `s`, `m` or `h` for seconds (the default), minutes or hours; more than
// zero, or with `zero` also zero. False otherwise; else the seconds, and
// the time as messages show it ("90 s", "1.5 min", "2 h", "0.5 s" for ".5").
bool read_duration(const char* text, double& seconds, std::string& shown, bool zero = false) {
    const char* at = text;
    const std::string number = take_decimal(at);
    if (number.empty()) return false;
    static const struct {
        const char* suffix;
        double seconds;
        const char* unit;
    } units[] = {{"", 1, "s"}, {"s", 1, "s"}, {"m", 60, "min"}, {"h", 3600, "h"}};
    for (const auto& u : units) {
        if (std::strcmp(at, u.suffix) != 0) continue;
        const double value = std::strtod(number.c_str(), nullptr) * u.seconds;
        if (!(value > 0 || (zero && value == 0)) || !std::isfinite(value)) return false;
        seconds = value;
        shown = shown_decimal(number) + " " + u.unit;
        return true;
    }
    return false;
}

// A share of the median runtime as --timeout takes it: a decimal number as
// above, more than zero, then '%'. False otherwise; else the percentage
// and how messages show it ("300%").
bool read_percent(const char* text, double& percent, std::string& shown) {
    const char* at = text;
    const std::string number = take_decimal(at);
    if (number.empty() || std::strcmp(at, "%") != 0) return false;
    const double value = std::strtod(number.c_str(), nullptr);
    if (!(value > 0) || !std::isfinite(value)) return false;
    percent = value;
    shown = shown_decimal(number) + "%";
    return true;
}

// --timeout's value: a time, a percentage of the median runtime, or one of
// each joined by a comma in either order (300%,2h); false otherwise. A
// later --timeout replaces the whole of an earlier one.
bool read_timeout(const char* text, Batch& batch) {
    const std::string value = text;
    const std::size_t comma = value.find(',');
    std::vector<std::string> parts{value.substr(0, comma)};
    if (comma != std::string::npos) parts.push_back(value.substr(comma + 1));
    double seconds = 0;
    double percent = 0;
    std::string seconds_text;
    std::string percent_text;
    for (const std::string& part : parts) {
        const bool relative = !part.empty() && part.back() == '%';
        // Each form at most once.
        if (relative ? percent > 0 : seconds > 0) return false;
        if (relative ? !read_percent(part.c_str(), percent, percent_text)
                     : !read_duration(part.c_str(), seconds, seconds_text)) {
            return false;
        }
    }
    batch.timeout = seconds;
    batch.timeout_text = seconds_text;
    batch.timeout_percent = percent;
    batch.timeout_percent_text = percent_text;
    return true;
}

// Long options that `written` (--re) is a prefix of, for an ambiguous one.
std::string candidates(const std::string& written) {
    const std::string stem = written.substr(2);
    std::string list;
    int count = 0;
    for (const option* o = long_options; o->name != nullptr; ++o) {
        if (!stem.empty() && std::strncmp(o->name, stem.c_str(), stem.size()) == 0) {
            list += (count++ == 0 ? "--" : ", --") + std::string(o->name);
        }
    }
    return count > 1 ? list : std::string();
}

// The form --dry-run=FORM names (null for -n or --dry-run alone), or false.
bool read_dry_run_form(const char* text, DryRunForm& form) {
    if (text == nullptr) {
        form = DryRunForm::piped;
        return true;
    }
    const struct {
        const char* name;
        DryRunForm form;
    } forms[] = {{"sh", DryRunForm::sh}, {"cmd", DryRunForm::cmd}, {"bat", DryRunForm::bat}};
    for (const auto& f : forms) {
        if (std::strcmp(text, f.name) == 0) {
            form = f.form;
            return true;
        }
    }
    return false;
}

void refuse(CommandLine& line, const std::string& error) {
    line.action = CommandLine::Action::refused;
    line.error = error;
    line.point_to_help = true;
}

// What the options tell about the frames and their names, read once all
// are known.
struct FrameOptions {
    std::int32_t step = 0;  // --step, 0 when not given
    bool listed = false;    // --frames given
    bool width = false;     // --width given
    std::string suffix;     // the first of --in-suffix and --out-suffix given, if any
};

// Reads one option's value into the batch; returns what the value should
// have been when it is refused, else empty.
std::string take_value(int code, const char* value, unsigned max_jobs, Batch& batch,
                       FrameOptions& frames) {
    long long n = 0;
    switch (code) {
    case 'w':
        if (!read_number(value, 1, 10, n)) return "a number from 1 to 10";
        batch.width = static_cast<int>(n);
        frames.width = true;
        return {};
    case 's':
        if (!read_number(value, 1, 2147483647, n)) {
            return "a number from 1 to 2147483647";
        }
        frames.step = static_cast<std::int32_t>(n);
        return {};
    case opt_chunk:
        if (!read_number(value, 1, max_chunk, n)) {
            return "a number from 1 to " + std::to_string(max_chunk);
        }
        batch.chunk = static_cast<std::int32_t>(n);
        batch.names = false;
        return {};
    case 'j': {
        const std::string text = value;
        if (!text.empty() && text.back() == '%') {
            // A share of the cores, resolved once their number is known.
            if (!read_number(text.substr(0, text.size() - 1).c_str(), 1, 1000, n)) {
                return "a number from 1 to " + std::to_string(max_jobs) +
                       ", or a percentage of the cores (1% to 1000%)";
            }
            batch.jobs_percent = static_cast<unsigned>(n);
            return {};
        }
        if (!read_number(value, 1, max_jobs, n)) {
            return "a number from 1 to " + std::to_string(max_jobs) +
                   ", or a percentage of the cores (1% to 1000%)";
        }
        batch.jobs = static_cast<unsigned>(n);
        batch.jobs_percent = 0;
        return {};
    }
    case opt_shard: {
        std::string why;
        if (!parse_shard(value, batch.shard_option, why)) return why;
        return {};
    }
    case opt_failure_exit:
        if (!read_number(value, 1, 255, n)) return "a number from 1 to 255";
        batch.failure_exit = static_cast<int>(n);
        return {};
    case opt_retries:
        if (!read_number(value, 0, 1000, n)) return "a number from 0 to 1000";
        batch.retries = static_cast<unsigned>(n);
        return {};
    case opt_retry_on:
    case opt_no_retry_on: {
        std::string why;
        if (!(code == opt_retry_on ? batch.retry_on : batch.no_retry_on).read(value, why)) {
            return "a list of causes: " + why;
        }
        return {};
    }
    case opt_retry_delay: {
        // SECONDS, or SECONDS,MAX: doubling up to MAX.
        const std::string text = value;
        const std::size_t comma = text.find(',');
        std::string shown;
        double most = 0;
        const bool ok =
            read_duration(text.substr(0, comma).c_str(), batch.retry_delay, shown) &&
            (comma == std::string::npos ||
             (read_duration(text.substr(comma + 1).c_str(), most, shown) &&
              most >= batch.retry_delay));
        if (!ok) {
            return "a positive number of seconds (5, 1.5m), or that and the most it doubles "
                   "up to (5,2m)";
        }
        batch.retry_delay_most = comma == std::string::npos ? batch.retry_delay : most;
        return {};
    }
    case opt_max_failures: {
        std::string text = value;
        const bool percent = !text.empty() && text.back() == '%';
        if (percent) text.pop_back();
        if (!read_number(text.c_str(), 0, percent ? 100 : 2147483647, n) ||
            (percent && n == 0)) {
            return "a number of frames (0 and up) or a percentage of them (1% to 100%)";
        }
        batch.max_failures = n;
        batch.max_failures_percent = percent;
        batch.max_failures_text = std::string("--max-failures ") + value;
        return {};
    }
    case opt_timeout:
        if (!read_timeout(value, batch)) {
            return "a positive number of seconds, or of minutes or hours with m or h "
                   "(90, 1.5m, 2h), a percentage of the median runtime (300%), or one of "
                   "each (300%,2h)";
        }
        return {};
    case opt_idle_timeout:
        if (!read_duration(value, batch.idle_timeout, batch.idle_timeout_text)) {
            return "a positive number of seconds, or of minutes or hours with m or h "
                   "(30, 1.5m, 2h)";
        }
        return {};
    case opt_kill_after: {
        std::string shown;
        if (!read_duration(value, batch.kill_after, shown, true)) {
            return "a number of seconds from 0 on, or of minutes or hours with m or h "
                   "(2, 0.5, 1m)";
        }
        return {};
    }
    case opt_grace:
        if (!read_duration(value, batch.grace, batch.grace_text, true)) {
            return "a number of seconds from 0 on, or of minutes or hours with m or h "
                   "(30, 1.5m, 2h)";
        }
        return {};
    case opt_deadline: {
        const double now = std::chrono::duration<double>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        if (!read_moment(value, now, batch.deadline)) {
            return "a time from now (+90, +30m, +2h), a local time (2026-12-31T18:00 or "
                   "2026-12-31T18:00:30) or seconds since 1970";
        }
        if (batch.deadline <= now) return "a time to come: it has passed";
        batch.deadline_text = value;
        return {};
    }
    case opt_in_suffix:
    case opt_out_suffix:
        (code == opt_in_suffix ? batch.in_suffix : batch.out_suffix) = value;
        if (frames.suffix.empty()) {
            frames.suffix = code == opt_in_suffix ? "--in-suffix" : "--out-suffix";
        }
        return {};
    case opt_control:
        if (*value == '\0') return "a file name";
        batch.control = value;
        return {};
    case opt_joblog:
        if (*value == '\0') return "a file name";
        batch.joblog = value;
        return {};
    case opt_html:
        if (*value == '\0') return "a file name";
        batch.html = value;
        return {};
    case opt_check:
        batch.check = value;
        return {};
    case opt_results:
        if (*value == '\0') return "a directory name";
        batch.results = value;
        return {};
    case opt_min_size:
        if (!read_size(value, batch.min_size, batch.min_size_text)) {
            return "a size above 0 in bytes, or in KiB, MiB or GiB with k, M or G (1k, 20M)";
        }
        return {};
    case opt_slot_env: {
        SlotVariable variable;
        std::string why;
        if (!read_slot_variable(value, variable, why)) return why;
        if (variable.name.compare(0, 7, "PALLIX_") == 0) {
            return "NAME=V1,V2,... of a variable of the command's own (pallix sets PALLIX_ ones)";
        }
        // A later one for the same variable replaces the earlier.
        const auto same = std::find_if(batch.slot_env.begin(), batch.slot_env.end(),
                                       [&variable](const SlotVariable& v) {
                                           return v.name == variable.name;
                                       });
        if (same != batch.slot_env.end()) {
            *same = std::move(variable);
        } else {
            batch.slot_env.push_back(std::move(variable));
        }
        return {};
    }
    case opt_memfree:
        if (!read_size(value, batch.memfree, batch.memfree_text)) {
            return "a size: bytes, or k, M, G for KiB, MiB, GiB (2G)";
        }
        return {};
    case opt_mem_limit:
        if (!read_size(value, batch.mem_limit, batch.mem_limit_text)) {
            return "a size: bytes, or k, M, G for KiB, MiB, GiB (2G)";
        }
        return {};
    case opt_fail_on:
        if (*value == '\0') return "a pattern (an empty one matches every line)";
        batch.fail_on = value;
        return {};
    default:
        return {};
    }
}

// Reads a frame operand; false (with the message) when it is out of range.
bool read_frame(const char* name, const char* text, std::int32_t& value, CommandLine& line,
                bool warn) {
    if (!parse_frame(text, value)) {
        line.action = CommandLine::Action::refused;
        line.error = std::string(name) + " '" + text +
                     "' is out of range (-2147483648 to 2147483647)";
        return false;
    }
    if (warn && !is_whole_number(text)) {
        line.warnings.push_back(std::string(name) + " '" + text + "' read as " +
                                std::to_string(value));
    }
    return true;
}

// The frames of the f_frame and l_frame operands, with --step (`step`, 0
// when not given), into `frames`; false (with the message) when either is
// out of range.
bool read_range(const char* first, const char* last, std::int32_t step, bool warn,
                FrameSet& frames, CommandLine& line) {
    std::int32_t f_frame = 0;
    std::int32_t l_frame = 0;
    if (!read_frame("f_frame", first, f_frame, line, warn) ||
        !read_frame("l_frame", last, l_frame, line, warn)) {
        return false;
    }
    frames = FrameSet::range(f_frame, l_frame, step == 0 ? 1 : step);
    return true;
}

// The operands in their order; --frames takes the place of the last two,
// and the templates of --in and --out that of the prefixes.
const char* const operand_names[] = {"command", "in_keyword", "out_keyword", "f_frame", "l_frame"};
const char* const templated_operand_names[] = {"command", "f_frame", "l_frame"};

// "2 operands given", then ", " or what `expected` adds.
std::string operands_given(int operands) {
    return std::to_string(operands) + (operands == 1 ? " operand" : " operands") + " given";
}

// The operands from the `operands`-th up to the `expected`-th of `names`,
// as missing: "out_keyword is missing", "f_frame and l_frame are missing".
std::string missing(int operands, int expected, const char* const* names = operand_names) {
    std::string text;
    for (int i = operands; i < expected; ++i) {
        text += names[i];
        text += i == expected - 1 ? "" : i == expected - 2 ? " and " : ", ";
    }
    return text + (operands == expected - 1 ? " is missing" : " are missing");
}

// What is wrong with a count of `operands` that is not 5 or 6: how many
// were given, and which are missing or how many are the most.
std::string operand_count_error(int operands) {
    if (operands > 6) return operands_given(operands) + ", at most 6 expected";
    return operands_given(operands) + ", 5 expected: " + missing(operands, 5);
}

// How many words, from `words[0]` of the `left` there are, make one of
// pallix's own options: 0 when `words[0]` is none; 1 for an option alone
// or with its value joined (--joblog=j.log, -j4); 2 for one whose value is
// the next word. A long option is known by its whole name or a prefix of
// one option's name alone, as getopt_long knows it.
int own_option_words(char** words, int left) {
    const char* word = words[0];
    int needs = no_argument;
    if (std::strncmp(word, "--", 2) == 0 && word[2] != '\0') {
        const std::string name = written_option(word).substr(2);
        const option* found = nullptr;
        int matches = 0;
        for (const option* o = long_options; o->name != nullptr; ++o) {
            if (name == o->name) {
                found = o;
                matches = 1;
                break;
            }
            if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
                found = o;
                ++matches;
            }
        }
        if (matches != 1) return 0;
        needs = std::strchr(word, '=') != nullptr ? no_argument : found->has_arg;
    } else if (word[0] == '-' && word[1] != '\0' && word[1] != ':' && word[1] != '+' &&
               std::strchr(short_options, word[1]) != nullptr) {
        const bool takes_value = word[2] == '\0' && std::strchr(short_options, word[1])[1] == ':';
        needs = takes_value ? required_argument : no_argument;
    } else {
        return 0;
    }
    return needs == required_argument && left > 1 ? 2 : 1;
}

// When one of the operands from `expected` on is an option of pallix's
// own, which would be ignored or counted as an operand there: why it is
// refused, with the line as it was meant, the options before the command.
std::string misplaced_option(int argc, char** argv, int first_operand, int expected) {
    char** op = argv + first_operand;
    const int operands = argc - first_operand;
    std::vector<int> moved;  // the operands that belong before the command
    std::string first;
    for (int i = expected; i < operands; ++i) {
        const int words = own_option_words(op + i, operands - i);
        if (words == 0) continue;
        if (first.empty()) first = op[i];
        for (int k = 0; k < words; ++k) moved.push_back(i + k);
        i += words - 1;
    }
    if (moved.empty()) return {};
    std::string meant = "pallix";
    for (int i = 1; i < first_operand; ++i) meant += " " + shown_word(argv[i]);
    for (const int i : moved) meant += " " + shown_word(op[i]);
    for (int i = 0; i < operands; ++i) {
        if (std::find(moved.begin(), moved.end(), i) == moved.end()) meant += " " + shown_word(op[i]);
    }
    return "'" + first + "' after the operands is not read as an option; options go before " +
           "the command: " + meant;
}

// The options that are not part of the batch itself: what a run of it is
// asked to do this time.
bool is_run_option(int code) {
    return code == 'n' || code == opt_report || code == opt_html || code == opt_json ||
           code == opt_resume || code == opt_resume_failed || code == opt_verify;
}

// The line that runs again what the batch leaves undone: pallix
// --resume-failed, then the options as given but those of is_run_option
// (a group of short options loses only those letters), then the operands.
// `codes` are the options each word before `first_operand` gave, and
// `value_of` the word whose option a word is the value of.
std::string resume_line(int argc, char** argv, int first_operand,
                        const std::vector<std::vector<int>>& codes,
                        const std::vector<int>& value_of) {
    std::string line = "pallix --resume-failed";
    const auto dropped = [&codes](std::size_t word) {
        return !codes[word].empty() &&
               std::all_of(codes[word].begin(), codes[word].end(), is_run_option);
    };
    for (int i = 1; i < argc; ++i) {
        const auto w = static_cast<std::size_t>(i);
        if (i < first_operand && (dropped(w) || (value_of[w] >= 0 &&
                                                 dropped(static_cast<std::size_t>(value_of[w]))))) {
            continue;
        }
        std::string word = argv[i];
        // A group of short options: -qn gives -q.
        if (i < first_operand && word.size() > 2 && word[0] == '-' && word[1] != '-' &&
            std::find(codes[w].begin(), codes[w].end(), 'n') != codes[w].end()) {
            word.erase(word.find('n'), 1);
        }
        line += " " + shown_word(word);
    }
    return line;
}

// The same for the three operands that --frames leaves.
std::string listed_operand_count_error(int operands) {
    const std::string text = operands_given(operands) + ", 3 expected with --frames";
    if (operands > 3) return text + ", which takes the place of f_frame and l_frame";
    return text + ": " + missing(operands, 3);
}

// The same for the operands the templates leave: three, or with --frames
// the command alone.
std::string templated_operand_count_error(int operands, bool listed) {
    const int expected = listed ? 1 : 3;
    const std::string text = operands_given(operands) + ", " + std::to_string(expected) +
                             " expected with --out" + (listed ? " and --frames" : "");
    if (operands > expected) {
        return text + (listed ? ", which take the place of in_keyword, out_keyword, f_frame and "
                                "l_frame"
                              : ", whose templates take the place of in_keyword and out_keyword");
    }
    return text + ": " + missing(operands, expected, templated_operand_names);
}

// Why templates cannot name this batch's frames, or empty when they can
// (or none was given).
std::string template_refusal(const Batch& batch, const FrameOptions& frames) {
    if (!batch.in_template.given() && !batch.out_template.given()) return {};
    if (!batch.out_template.given()) {
        return "--in needs --out: the output template names what each frame writes (a command "
               "with no input per frame takes --out alone)";
    }
    if (!frames.suffix.empty()) {
        return frames.suffix + " cannot be used with --in or --out: a template holds the whole "
                               "name (render/shot_####.exr)";
    }
    if (frames.width) {
        return "--width cannot be used with --in or --out: a template's frame field gives the "
               "width (#### is 4 digits, %d is unpadded)";
    }
    return {};
}

// Warnings for prefixes and suffixes that hold what a template writes a
// frame field with: the name was likely meant as a template, which the
// operands take as literal text (frame_####.png gives frame_####.png001).
void warn_of_frame_fields(const Batch& batch, std::vector<std::string>& warnings) {
    const struct {
        const char* what;
        const std::string& text;
        const char* option;
        std::string meant;
    } parts[] = {
        {"input prefix", batch.in_key, "--in", batch.in_key + batch.in_suffix},
        {"input suffix", batch.in_suffix, "--in", batch.in_key + batch.in_suffix},
        {"output prefix", batch.out_key, "--out", batch.out_key + batch.out_suffix},
        {"output suffix", batch.out_suffix, "--out", batch.out_key + batch.out_suffix},
    };
    for (const auto& part : parts) {
        if (!holds_frame_field(part.text)) continue;
        warnings.push_back(std::string("the ") + part.what + " " + part.text +
                           " holds a frame field; to name frames by a template, use " +
                           part.option + " " + part.meant);
    }
}

}  // namespace

CommandLine read_command_line(int argc, char** argv, unsigned max_jobs) {
    CommandLine line;
    Batch& batch = line.batch;
    bool resume = false;
    bool resume_failed = false;
    bool any_option = false;
    FrameOptions frames;

    // The options each word before the operands gave, and the words that
    // are another option's value, for the line that resumes the batch.
    std::vector<std::vector<int>> codes(static_cast<std::size_t>(argc));
    std::vector<int> value_of(static_cast<std::size_t>(argc), -1);

    opterr = 0;
    optind = 0;  // start afresh, also when called more than once
    for (;;) {
        int long_index = -1;
        const int before = optind > 0 ? optind : 1;
        const int code = getopt_long(argc, argv, short_options, long_options, &long_index);
        if (code == -1) break;
        any_option = true;
        if (before < argc) codes[static_cast<std::size_t>(before)].push_back(code);
        if (optind - before == 2) value_of[static_cast<std::size_t>(before) + 1] = before;
        const char* written = argv[optind - 1];
        if (code == '?' && optopt != 0 && std::strncmp(written, "--", 2) == 0) {
            // A long option without a value, given one: getopt tells its code.
            refuse(line, "option '" + written_option(written) + "' does not take a value");
            return line;
        }
        if (code == '?') {
            const std::string text = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : written_option(written);
            const std::string ambiguous = optopt == 0 ? candidates(text) : std::string();
            std::string error = ambiguous.empty() ? "unknown option '" : "option '";
            error += text;
            error += ambiguous.empty() ? "'" : "' is ambiguous (" + ambiguous + ")";
            refuse(line, error);
            return line;
        }
        if (code == ':') {
            const std::string text = std::strncmp(written, "--", 2) == 0
                                         ? written_option(written)
                                         : std::string("-") + static_cast<char>(optopt);
            refuse(line, "option '" + text + "' needs a value");
            return line;
        }
        switch (code) {
        case 'h':
            line.action = CommandLine::Action::help;
            return line;
        case opt_version:
            line.action = CommandLine::Action::version;
            return line;
        case 'n': {
            // Only the long form takes a value, and only after '='.
            const char* form = long_index >= 0 ? optarg : nullptr;
            if (!read_dry_run_form(form, batch.dry_run_form)) {
                refuse(line, option_text(code, long_index) + " '" + form +
                                 "' is not sh, cmd or bat");
                return line;
            }
            batch.dry_run = true;
            break;
        }
        case opt_skip_existing: batch.skip_existing = true; break;
        case opt_atomic: batch.atomic = true; break;
        case opt_fail_fast:
            batch.fail_fast = true;
            batch.max_failures = 0;
            batch.max_failures_percent = false;
            batch.max_failures_text = "--fail-fast";
            break;
        case opt_resume: resume = true; break;
        case opt_resume_failed: resume_failed = true; break;
        case opt_progress: batch.progress = true; break;
        case opt_report: batch.report = true; break;
        case opt_verify: batch.verify = true; break;
        case opt_json: batch.json = true; break;
        case opt_pin: batch.pin = true; break;
        case 'q': batch.quiet = true; break;
        case opt_mkdir: batch.mkdir = true; break;
        case opt_no_names: batch.names = false; break;
        case opt_shell: batch.shell = true; break;
        case opt_frames: {
            frames.listed = true;
            line.frames_file.clear();
            if (optarg[0] == '@') {
                // Read once the command line is known to be good.
                line.frames_file = optarg + 1;
                if (line.frames_file.empty()) {
                    refuse(line, "--frames: '@' names no file");
                    return line;
                }
                break;
            }
            std::string why;
            if (!FrameSet::parse(optarg, batch.frames, why)) {
                refuse(line, "--frames: " + why);
                return line;
            }
            break;
        }
        case opt_in:
        case opt_out: {
            std::string why;
            if (!NameTemplate::read(optarg, code == opt_in ? batch.in_template : batch.out_template,
                                    why)) {
                refuse(line, std::string(code == opt_in ? "--in: " : "--out: ") + why);
                return line;
            }
            break;
        }
        default: {
            const std::string why = take_value(code, optarg, max_jobs, batch, frames);
            if (!why.empty()) {
                refuse(line, option_text(code, long_index) + " '" + optarg + "' is not " + why);
                return line;
            }
        }
        }
    }
    if (resume && resume_failed) {
        refuse(line, "--resume and --resume-failed cannot be used together");
        return line;
    }
    if ((resume || resume_failed) && batch.joblog.empty()) {
        refuse(line, std::string(resume ? "--resume" : "--resume-failed") + " needs --joblog FILE");
        return line;
    }
    batch.resume = resume ? Resume::all : resume_failed ? Resume::failed : Resume::none;
    if (batch.report && batch.joblog.empty()) {
        refuse(line, "--report needs --joblog FILE, the batch's job log");
        return line;
    }
    if (!batch.html.empty() && !batch.report) {
        refuse(line, "--html needs --report: the page is of the report");
        return line;
    }
    if (batch.verify && !batch.report && batch.resume == Resume::none) {
        refuse(line, "--verify needs --report, --resume or --resume-failed: it looks at what "
                     "the job log records");
        return line;
    }
    if (batch.json && !batch.report) {
        refuse(line, "--json needs --report: the document is the report");
        return line;
    }
    if (frames.listed && frames.step != 0) {
        refuse(line, "--step cannot be used with --frames; a list steps by itself (1-100x2)");
        return line;
    }
    const std::string templates_refused = template_refusal(batch, frames);
    if (!templates_refused.empty()) {
        refuse(line, templates_refused);
        return line;
    }
    if (batch.atomic && !batch.names) {
        refuse(line, std::string("--atomic cannot be used with ") +
                         (batch.chunk > 1 ? "--chunk" : "--no-names") +
                         ": the command is not given the name to write");
        return line;
    }

    batch.resume_line = resume_line(argc, argv, optind, codes, value_of);
    const int operands = argc - optind;
    char** op = argv + optind;
    // With options given, one written after the operands is a slip (the
    // plain operands keep their ignored sixth).
    const bool templated = batch.out_template.given();
    if (any_option) {
        const int expected = templated ? (frames.listed ? 1 : 3) : (frames.listed ? 3 : 5);
        const std::string misplaced = misplaced_option(argc, argv, optind, expected);
        if (!misplaced.empty()) {
            refuse(line, misplaced);
            line.point_to_help = false;
            return line;
        }
    }
    if (templated) {
        // The templates take the place of the prefixes.
        if (operands != (frames.listed ? 1 : 3)) {
            refuse(line, templated_operand_count_error(operands, frames.listed));
            return line;
        }
        batch.command = op[0];
        if (frames.listed) return line;
        read_range(op[1], op[2], frames.step, true, batch.frames, line);
        return line;
    }
    if (frames.listed) {
        // The list takes the place of the two frame operands.
        if (operands != 3) {
            refuse(line, listed_operand_count_error(operands));
            return line;
        }
        batch.command = op[0];
        batch.in_key = op[1];
        batch.out_key = op[2];
        warn_of_frame_fields(batch, line.warnings);
        return line;
    }
    // Five operands, and an optional sixth that is never read.
    if (operands < 5 || operands > 6) {
        line.action = CommandLine::Action::usage;
        // The plain operands keep the bare usage; with options, what was
        // wrong is told.
        if (any_option) line.error = operand_count_error(operands);
        return line;
    }
    batch.command = op[0];
    batch.in_key = op[1];
    batch.out_key = op[2];
    batch.plain = !any_option;
    // The plain five operands keep their silent atoi reading; with options
    // a frame operand that is not a whole number is pointed out.
    if (!read_range(op[3], op[4], frames.step, any_option, batch.frames, line)) return line;
    if (any_option && operands == 6 && op[5][0] != '\0') {
        line.warnings.push_back(std::string("sixth operand '") + op[5] +
                                "' is ignored; did you mean --step " + op[5] + "?");
    }
    warn_of_frame_fields(batch, line.warnings);
    return line;
}

unsigned jobs_for_percent(unsigned percent, unsigned cores, unsigned max_jobs) {
    const unsigned long long jobs = static_cast<unsigned long long>(percent) * cores / 100;
    if (jobs < 1) return 1;
    return jobs > max_jobs ? max_jobs : static_cast<unsigned>(jobs);
}

std::string help_text(unsigned max_jobs) {
    return std::string(
               "Usage: pallix [options] command in_keyword out_keyword f_frame l_frame [ignored]\n"
               "  or:  pallix [options] --frames LIST command in_keyword out_keyword\n"
               "  or:  pallix [options] [--in TEMPLATE] --out TEMPLATE command f_frame l_frame\n"
               "  or:  pallix [options] [--in TEMPLATE] --out TEMPLATE --frames LIST command\n") +
           "Run command once per frame from f_frame to l_frame, or of LIST, in order, with\n"
           "the frame's input and output names as its last two arguments (with --out and\n"
           "no --in, the output name alone).\n"
           "\n"
           "Operands:\n"
           "  command         command line run for every frame, verbatim\n"
           "  in_keyword      prefix of the input names (img gives img007)\n"
           "  out_keyword     prefix of the output names\n"
           "  f_frame         first frame number (it always runs)\n"
           "  l_frame         last frame number\n"
           "\n"
           "Options (before the operands; -- ends them):\n"
           "      --in TEMPLATE      name the inputs by TEMPLATE (needs --out)\n"
           "      --out TEMPLATE     name the outputs by TEMPLATE, in place of in_keyword\n"
           "                         and out_keyword: the frame number is written as ####\n"
           "                         (one # per digit), @@@@, %04d, $F4 or <F4>, or\n"
           "                         unpadded as %d, $F or <F>; the rest is literal\n"
           "                         (render/shot_####.exr); without --in, only the\n"
           "                         output name is appended and PALLIX_IN is empty\n"
           "  -w, --width N          pad frame numbers to N digits (1-10, default 3)\n"
           "      --in-suffix TEXT   append TEXT to every input name (.png)\n"
           "      --out-suffix TEXT  append TEXT to every output name (.jpg)\n"
           "  -s, --step N           every Nth frame from f_frame (default 1)\n"
           "      --frames LIST      the frames of LIST in its order, each once, in place\n"
           "                         of f_frame and l_frame: N, A-B (down when A > B),\n"
           "                         A-BxS (every Sth), A-B:S (every Sth, then every\n"
           "                         (S-1)th, ... then the rest) and A-ByS (what A-BxS\n"
           "                         leaves), joined by commas; @FILE reads the list\n"
           "                         from FILE, by commas or lines, # starting a comment\n"
           "      --no-names         append nothing to the command; it reads the frame\n"
           "                         from its environment (see below)\n"
           "      --chunk K          run the command once per K frames of the set, as\n"
           "                         with --no-names; every frame is announced and logged\n"
           "      --shard I/N        run part I (from 0) of N of the frames, for one task\n"
           "                         of an array job; auto/N: part I is the task id,\n"
           "                         counted from the engine's lowest (Slurm, Grid Engine,\n"
           "                         AWS or Google Cloud Batch, Kubernetes, PBS, LSF, Flux,\n"
           "                         HyperQueue, Nomad), any array form; auto: I and N\n"
           "                         from the array's range (PALLIX_ARRAY=A-B:S stands in\n"
           "                         for it); --joblog FILE is then FILE.I-of-N, and\n"
           "                         --report ends with the engine's rerun of the tasks\n"
           "                         whose parts have frames not done\n"
           "  -n, --dry-run[=FORM]   print each frame's command line, run nothing; the\n"
           "                         lines are to pipe into sh (on Windows, into cmd);\n"
           "                         FORM sh or cmd names that form; FORM bat (Windows):\n"
           "                         lines to save and run as a .bat file\n"
           "      --skip-existing    skip frames whose output is a non-empty file\n"
           "      --mkdir            make the output's directory before a frame runs\n"
           "      --atomic           the command writes a temporary pallix makes beside\n"
           "                         the output, renamed to it once the command succeeded\n"
           "  -j, --jobs N           run up to N frames at once (1-" +
           std::to_string(max_jobs) +
           ", default 1),\n"
           "                         output kept in frame order; N% is N percent of\n"
           "                         the cores pallix may use, at least 1 (-j 100%: all)\n"
           "      --slot-env NAME=V1,V2,...\n"
           "                         give the command of slot k (PALLIX_SLOT) the k-th\n"
           "                         value in NAME, round the list again past its end\n"
           "                         (CUDA_VISIBLE_DEVICES=0,1,2,3); repeatable\n"
           "      --pin              run the command of slot k of N on the k-th N-th of\n"
           "                         the CPUs pallix may run on (one each, round them\n"
           "                         again, with more slots than CPUs)\n"
           "      --memfree SIZE     start a frame only while SIZE (k, M, G: KiB, MiB,\n"
           "                         GiB) of memory is available, less SIZE for each\n"
           "                         frame started in the last second; below half of\n"
           "                         SIZE, end the youngest running frame (never the\n"
           "                         last) to run it again later\n"
           "      --mem-limit SIZE   let each command, with all it starts, use at most\n"
           "                         SIZE of memory; one killed for it is told as out\n"
           "                         of memory\n"
           "      --fail-fast        start no further frame after a failed one\n"
           "      --retries N        run a failed frame up to N more times (0-1000)\n"
           "      --retry-on LIST    retry only failures of these causes: exit statuses\n"
           "                         and ranges (1,3-5), signals (SIGKILL, KILL, sig9),\n"
           "                         timeout, check\n"
           "      --no-retry-on LIST never retry failures of these causes\n"
           "      --retry-delay S[,MAX]\n"
           "                         wait S seconds before a retry, doubling up to\n"
           "                         MAX; a frame waiting holds no slot\n"
           "      --max-failures N   start no further frame once more than N frames\n"
           "                         failed; N% of the frames (of those ended, from 20\n"
           "                         on); --fail-fast is --max-failures 0\n"
           "      --failure-exit N   exit with N (1-255) when a frame failed, not 1\n"
           "      --timeout SECONDS  end a command that runs longer, and all it started,\n"
           "                         and fail its frame; 1.5m, 2h: minutes, hours\n"
           "                         (not what runs as another user or via a service);\n"
           "                         N%: longer than N percent of the median runtime of\n"
           "                         the frames done, once 3 are; 300%,2h: the smaller\n"
           "      --idle-timeout SECONDS\n"
           "                         end a command, as --timeout does, that has written\n"
           "                         nothing on stdout or stderr for that long\n"
           "      --kill-after SECONDS\n"
           "                         end for good a command asked to end (its time up,\n"
           "                         or pallix stopped) that long after (default 2; 0:\n"
           "                         at once)\n"
           "      --grace SECONDS    on a stop, let the running frames predicted to end\n"
           "                         within SECONDS finish (by the median runtime of\n"
           "                         the frames done, or --timeout), end the others at\n"
           "                         once, and at its end what still runs\n"
           "      --deadline TIME    start no frame predicted to end after TIME, and end\n"
           "                         the batch at it: +90, +30m, +2h from now, a local\n"
           "                         time 2026-12-31T18:00[:30], or epoch seconds\n"
           "      --check CMD        after a frame's command succeeded, run CMD as the\n"
           "                         command is run (the same names, environment and\n"
           "                         slot); the frame fails unless CMD exits 0\n"
           "      --min-size SIZE    fail a frame whose output is missing or smaller\n"
           "                         than SIZE bytes (k, M, G: KiB, MiB, GiB); with\n"
           "                         --skip-existing, smaller outputs run again\n"
           "      --fail-on REGEX    fail a frame whose command wrote a line that REGEX\n"
           "                         (extended, as grep -E) matches, even with status 0\n"
           "      --control FILE     steer the running batch by the lines appended to\n"
           "                         FILE (made if missing): -j N, -j +N, -j -N, pause,\n"
           "                         resume, drain; each acted on within a second\n"
           "      --joblog FILE      record every ended frame in FILE, and the outputs\n"
           "                         of each, fingerprinted, in FILE.outputs (and an\n"
           "                         array engine's restarts of the task in\n"
           "                         FILE.attempts)\n"
           "      --resume           with --joblog: skip the frames FILE records\n"
           "      --resume-failed    with --joblog: skip the frames FILE records as done\n"
           "      --report           with --joblog: run nothing; tell which frames of this\n"
           "                         batch FILE and its parts' FILE.I-of-N record as done\n"
           "                         or failed, which are not yet run, and the runtimes;\n"
           "                         exit 0 when every frame is done\n"
           "      --html FILE        with --report: also write the report as a page,\n"
           "                         one HTML file to open in a browser\n"
           "      --verify           with --report or a resume: also hash the outputs\n"
           "                         whose size and time are as recorded; a resume runs\n"
           "                         the frames whose outputs are gone or changed\n"
           "      --json             with --report: write the report on standard output\n"
           "                         as one JSON document (version 1), not as text\n"
           "      --results DIR      write each run's stdout and stderr to DIR/FRAME.out\n"
           "                         and DIR/FRAME.err (FRAME padded as in the names;\n"
           "                         DIR made if missing), not to pallix's own; the\n"
           "                         files of a retried frame's earlier attempts are\n"
           "                         FRAME.1.out, FRAME.1.err, ...\n"
           "      --progress         show progress on standard error\n"
           "  -q, --quiet            no announcements; the commands' output as ever\n"
           "      --shell            run plain commands through the shell too (a command\n"
           "                         of plain words is otherwise run without it on POSIX)\n"
           "  -h, --help             print this help and exit\n"
           "      --version          print the version and exit\n"
           "\n"
           "Every command gets PALLIX_FRAME, PALLIX_IN, PALLIX_OUT (its first frame and\n"
           "that frame's names), PALLIX_FIRST, PALLIX_LAST, PALLIX_FRAMES (the first, the\n"
           "last and all the frames of its run, one unless --chunk), PALLIX_FRAMELIST\n"
           "(those frames as a list, 1-10), PALLIX_SLOT (1 to the -j value, one running\n"
           "command each) and PALLIX_ATTEMPT (1, then 2 on the first retry, ...) in its\n"
           "environment; the dry run's lines set them when the command runs as written\n"
           "or names one of them.\n"
           "\n"
           "Exit status: 0 every frame that ran succeeded; 1 a frame failed or output\n"
           "could not be written; 2 bad operands or options, nothing run. Stopped by a\n"
           "signal, pallix ends by that signal once the running frames have ended.\n";
}

}  // namespace pallix
