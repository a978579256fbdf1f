// Whole numbers and frame numbers read from text.
#include "numbers.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace pallix {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_frame(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude may reach 2^31 when negative; anything above is refused,
    // however many digits follow.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool is_whole_number(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

bool read_whole_number(const char* text, long long low, long long high, long long& value) {
    if (text == nullptr || !is_whole_number(text)) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool read_size(const char* text, std::uint64_t& bytes, std::string& shown) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: break;
        }
    }
    if (shift != 0) digits.pop_back();
    long long n = 0;
    const long long most = (1LL << 62) >> shift;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !read_whole_number(digits.c_str(), 1, most, n)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(n) << shift;
    shown = shift == 0 ? std::to_string(n) + (n == 1 ? " byte" : " bytes")
                       : std::to_string(n) + "kMG"[shift / 10 - 1];
    return true;
}

}  // namespace pallix
