// What the small side files beside a job log share (see sidefile.h).
#include "sidefile.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "rules.h"

namespace pallix {

namespace {

bool read_digits(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

}  // namespace

std::vector<std::string> split_tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string escaped_field(const std::string& text) {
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

bool unescaped_field(const std::string& text, std::string& out) {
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

std::string start_text(double start) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", start);
    return text;
}

bool read_start_text(const std::string& text, double& start) {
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

bool read_side_lines(const std::string& text, const std::string& header, const std::string& what,
                     const std::function<SideLine(const std::string&)>& read,
                     std::vector<std::size_t>& skipped, std::string& refusal) {
    skipped.clear();
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        if (number == 1) {
            // A header cut short in its first line passes when it is the
            // header's beginning.
            const bool is_header = end == std::string::npos
                                       ? header.compare(0, line.size(), line) == 0
                                       : line == header;
            if (!is_header) {
                refusal = "is not " + what + " (its first line is not its header)";
                return false;
            }
        } else if (end != std::string::npos && !line.empty() &&
                   read(line) == SideLine::malformed) {
            // (An unterminated last line is a torn write, whatever it holds.)
            skipped.push_back(number);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool append_side_line(
    LogFiles& files, const std::string& path, const std::string& header,
    const std::function<bool(const std::string& text, std::vector<std::size_t>& skipped,
                             std::string& refusal)>& read_all,
    const std::string& record, std::vector<std::string>& warnings, std::string& why) {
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
    std::vector<std::size_t> skipped;
    std::string refusal;
    if (!read_all(text, skipped, refusal)) {
        why = path + " " + refusal;
        return false;
    }
    const std::vector<std::string> skipped_warnings = skipped_line_warnings(path, skipped);
    warnings.insert(warnings.end(), skipped_warnings.begin(), skipped_warnings.end());
    // The header for a new file, or the rest of one cut short; a torn last
    // line is closed off.
    const std::string whole_header = header + "\n";
    std::string line = text.find('\n') == std::string::npos ? whole_header.substr(text.size())
                       : text.back() != '\n'                ? std::string("\n")
                                                            : std::string();
    line += record;
    if (!file->append(line, error)) {
        why = "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace pallix
