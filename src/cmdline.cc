#include "cmdline.h"

#include <algorithm>

namespace pallix {

namespace {

bool is_plain(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '_': case '-': case '.': case '+': case ':': case '@': case ',': case '=':
    case '\\': case '/':
        return true;
    default:
        return false;
    }
}

bool is_unpassable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '"' || u < 0x20 || u == 0x7f;
}

// True when cmd.exe would still be inside double quotes after `text`;
// outside quotes a ^ takes the next character literally.
bool leaves_quote_open(const std::string& text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!quoted && text[i] == '^') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        }
    }
    return quoted;
}

std::string prefix_refusal(const char* operand, const std::string& prefix) {
    if (std::none_of(prefix.begin(), prefix.end(), is_unpassable)) return {};
    return std::string(operand) +
           " holds a double quote or a control character, which cmd.exe cannot pass on";
}

}  // namespace

std::string cmd_quote(const std::string& name) {
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_plain)) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        // cmd expands %NAME% even inside quotes; "%cd:~,%" expands to
        // nothing and keeps the % from pairing with the next one.
        quoted += c == '%' ? std::string("%%cd:~,%") : std::string(1, c);
    }
    // Backslashes before the closing quote would escape it.
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == '\\'; --i) quoted += '\\';
    return quoted + "\"";
}

std::string cmd_line(const std::string& command, const std::string& in_name,
                     const std::string& out_name) {
    return "\"" + command + " " + cmd_quote(in_name) + " " + cmd_quote(out_name) + "\"";
}

std::string cmd_refusal(const Batch& batch) {
    std::string why = prefix_refusal("in_keyword", batch.in_key);
    if (why.empty()) why = prefix_refusal("out_keyword", batch.out_key);
    if (!why.empty()) return why;
    if (leaves_quote_open(batch.command)) {
        return "command leaves a double quote open, so cmd.exe would read the names as part "
               "of the command";
    }
    // Names are widest at one end of the range; a last frame before the
    // first is never run.
    const std::int32_t last = std::max(batch.f_frame, batch.l_frame);
    for (const std::int32_t frame : {batch.f_frame, last}) {
        const std::size_t length =
            cmd_line(batch.command, frame_name(batch.in_key, frame), frame_name(batch.out_key, frame))
                .size();
        if (length > cmd_line_limit) {
            return "the command line for frame " + std::to_string(frame) + " is " +
                   std::to_string(length) + " characters long; cmd.exe takes at most " +
                   std::to_string(cmd_line_limit);
        }
    }
    return {};
}

}  // namespace pallix
