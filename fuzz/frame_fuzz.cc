// libFuzzer target: frame operand conversion, frame names, sh, cmd.exe and
// batch-file quoting, the command checks, frame lists and plain commands,
// checked against plain models of what they must do.
//
// Input: a frame operand, then optionally a NUL and a prefix (also read as
// a name template).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "cmdexe.h"
#include "names.h"
#include "numbers.h"
#include "frameset.h"
#include "sh_plain.h"
#include "sh_quote.h"
#include "sh_reader.h"

namespace {

// The model: C-locale white space, one sign, decimal digits; the value is
// compared as text against the limits, so no arithmetic can overflow.
bool model_parse(const std::string& text, std::int64_t& value) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) i = text.size();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string digits = text.substr(i, end - i);
    digits.erase(0, digits.find_first_not_of('0'));
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
        return false;
    }
    value = digits.empty() ? 0 : std::stoll(digits);
    if (negative) value = -value;
    return true;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// What sh reads back from a word sh_quote wrote: plain bytes as they are,
// '...' as its contents, \' as a quote. False when it is not of that form.
bool model_unquote(const std::string& quoted, std::string& word) {
    word.clear();
    for (std::size_t i = 0; i < quoted.size();) {
        if (quoted[i] == '\'') {
            const std::size_t end = quoted.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word += quoted.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (quoted.compare(i, 2, "\\'") == 0) {
            word += '\'';
            i += 2;
        } else {
            const char c = quoted[i++];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || std::string("_-./:@%+=,~").find(c) !=
                                                             std::string::npos;
            // A ~ starts a tilde expansion first in a word and after = or :.
            const bool tilde_start =
                c == '~' && (i == 1 || quoted[i - 2] == '=' || quoted[i - 2] == ':');
            if (!plain || tilde_start) return false;
            word += c;
        }
    }
    return true;
}

// What a batch file reads a line as, with each variable reference read as
// its own text: %% as %, %NAME% as itself. False where it would read a
// parameter (%1, %*, %~) or drop a % that nothing closes.
bool model_batch_read(const std::string& line, std::string& read) {
    read.clear();
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '%') {
            read += line[i++];
            continue;
        }
        if (line.compare(i, 2, "%%") == 0) {
            read += '%';
            i += 2;
            continue;
        }
        const std::size_t close = line.find('%', i + 1);
        if (close == std::string::npos || std::string("0123456789*~").find(line[i + 1]) !=
                                              std::string::npos) {
            return false;
        }
        read += line.substr(i, close + 1 - i);
        i = close + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string operand = input.substr(0, nul);
    const std::string prefix = nul == std::string::npos ? "img" : input.substr(nul + 1);

    std::int32_t value = 12345;
    std::int64_t expected = 0;
    const bool ok = pallix::parse_frame(operand, value);
    check(ok == model_parse(operand, expected));
    if (!ok) {
        check(value == 12345);
        return 0;
    }
    check(value == expected);

    // The name is the prefix, then the number, whole and at least `width` wide.
    const int width = 1 + static_cast<int>(size % 10);
    const std::string name = pallix::frame_name(prefix, value, width);
    check(name.compare(0, prefix.size(), prefix) == 0);
    const std::string number = name.substr(prefix.size());
    check(number.size() >= static_cast<std::size_t>(width));
    char* end = nullptr;
    check(std::strtoll(number.c_str(), &end, 10) == value && *end == '\0');

    // Quoting for cmd.exe: plain names unchanged, others in quotes and
    // never ending in an odd run of backslashes before the closing quote.
    const std::string quoted = pallix::cmd_quote(name);
    if (quoted != name) {
        check(quoted.size() >= name.size() + 2 && quoted.front() == '"' && quoted.back() == '"');
        std::size_t slashes = 0;
        for (std::size_t i = quoted.size() - 1; i > 0 && quoted[i - 1] == '\\'; --i) ++slashes;
        check(slashes % 2 == 0);
    }
    // A batch file reads the command's batch form as the command: no %
    // dropped or taken for a parameter, every reference as written.
    std::string read;
    check(model_batch_read(pallix::bat_command(operand), read) && read == operand);
    // Quoting for sh reads back as exactly the name.
    std::string unquoted;
    check(model_unquote(pallix::sh_quote(name), unquoted) && unquoted == name);
    // The command checks take anything; a refusal points into the command.
    const std::string trimmed = pallix::sh_trimmed(operand);
    if (const std::optional<pallix::ShRefusal> refusal = pallix::sh_check(trimmed)) {
        check(refusal->where <= trimmed.size() && !refusal->why.empty());
    }

    pallix::Batch batch;
    batch.command = operand;
    batch.in_key = prefix;
    batch.out_key = prefix;
    batch.width = width;
    batch.frames = pallix::FrameSet::range(value, value, 1);
    (void)pallix::cmd_refusal(batch);
    // The name above is read back as the batch's output of the frame.
    std::int32_t back = 0;
    check(pallix::output_frame(batch, name, back) && back == value);

    // The prefix read as a template is read or refused with a reason; one
    // that is read names the frame in its width at least, and reads back.
    pallix::NameTemplate name_template;
    std::string why;
    if (pallix::NameTemplate::read(prefix, name_template, why)) {
        check(name_template.width() >= 1 && name_template.width() <= pallix::widest_field);
        const std::string templated = name_template.name(value);
        check(name_template.frame_of(templated, back) && back == value);
        batch.out_template = name_template;
        (void)pallix::cmd_refusal(batch);
    } else {
        check(!why.empty());
    }

    // A frame list is read or refused with a reason; one that is read holds
    // its first frames, in order, each once, between its bounds.
    pallix::FrameSet set;
    std::string error;
    if (pallix::FrameSet::parse(operand, set, error)) {
        pallix::FrameCursor cursor(set);
        std::int32_t frame = 0;
        std::int64_t walked = 0;
        std::int32_t previous = 0;
        for (; walked < 64 && cursor.next(frame); ++walked) {
            check(set.contains(frame) && frame >= set.lowest() && frame <= set.highest());
            check(walked == 0 || frame != previous);
            if (walked == 0) check(frame == set.first());
            previous = frame;
        }
        check(walked >= 1 && walked <= set.count());
    } else {
        check(!error.empty());
    }
    // Plain words are made of plain bytes only.
    for (const std::string& word : pallix::sh_plain_words(operand)) {
        check(!word.empty() && word.find_first_of(" \t'\"$`\\;&|<>(){}*?[#~\n") == std::string::npos);
    }
    return 0;
}
