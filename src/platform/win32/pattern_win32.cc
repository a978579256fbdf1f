// --fail-on's pattern on Windows, which has no POSIX regular expressions of
// its own: the C++ library's, in their POSIX extended grammar. They match
// by recursion as deep as the text is long, so a line is matched on its
// first line_most bytes, which keeps that depth far inside the stack.
#include <regex>
#include <string>

#include "pattern.h"

namespace pallix {

namespace {

constexpr std::size_t line_most = 4096;

class WindowsPattern final : public LinePattern {
public:
    explicit WindowsPattern(const std::string& text)
        : compiled_(text, std::regex::extended | std::regex::nosubs) {}

    bool matches(const char* line, std::size_t size) const override {
        const std::size_t n = size < line_most ? size : line_most;
        return std::regex_search(line, line + n, compiled_);
    }

private:
    std::regex compiled_;
};

}  // namespace

std::unique_ptr<LinePattern> make_line_pattern(const std::string& text, std::string& why) {
    try {
        return std::make_unique<WindowsPattern>(text);
    } catch (const std::regex_error& error) {
        why = error.what();
        return nullptr;
    }
}

}  // namespace pallix
