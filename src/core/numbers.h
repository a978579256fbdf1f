// Whole numbers and frame numbers read from text: the frame operands, and
// the numbers options and the environment give.
#ifndef PALLIX_NUMBERS_H
#define PALLIX_NUMBERS_H

#include <cstdint>
#include <string>

namespace pallix {

// Converts a frame operand the way the C library's atoi reads decimal text:
// leading white space, one optional sign, then digits up to the first
// non-digit; no digits gives 0. Returns false, leaving `value` alone, when
// the number read lies outside the signed 32-bit range.
bool parse_frame(const std::string& text, std::int32_t& value);

// True when `text` is a whole decimal number: an optional sign and digits,
// nothing before or after.
bool is_whole_number(const std::string& text);

// A whole number (as above) from `low` to `high` read into `value`, or false
// with `value` left alone.
bool read_whole_number(const char* text, long long low, long long high, long long& value);

// A size in bytes: a whole number above 0, or one followed by k, M or G
// (either case) for that many KiB, MiB or GiB (1k is 1024 bytes), at most
// 2^62. False otherwise; else the bytes, and the size as messages show it
// ("1k", "512 bytes").
bool read_size(const char* text, std::uint64_t& bytes, std::string& shown);

// A moment as --deadline takes it, in seconds since 1970-01-01 UTC: +N,
// +Ns, +Nm or +Nh from `now` (N a decimal number above 0); a local time
// YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS; or whole seconds since the
// epoch. False for anything else, leaving `at` alone; a moment that is
// not after `now` is read (the caller refuses it).
bool read_moment(const char* text, double now, double& at);

}  // namespace pallix

#endif
