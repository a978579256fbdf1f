#include "cmdexe.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "win32_text.h"

namespace pallix {

namespace {

bool is_plain(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '_': case '-': case '.': case '+': case ':': case '@': case '\\': case '/':
        return true;
    default:
        return false;
    }
}

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

bool is_unpassable(char c) { return c == '"' || is_control(c); }

// Why a line of cmd's cannot hold `text`, part of a name, as a variable's
// value: a line break, or another control character but a tab.
std::string line_refusal(const char* what, const std::string& text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c != '\t' && is_control(c); })) {
        return {};
    }
    return std::string(what) +
           " holds a control character, which no line of the dry run for cmd.exe can hold";
}

// The texts the names are made of, each with what a message calls it: the
// templates, or the prefixes and the suffixes.
struct NamePart {
    const char* what;
    const std::string* text;
};

std::vector<NamePart> name_parts(const Batch& batch) {
    if (batch.out_template.given()) {
        return {{"--in", &batch.in_template.text()}, {"--out", &batch.out_template.text()}};
    }
    return {{"in_keyword", &batch.in_key},
            {"out_keyword", &batch.out_key},
            {"--in-suffix", &batch.in_suffix},
            {"--out-suffix", &batch.out_suffix}};
}

std::string part_refusal(const char* what, const std::string& text) {
    if (std::none_of(text.begin(), text.end(), is_unpassable)) return {};
    return std::string(what) +
           " holds a double quote or a control character, which cmd.exe cannot pass on";
}

// What cmd.exe makes of the command's text: whether it is still inside
// double quotes at the end, and the last character outside quotes that is
// not white space, with whether a ^ escaped it (outside quotes a ^ takes the
// next character literally; inside, it is a plain character). Also the line
// the command's last program (the one after any & or |) is given, as cmd
// passes it on: without the ^ of its escapes.
struct Scan {
    bool quoted = false;
    char last = '\0';
    bool last_escaped = false;
    std::string passed;
};

Scan scan(const std::string& text) {
    Scan s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        const bool escaped = !s.quoted && c == '^' && i + 1 < text.size();
        if (escaped) c = text[++i];
        if (!escaped && c == '"') s.quoted = !s.quoted;
        if (!escaped && !s.quoted && (c == '&' || c == '|')) {
            s.passed.clear();
        } else {
            s.passed += c;
        }
        if (c != ' ' && c != '\t') {
            s.last = c;
            s.last_escaped = escaped;
        }
    }
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// How a program splits its command line into arguments. The program's name
// is read either as the C runtime reads it, each double quote turning
// quoting on or off up to the first blank outside quotes, or as
// CommandLineToArgvW does, to the next quote when it starts with one and
// else to the first blank, quotes and all. In the arguments a quote after
// an odd number of backslashes is a plain character, and inside quotes ""
// is a plain quote, which in the older runtime and CommandLineToArgvW also
// ends the quoted part.
struct Splitting {
    bool name_to_blank;
    bool pair_ends_quotes;
};

constexpr Splitting splittings[] = {
    {false, true},   // the C runtime before Visual C++ 2008, as in msvcrt.dll
    {false, false},  // the C runtime since, as in the UCRT
    {true, true},    // CommandLineToArgvW
};

// Whether a program splitting `line` so is inside double quotes at its end,
// where the names would follow.
bool ends_quoted(const std::string& line, Splitting how) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    bool quoted = false;
    if (how.name_to_blank && i < line.size() && line[i] == '"') {
        i = line.find('"', i + 1);
        if (i == std::string::npos) return true;
        ++i;
    } else {
        for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
            if (line[i] == '"' && !how.name_to_blank) quoted = !quoted;
        }
        if (quoted) return true;
    }
    std::size_t backslashes = 0;
    for (; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++backslashes;
            continue;
        }
        if (line[i] == '"' && backslashes % 2 == 0) {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                ++i;
                quoted = !how.pair_ends_quotes;
            } else {
                quoted = !quoted;
            }
        }
        backslashes = 0;
    }
    return quoted;
}

std::string command_refusal(const std::string& command) {
    if (command.find_first_of("\r\n") != std::string::npos) {
        return "command holds a line break, which ends cmd.exe's line before the names";
    }
    const Scan s = scan(command);
    if (s.quoted) {
        return "command leaves a double quote open, so cmd.exe would read the names as part "
               "of the command";
    }
    // cmd passes an escaped quote on, and the program takes it for one.
    if (std::any_of(std::begin(splittings), std::end(splittings),
                    [&](Splitting how) { return ends_quoted(s.passed, how); })) {
        return "command passes its program an unmatched double quote, so the program would "
               "read the names as part of one argument";
    }
    if (s.last_escaped) return {};
    if (s.last == '&' || s.last == '|') {
        return std::string("command ends with '") + s.last +
               "', so the names would run as a command of their own";
    }
    if (s.last == '<' || s.last == '>') {
        return std::string("command ends with '") + s.last +
               "', so cmd.exe would take the input name as a file to redirect";
    }
    if (s.last == '^') {
        return "command ends with '^', which would join the input name to its last word";
    }
    return {};
}

// cmd pairs each % of its line with the next and reads the text between as
// a variable's name, up to a ':' that starts a substring (:~) or a
// replacement (:a=b); a name that is not set leaves the text as it is.
// However the command's own % pair up (that depends on what is set), its
// last one may be left open, to pair with the first % of the names. With a
// ':' after it in the command, and no blank right after it, the command
// names the variable there (%cd:~, %PATH:a=), which may well be set, and
// its substring or replacement would take in the names up to that %.
// Otherwise the name would begin with a blank (50% -x png:y) or run on past
// the blank before the names (50%, %cd): no variable is called so, cmd
// leaves the text, and the names' own % still come through (see cmd_quote).
std::string percent_refusal(const Batch& batch) {
    const std::size_t last = batch.command.rfind('%');
    if (last == std::string::npos) return {};
    const std::string after = batch.command.substr(last + 1);
    if (after.find(':') == std::string::npos || (!after.empty() && is_blank(after[0]))) return {};
    // Every frame's names hold the same %, those of their literal text.
    const std::string names = input_name(batch, 0) + output_name(batch, 0);
    if (names.find('%') == std::string::npos) return {};
    return "command leaves a % expansion open, which cmd.exe would close with the % in the names";
}

// A name as one argument, with each % written as `percent`.
std::string quote(const std::string& name, const char* percent) {
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_plain)) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '%') {
            quoted += percent;
        } else {
            quoted += c;
        }
    }
    // Backslashes before the closing quote would escape it.
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == '\\'; --i) quoted += '\\';
    return quoted + "\"";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a variable's name may start with c: a letter, _, or any
// character outside ASCII.
bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether the % at `open` in `command`, closed by the one at `close`, opens
// a variable reference that a batch file should expand (see bat_command).
bool opens_reference(const std::string& command, std::size_t open, std::size_t close) {
    if (open > 0 && is_digit(command[open - 1])) return false;  // 50%, 50%x50%
    if (close == open + 1 || !starts_name(command[open + 1])) return false;
    const std::size_t name_end = std::min(close, command.find(':', open));
    const auto begin = command.begin() + static_cast<std::ptrdiff_t>(open + 1);
    const auto end = command.begin() + static_cast<std::ptrdiff_t>(name_end);
    return std::none_of(begin, end, [](char c) { return is_blank(c) || c == '"'; });
}

}  // namespace

std::string cmd_quote(const std::string& name) {
    // cmd expands %NAME% even inside quotes; "%cd:~,%" expands to nothing
    // and keeps the % from pairing with the next one.
    return quote(name, "%%cd:~,%");
}

std::string bat_quote(const std::string& name) { return quote(name, "%%"); }

std::string bat_command(const std::string& command) {
    std::string written;
    std::size_t i = 0;
    while (i < command.size()) {
        const std::size_t open = command.find('%', i);
        written.append(command, i, open == std::string::npos ? std::string::npos : open - i);
        if (open == std::string::npos) break;
        const std::size_t close = command.find('%', open + 1);
        if (close != std::string::npos && opens_reference(command, open, close)) {
            written.append(command, open, close + 1 - open);
            i = close + 1;
        } else {
            // A % that cmd /c passes on as it is; its closing % (if any)
            // may open a reference of its own.
            written += "%%";
            i = open + 1;
        }
    }
    return written;
}

std::string bat_shown_line(const std::string& command, const std::vector<std::string>& names) {
    std::string line = bat_command(command);
    for (const std::string& name : names) line += " " + bat_quote(name);
    return line;
}

std::string cmd_escaped(const std::string& text, bool quoted) {
    std::string written;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && std::strchr("&|<>()^", c) != nullptr) {
            written += '^';
        }
        written += c;
    }
    return written;
}

namespace {

// `text` with each % written as `percent`.
std::string with_percents(const std::string& text, const char* percent) {
    std::string written;
    for (const char c : text) {
        if (c == '%') {
            written += percent;
        } else {
            written += c;
        }
    }
    return written;
}

}  // namespace

std::string cmd_set_line(const std::string& name, const std::string& value) {
    return "set \"" + cmd_escaped(name + "=" + with_percents(value, "%%cd:~,%"), true) + "\"";
}

std::string bat_set_line(const std::string& name, const std::string& value) {
    return "set \"" + cmd_escaped(name + "=" + with_percents(value, "%%"), true) + "\"";
}

std::string bat_run_line(const std::string& shown) {
    // A closing quote inside the line's own quotes closes them.
    const bool open = std::count(shown.begin(), shown.end(), '"') % 2 != 0;
    // Its status is read on a line of its own, where no quote of the
    // command reaches; a status of 1 or more, or below 0 (0xC0000005), fails.
    return "\"%ComSpec%\" /d /e:on /v:off /s /c ^\"" +
           cmd_escaped(with_percents(shown, "%%"), false) + (open ? "\"" : "^\"") +
           "\nif errorlevel 1 (set \"PALLIX_FAILED=1\") else if not errorlevel 0 set "
           "\"PALLIX_FAILED=1\"";
}

std::string bat_opening() {
    return "@echo off\nsetlocal EnableExtensions DisableDelayedExpansion\nset \"PALLIX_FAILED=\"\n";
}

std::string bat_closing(int failure_exit) {
    return "if defined PALLIX_FAILED exit /b " + std::to_string(failure_exit) + "\nexit /b 0\n";
}

std::string batch_file_name(const std::string& path) {
    const std::string name = path.substr(path.find_last_of("\\/") + 1);
    if (name.size() <= 4) return {};
    std::string kind = name.substr(name.size() - 4);
    std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return kind == ".bat" || kind == ".cmd" ? name : std::string();
}

std::string cmd_shown_line(const std::string& command, const std::vector<std::string>& names) {
    std::string line = command;
    for (const std::string& name : names) line += " " + cmd_quote(name);
    return line;
}

std::string cmd_line(const std::string& command, const std::vector<std::string>& names) {
    return "\"" + cmd_shown_line(command, names) + "\"";
}

namespace {

// The interpreter and its switches, up to the line it runs.
std::string cmd_start(const std::string& interpreter) {
    const bool needs_quotes = interpreter.empty() ||
                              (interpreter.find_first_of(" \t") != std::string::npos &&
                               interpreter.find('"') == std::string::npos);
    const std::string program = needs_quotes ? "\"" + interpreter + "\"" : interpreter;
    return program + " /d /e:on /v:off /s /c ";
}

}  // namespace

std::string cmd_process_line(const std::string& interpreter, const std::string& command,
                             const std::vector<std::string>& names) {
    return cmd_start(interpreter) + cmd_line(command, names);
}

std::string cmd_refusal(const Batch& batch) {
    // cmd.exe would take the first name for the program, or do nothing.
    if (std::all_of(batch.command.begin(), batch.command.end(), is_blank)) {
        return "command is empty";
    }
    if (!batch.names) {
        // Run as written: only what keeps the command whole applies.
        if (batch.command.find_first_of("\r\n") != std::string::npos) {
            return "command holds a line break, which ends cmd.exe's line";
        }
        const std::size_t length = utf16_length("\"" + batch.command + "\"");
        if (length > cmd_line_limit) {
            return "the command line is " + std::to_string(length) +
                   " characters long; cmd.exe takes at most " + std::to_string(cmd_line_limit);
        }
        if (batch.dry_run) {
            // The dry run's lines set the names and the frames for the
            // command, each on a line of its own.
            std::string why;
            for (const NamePart& part : name_parts(batch)) {
                if (why.empty()) why = line_refusal(part.what, *part.text);
            }
            if (!why.empty()) return why;
            constexpr std::size_t set_line = sizeof "set \"PALLIX_FRAMELIST=\"" - 1;
            const auto longest_set = static_cast<std::int64_t>(cmd_line_limit - set_line);
            why = frames_variable_refusal(
                batch, longest_set,
                "the dry run's line that sets it for cmd.exe holds at most " +
                    std::to_string(longest_set));
            if (!why.empty()) return why;
        }
        return frames_variable_refusal(batch, static_cast<std::int64_t>(variable_limit),
                                       "Windows passes at most " +
                                           std::to_string(variable_limit) + " in a variable");
    }
    std::string why;
    for (const NamePart& part : name_parts(batch)) {
        if (why.empty()) why = part_refusal(part.what, *part.text);
    }
    if (why.empty()) why = command_refusal(batch.command);
    if (why.empty()) why = percent_refusal(batch);
    if (!why.empty()) return why;
    // Names are widest at one end of the frames that run: the lowest and
    // the highest.
    for (const std::int32_t frame : {batch.frames.lowest(), batch.frames.highest()}) {
        const std::size_t length = utf16_length(cmd_line(
            batch.command,
            appended_names(batch, input_name(batch, frame), output_name(batch, frame))));
        if (length > cmd_line_limit) {
            return "the command line for frame " + std::to_string(frame) + " is " +
                   std::to_string(length) + " characters long; cmd.exe takes at most " +
                   std::to_string(cmd_line_limit);
        }
    }
    return {};
}

}  // namespace pallix
