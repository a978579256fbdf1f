// Frame names, by a prefix or a template, and the names --atomic writes under.
#include "names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

namespace pallix {

namespace {

const char marker[] = ".pallix-";
constexpr std::size_t marker_size = sizeof marker - 1;
// The marks and the '-' between them.
constexpr std::size_t marks_size = batch_mark_size + 1 + file_mark_size;

// Where the suffix of the final component of `output` begins (its size
// when there is none) and where that component begins.
void split_suffix(const std::string& output, const std::string& separators, std::size_t& base,
                  std::size_t& dot) {
    const std::size_t slash = output.find_last_of(separators);
    base = slash == std::string::npos ? 0 : slash + 1;
    dot = output.rfind('.');
    // A dot in the directory part, or only dots leading the final component
    // (.hidden), begin no suffix.
    if (dot != std::string::npos && output.find_first_not_of('.', base) > dot) {
        dot = std::string::npos;
    }
    if (dot == std::string::npos || dot < base) dot = output.size();
}

bool is_mark(const std::string& text, std::size_t at, std::size_t size) {
    if (at + size > text.size()) return false;
    for (std::size_t i = at; i < at + size; ++i) {
        if (text[i] == '\0' || std::strchr(mark_letters, text[i]) == nullptr) return false;
    }
    return true;
}

// A suffix as temporary_name keeps it: nothing, or a '.' and no other.
bool is_suffix(const std::string& text, std::size_t at) {
    return at == text.size() || (text[at] == '.' && text.find('.', at + 1) == std::string::npos);
}

// The frame number padded to `width` characters, a minus sign counted.
// `frame` as "%0*d" writes it, ending at the last of `digits` (a NUL);
// where it begins. The minus sign counts in the width, the zeros follow
// it. Written from the end, as printf would be slower here.
const char* write_number(std::int32_t frame, int width, char (&digits)[32]) {
    char* const end = digits + sizeof digits - 1;
    *end = '\0';
    char* at = end;
    std::int64_t magnitude = frame < 0 ? -static_cast<std::int64_t>(frame) : frame;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    const int sign = frame < 0 ? 1 : 0;
    const int most = static_cast<int>(sizeof digits) - 2 - sign;
    while (end - at < std::min(width - sign, most)) *--at = '0';
    if (sign != 0) *--at = '-';
    return at;
}

// A frame field of a template, at some place of its text.
struct Field {
    std::size_t length = 0;  // of its text; 0: none begins there
    int width = 0;           // the number padded to (1: unpadded)
    bool padded_form = false;  // ## or @@ or more, or %0Nd: how a prefix is seldom written
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_letter(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The width that the digits of `text` from `at` to `end` say (not 0), or 0
// when they are none or begin with 0; more digits than any width has say
// one too wide.
int width_of(const std::string& text, std::size_t at, std::size_t end) {
    if (at == end || text[at] == '0') return 0;
    if (end - at > 3) return widest_field + 1;
    return std::atoi(text.substr(at, end - at).c_str());
}

std::size_t digits_end(const std::string& text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// The frame field that begins at `at` of `text`, if one does.
Field field_at(const std::string& text, std::size_t at) {
    Field field;
    const char c = text[at];
    if (c == '#' || c == '@') {
        std::size_t end = at;
        while (end < text.size() && text[end] == c) ++end;
        field.length = end - at;
        field.width = static_cast<int>(std::min<std::size_t>(end - at, widest_field + 1));
        field.padded_form = field.length >= 2;
        return field;
    }
    if (c == '%') {
        // %d, or %0Nd (flags of more zeros and all).
        if (at + 1 < text.size() && text[at + 1] == 'd') return Field{2, 1, false};
        std::size_t digits = at + 1;
        while (digits < text.size() && text[digits] == '0') ++digits;
        const std::size_t end = digits_end(text, digits);
        const int width = width_of(text, digits, end);
        if (digits == at + 1 || width == 0 || end >= text.size() || text[end] != 'd') return field;
        return Field{end + 1 - at, width, true};
    }
    if (c == '$' && text.compare(at, 2, "$F") == 0) {
        // $F, or $F and one digit, as a variable's whole name.
        std::size_t end = at + 2;
        int width = 1;
        if (end < text.size() && text[end] >= '1' && text[end] <= '9') width = text[end++] - '0';
        if (end < text.size() && is_name_letter(text[end])) return field;
        return Field{end - at, width, false};
    }
    if (c == '<' && text.compare(at, 2, "<F") == 0) {
        if (text.compare(at, 3, "<F>") == 0) return Field{3, 1, false};
        const std::size_t end = digits_end(text, at + 2);
        const int width = width_of(text, at + 2, end);
        if (width == 0 || end >= text.size() || text[end] != '>') return field;
        return Field{end + 1 - at, width, false};
    }
    return field;
}

}  // namespace

bool NameTemplate::read(const std::string& text, NameTemplate& read, std::string& why) {
    NameTemplate t;
    t.text_ = text;
    std::string literal;
    std::string first;  // the text of the first field
    for (std::size_t at = 0; at < text.size();) {
        const Field field = field_at(text, at);
        if (field.length == 0) {
            literal += text[at++];
            continue;
        }
        const std::string written = text.substr(at, field.length);
        if (field.width > widest_field) {
            why = "'" + text + "' holds the frame field ";
            why += written;
            why += ", wider than " + std::to_string(widest_field) + " digits";
            return false;
        }
        if (first.empty()) {
            first = written;
            t.width_ = field.width;
        } else if (field.width != t.width_) {
            why = "'" + text + "' holds frame fields of different widths, ";
            why += first;
            why += " and ";
            why += written;
            why += "; every field of a name is written the same";
            return false;
        }
        t.pieces_.push_back(literal);
        literal.clear();
        at += field.length;
    }
    if (t.pieces_.empty()) {
        why = "'" + text + "' holds no frame field; write the frame number as #### (one # per " +
              "digit), @@@@, %04d, $F4 or <F4>, or unpadded as %d, $F or <F>";
        return false;
    }
    t.pieces_.push_back(literal);
    read = std::move(t);
    return true;
}

NameTemplate NameTemplate::around(const std::string& prefix, int width,
                                  const std::string& suffix) {
    NameTemplate t;
    t.pieces_ = {prefix, suffix};
    t.width_ = width;
    return t;
}

std::string NameTemplate::name(std::int32_t frame) const {
    if (pieces_.empty()) return std::string();
    char digits[32];
    const char* const number = write_number(frame, width_, digits);
    const std::size_t size = std::strlen(number);
    std::string name;
    const auto add = [](std::size_t sum, const std::string& piece) { return sum + piece.size(); };
    const std::size_t length =
        std::accumulate(pieces_.begin(), pieces_.end(), (pieces_.size() - 1) * size, add);
    name.reserve(length);
    name += pieces_.front();
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
        name.append(number, size);
        name += pieces_[i];
    }
    return name;
}

bool NameTemplate::frame_of(const std::string& name, std::int32_t& frame) const {
    if (pieces_.empty() || name.compare(0, pieces_.front().size(), pieces_.front()) != 0) {
        return false;
    }
    // The number of the first field: of each length it may have, the one
    // whose name is `name`, if any (names of two frames always differ).
    const std::size_t at = pieces_.front().size();
    constexpr std::size_t longest = sizeof "-2147483648" - 1;
    for (std::size_t length = 1; length <= longest && at + length <= name.size(); ++length) {
        const std::string number = name.substr(at, length);
        if (number.find_first_not_of("-0123456789") != std::string::npos) break;
        char* end = nullptr;
        const long long value = std::strtoll(number.c_str(), &end, 10);
        if (end == number.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
            continue;
        }
        if (this->name(static_cast<std::int32_t>(value)) == name) {
            frame = static_cast<std::int32_t>(value);
            return true;
        }
    }
    return false;
}

bool holds_frame_field(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (field_at(text, at).padded_form) return true;
    }
    return false;
}

const char mark_letters[33] = "0123456789abcdefghijklmnopqrstuv";

std::string frame_name(const std::string& prefix, std::int32_t frame, int width,
                       const std::string& suffix) {
    char digits[32];
    const char* const at = write_number(frame, width, digits);
    const char* const end = digits + sizeof digits - 1;
    std::string name;
    name.reserve(prefix.size() + static_cast<std::size_t>(end - at) + suffix.size());
    name += prefix;
    name.append(at, end);
    name += suffix;
    return name;
}

std::string directory_of(const std::string& path, const std::string& separators) {
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string mark_text(const unsigned char* bytes, std::size_t size) {
    std::string text(size, '0');
    for (std::size_t i = 0; i < size; ++i) text[i] = mark_letters[bytes[i] % 32];
    return text;
}

std::string temporary_name(const std::string& output, const std::string& separators,
                           const std::string& lead, const std::string& batch_mark,
                           const std::string& file_mark) {
    std::size_t base = 0;
    std::size_t dot = 0;
    split_suffix(output, separators, base, dot);
    std::string name;
    name.reserve(output.size() + lead.size() + marker_size + marks_size);
    name.append(output, 0, base);
    name += lead;
    name.append(output, base, dot - base);
    name += marker;
    name += batch_mark;
    name += '-';
    name += file_mark;
    name.append(output, dot, std::string::npos);
    return name;
}

std::string claim_name(const std::string& directory, const std::string& lead,
                       const std::string& batch_mark) {
    return directory + lead + "pallix-" + batch_mark + ".lock";
}

MarkedName read_marked_name(const std::string& name, const std::string& lead) {
    MarkedName read;
    if (name.compare(0, lead.size(), lead) != 0) return read;
    const std::string claim_lead = lead + "pallix-";
    if (name.size() == claim_lead.size() + batch_mark_size + 5 &&
        name.compare(0, claim_lead.size(), claim_lead) == 0 &&
        is_mark(name, claim_lead.size(), batch_mark_size) &&
        name.compare(name.size() - 5, 5, ".lock") == 0) {
        read.kind = MarkedName::Kind::claim;
        read.batch_mark = name.substr(claim_lead.size(), batch_mark_size);
        return read;
    }
    // The last ".pallix-" that marks and a suffix follow; the rest, read
    // back, must give the same name.
    for (std::size_t at = name.rfind(marker); at != std::string::npos && at > lead.size();
         at = at == 0 ? std::string::npos : name.rfind(marker, at - 1)) {
        const std::size_t marks = at + marker_size;
        if (!is_mark(name, marks, batch_mark_size) || name[marks + batch_mark_size] != '-' ||
            !is_mark(name, marks + batch_mark_size + 1, file_mark_size) ||
            !is_suffix(name, marks + marks_size)) {
            continue;
        }
        const std::string output = name.substr(lead.size(), at - lead.size()) +
                                   name.substr(marks + marks_size);
        const std::string batch_mark = name.substr(marks, batch_mark_size);
        const std::string file_mark = name.substr(marks + batch_mark_size + 1, file_mark_size);
        if (temporary_name(output, "", lead, batch_mark, file_mark) != name) continue;
        read.kind = MarkedName::Kind::temporary;
        read.output = output;
        read.batch_mark = batch_mark;
        return read;
    }
    // The fixed form of earlier versions: .NAME.pallix-tmp.ext.
    const std::string fixed = ".pallix-tmp";
    const std::size_t at = name.rfind(fixed);
    if (name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
        is_suffix(name, at + fixed.size())) {
        const std::string output = name.substr(1, at - 1) + name.substr(at + fixed.size());
        std::size_t base = 0;
        std::size_t dot = 0;
        split_suffix(output, "", base, dot);
        if ("." + output.substr(0, dot) + fixed + output.substr(dot) == name) {
            read.kind = MarkedName::Kind::temporary;
            read.output = output;
        }
    }
    return read;
}

}  // namespace pallix
