// --fail-on's pattern on POSIX: the C library's own regular expressions,
// which match as grep -E does, at any length of line.
#include <regex.h>

#include <string>

#include "pattern.h"

namespace pallix {

namespace {

class PosixPattern final : public LinePattern {
public:
    PosixPattern() = default;
    ~PosixPattern() override { regfree(&compiled_); }
    PosixPattern(const PosixPattern&) = delete;
    PosixPattern& operator=(const PosixPattern&) = delete;

    bool compile(const std::string& text, std::string& why) {
        const int error = regcomp(&compiled_, text.c_str(), REG_EXTENDED | REG_NOSUB);
        if (error == 0) return true;
        char message[256];
        regerror(error, &compiled_, message, sizeof message);
        why = message;
        return false;
    }

    bool matches(const char* line, std::size_t size) const override {
        // The line's bounds are given, so that it needs no NUL of its own
        // and one inside it does not end it.
        regmatch_t bounds[1];
        bounds[0].rm_so = 0;
        bounds[0].rm_eo = static_cast<regoff_t>(size);
        return regexec(&compiled_, line, 1, bounds, REG_STARTEND) == 0;
    }

private:
    regex_t compiled_{};
};

}  // namespace

std::unique_ptr<LinePattern> make_line_pattern(const std::string& text, std::string& why) {
    auto pattern = std::make_unique<PosixPattern>();
    if (!pattern->compile(text, why)) return nullptr;
    return pattern;
}

}  // namespace pallix
