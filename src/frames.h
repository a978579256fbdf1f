// Frame numbers and frame names: the operands read as numbers, a frame
// number as a name, and the temporary name an output is written under.
#ifndef PALLIX_FRAMES_H
#define PALLIX_FRAMES_H

#include <cstdint>
#include <string>

#include "batch.h"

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

// The prefix, the frame number zero-padded to at least `width` characters
// after any minus sign, then the suffix: img007, img1234, img-05.
std::string frame_name(const std::string& prefix, std::int32_t frame, int width = 3,
                       const std::string& suffix = std::string());

// The names of one frame.
std::string input_name(const Batch& batch, std::int32_t frame);
std::string output_name(const Batch& batch, std::int32_t frame);

// The name an output is written under with --atomic until its command has
// succeeded: in the output's own directory, hidden, and keeping the
// output's suffix (what follows the last '.' of the final path component,
// a leading '.' not counted), which converters choose the format by:
// small/img0152.jpg gives small/.img0152.pallix-tmp.jpg, img007 gives
// .img007.pallix-tmp. `separators` are the characters that end a directory
// in a path on this platform (path_separators() in files.h).
std::string temporary_name(const std::string& output, const std::string& separators);

}  // namespace pallix

#endif
