// Frame names and the temporary name an output is written under.
#include "names.h"

#include <cstdio>

namespace pallix {

std::string frame_name(const std::string& prefix, std::int32_t frame, int width,
                       const std::string& suffix) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*d", width, static_cast<int>(frame));
    std::string name;
    name.reserve(prefix.size() + 12 + suffix.size());
    name += prefix;
    name += digits;
    name += suffix;
    return name;
}

std::string temporary_name(const std::string& output, const std::string& separators) {
    const std::size_t slash = output.find_last_of(separators);
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
    // A dot in the directory part, or only dots leading the final component
    // (.hidden), begin no suffix.
    if (dot != std::string::npos && output.find_first_not_of('.', base) > dot) {
        dot = std::string::npos;
    }
    if (dot == std::string::npos || dot < base) dot = output.size();
    std::string name;
    name.reserve(output.size() + 13);
    name.append(output, 0, base);
    name += '.';
    name.append(output, base, dot - base);
    name += ".pallix-tmp";
    name.append(output, dot, std::string::npos);
    return name;
}

}  // namespace pallix
