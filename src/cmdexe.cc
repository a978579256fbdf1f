#include "cmdexe.h"

#include <algorithm>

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

std::string part_refusal(const char* what, const std::string& text) {
    if (std::none_of(text.begin(), text.end(), is_unpassable)) return {};
    return std::string(what) +
           " holds a double quote or a control character, which cmd.exe cannot pass on";
}

// What cmd.exe makes of the command's text: whether it is still inside
// double quotes at the end, and the last character outside quotes that is
// not white space, with whether a ^ escaped it (outside quotes a ^ takes the
// next character literally; inside, it is a plain character).
struct Scan {
    bool quoted = false;
    char last = '\0';
    bool last_escaped = false;
};

Scan scan(const std::string& text) {
    Scan s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            s.quoted = !s.quoted;
            s.last = c;
            s.last_escaped = false;
        } else if (!s.quoted && c == '^') {
            s.last = c;
            s.last_escaped = i + 1 < text.size();
            if (s.last_escaped) s.last = text[++i];
        } else if (c != ' ' && c != '\t') {
            s.last = c;
            s.last_escaped = false;
        }
    }
    return s;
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

}  // namespace

std::string cmd_quote(const std::string& name) {
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_plain)) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        // cmd expands %NAME% even inside quotes; "%cd:~,%" expands to
        // nothing and keeps the % from pairing with the next one.
        if (c == '%') {
            quoted += "%%cd:~,%";
        } else {
            quoted += c;
        }
    }
    // Backslashes before the closing quote would escape it.
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == '\\'; --i) quoted += '\\';
    return quoted + "\"";
}

std::string cmd_shown_line(const std::string& command, const std::string& in_name,
                           const std::string& out_name) {
    return command + " " + cmd_quote(in_name) + " " + cmd_quote(out_name);
}

std::string cmd_line(const std::string& command, const std::string& in_name,
                     const std::string& out_name) {
    return "\"" + cmd_shown_line(command, in_name, out_name) + "\"";
}

std::string cmd_process_line(const std::string& interpreter, const std::string& command,
                             const std::string& in_name, const std::string& out_name) {
    const bool needs_quotes = interpreter.empty() ||
                              (interpreter.find_first_of(" \t") != std::string::npos &&
                               interpreter.find('"') == std::string::npos);
    const std::string program = needs_quotes ? "\"" + interpreter + "\"" : interpreter;
    return program + " /d /e:on /v:off /s /c " + cmd_line(command, in_name, out_name);
}

std::string cmd_refusal(const Batch& batch) {
    std::string why = part_refusal("in_keyword", batch.in_key);
    if (why.empty()) why = part_refusal("out_keyword", batch.out_key);
    if (why.empty()) why = part_refusal("--in-suffix", batch.in_suffix);
    if (why.empty()) why = part_refusal("--out-suffix", batch.out_suffix);
    if (why.empty()) why = command_refusal(batch.command);
    if (!why.empty()) return why;
    // Names are widest at one end of the frames that run: the first and the
    // last (which, with a step, may come before l_frame).
    for (const std::int32_t frame : {batch.f_frame, last_frame(batch)}) {
        const std::size_t length = utf16_length(
            cmd_line(batch.command, input_name(batch, frame), output_name(batch, frame)));
        if (length > cmd_line_limit) {
            return "the command line for frame " + std::to_string(frame) + " is " +
                   std::to_string(length) + " characters long; cmd.exe takes at most " +
                   std::to_string(cmd_line_limit);
        }
    }
    return {};
}

}  // namespace pallix
