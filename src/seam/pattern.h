// The pattern of --fail-on, matched against the lines the commands write:
// a POSIX extended regular expression, as grep -E reads it. The part of
// the platform seam that matches text; one implementation per platform
// (pattern_posix.cc, pattern_win32.cc), chosen by the build.
#ifndef PALLIX_PATTERN_H
#define PALLIX_PATTERN_H

#include <cstddef>
#include <memory>
#include <string>

namespace pallix {

class LinePattern {
public:
    virtual ~LinePattern() = default;
    // True when the line of `size` bytes at `line` (its line end left out;
    // it may hold NUL bytes) holds a match.
    virtual bool matches(const char* line, std::size_t size) const = 0;
};

// `text` compiled, or null with `why` telling what is wrong with it.
std::unique_ptr<LinePattern> make_line_pattern(const std::string& text, std::string& why);

}  // namespace pallix

#endif
