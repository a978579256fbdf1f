// Whole numbers and frame numbers read from text.
#include "numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace pallix {

namespace {

// These are the six characters the C locale's isspace accepts, compared directly so that neither
// the current locale nor a negative char changes the answer.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads the number by hand into 64 bits. Text after the digits is ignored, so "12abc" gives 12,
// and "abc" or "" gives 0 with success.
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
    // The digits gather as a positive magnitude and the sign is applied last, so both ends of the
    // range go through one loop.
    std::int64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Testing after each digit keeps the magnitude at or below the limit before the next
        // multiplication, so the 64-bit product cannot overflow however long the text is.
        if (magnitude > limit) return false;
    }
    // The negation happens in 64 bits: 2147483648 becomes -2147483648 before it is narrowed, which
    // a 32-bit negation could not do.
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool is_whole_number(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Refuses both the empty text and a sign standing alone.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

bool read_whole_number(const char* text, long long low, long long high, long long& value) {
    // The form is checked first because strtoll by itself would skip leading white space and stop
    // quietly at trailing text.
    if (text == nullptr || !is_whole_number(text)) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise count as a failure here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// Takes the unit letter off the end, reads the rest as a count and shifts it into bytes. `text`
// must not be null, since it goes straight into a string.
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
    // The count is bounded before the shift, so the shifted result stays within 2^62: with k the
    // largest count is 2^52.
    const long long most = (1LL << 62) >> shift;
    // The digits-only test refuses a sign, which read_whole_number would take, and the empty test
    // catches a unit letter alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !read_whole_number(digits.c_str(), 1, most, n)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(n) << shift;
    // The unit is shown in one fixed case: "5m" has shift 20, index 1 in "kMG", and is shown as
    // "5M".
    shown = shift == 0 ? std::to_string(n) + (n == 1 ? " byte" : " bytes")
                       : std::to_string(n) + "kMG"[shift / 10 - 1];
    return true;
}

namespace {

// "+90", "+1.5m", "+2h": seconds from now.
bool read_from_now(const std::string& text, double& seconds) {
    // Drops the leading '+', which read_moment has already found.
    std::string number = text.substr(1);
    double unit = 1;
    if (!number.empty()) {
        switch (number.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        // A unit of 0 means the last character is no unit letter, so it stays in the number and
        // seconds are assumed below.
        default: unit = 0; break;
        }
        if (unit != 0) {
            number.pop_back();
        } else {
            unit = 1;
        }
    }
    // strtod alone would also take signs, exponents, hexadecimal and "inf"; only digits with at
    // most one point get through to it.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".") {
        return false;
    }
    // For "+1.5m" this is 1.5 * 60, or 90 seconds.
    const double value = std::strtod(number.c_str(), nullptr) * unit;
    if (!(value > 0) || !std::isfinite(value)) return false;
    seconds = value;
    return true;
}

// "2026-12-26T15:30" or "2026-12-26T15:30:45", in local time.
bool read_local_time(const std::string& text, double& at) {
    const bool with_seconds = text.size() == 19;
    if (text.size() != 16 && !with_seconds) return false;
    // The short form is 16 characters, so the loop ends before the shape's last ":dd".
    static const char shape[] = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(text[i]) : text[i] != shape[i]) return false;
    }
    const auto field = [&text](std::size_t from, std::size_t length) {
        return std::atoi(text.substr(from, length).c_str());
    };
    std::tm local{};
    local.tm_year = field(0, 4) - 1900;
    local.tm_mon = field(5, 2) - 1;
    local.tm_mday = field(8, 2);
    local.tm_hour = field(11, 2);
    local.tm_min = field(14, 2);
    local.tm_sec = with_seconds ? field(17, 2) : 0;
    local.tm_isdst = -1;  // as the zone has it on that day
    // mktime normalizes its argument in place, so the fields as written are kept to compare with
    // afterwards.
    const std::tm asked = local;
    const std::time_t t = std::mktime(&local);
    // mktime carries 2026-02-30 on to March: such a date is not one.
    if (t == static_cast<std::time_t>(-1) || local.tm_mday != asked.tm_mday ||
        local.tm_mon != asked.tm_mon || asked.tm_hour > 23 || asked.tm_min > 59 ||
        asked.tm_sec > 59) {
        return false;
    }
    at = static_cast<double>(t);
    return true;
}

}  // namespace

// The first character and a 'T' choose among the three forms, and a text that fails its form is
// not tried as another.
bool read_moment(const char* text, double now, double& at) {
    const std::string written = text;
    if (!written.empty() && written[0] == '+') {
        double seconds = 0;
        if (!read_from_now(written, seconds)) return false;
        at = now + seconds;
        return true;
    }
    if (written.find('T') != std::string::npos) return read_local_time(written, at);
    long long epoch = 0;
    // Requiring a digit first refuses the signs that read_whole_number would accept.
    if (written.empty() || !is_digit(written[0]) ||
        !read_whole_number(text, 0, std::numeric_limits<long long>::max(), epoch)) {
        return false;
    }
    at = static_cast<double>(epoch);
    return true;
}

}  // namespace pallix
