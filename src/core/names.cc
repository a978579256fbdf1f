// Frame names and the names --atomic writes under.
#include "names.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

const char mark_letters[33] = "0123456789abcdefghijklmnopqrstuv";

std::string frame_name(const std::string& prefix, std::int32_t frame, int width,
                       const std::string& suffix) {
    // As "%0*d" writes it: the minus sign counts in the width, the zeros
    // follow it. Written from the end, as printf would be slower here.
    char digits[32];
    char* const end = digits + sizeof digits;
    char* at = end;
    std::int64_t magnitude = frame < 0 ? -static_cast<std::int64_t>(frame) : frame;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    const int sign = frame < 0 ? 1 : 0;
    const int most = static_cast<int>(sizeof digits) - 1 - sign;
    while (end - at < std::min(width - sign, most)) *--at = '0';
    if (sign != 0) *--at = '-';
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
