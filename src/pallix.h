// pallix: run a command once per numbered frame, in order.
#ifndef PALLIX_PALLIX_H
#define PALLIX_PALLIX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace pallix {

// Converts a frame operand the way the C library's atoi reads decimal text:
// leading white space, one optional sign, then digits up to the first
// non-digit; no digits gives 0. Returns false, leaving `value` alone, when
// the number read lies outside the signed 32-bit range.
bool parse_frame(const std::string& text, std::int32_t& value);

// The prefix followed by the frame number, at least three characters wide
// and zero-padded after any minus sign: img007, img1234, img-05.
std::string frame_name(const std::string& prefix, std::int32_t frame);

struct Batch {
    std::string command;  // run verbatim by the interpreter
    std::string in_key;   // prefix of the input names
    std::string out_key;  // prefix of the output names
    std::int32_t f_frame = 0;
    std::int32_t l_frame = 0;
};

// How many frames a batch runs: l_frame - f_frame + 1, and never fewer than one.
std::int64_t frame_count(const Batch& batch);

// Runs the batch frame by frame, announcing each frame on `out` and
// reporting failures on stderr. Returns the exit status: 0 when every
// frame's command succeeded and everything was written, 1 otherwise.
// An interrupted batch does not return: the process ends the way the
// command was stopped.
int run_batch(const Batch& batch, std::FILE* out);

}  // namespace pallix

#endif
