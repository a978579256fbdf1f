// pallix: run a command once per numbered frame, in order.
#ifndef PALLIX_PALLIX_H
#define PALLIX_PALLIX_H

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

// The prefix, the frame number zero-padded to at least `width` characters
// after any minus sign, then the suffix: img007, img1234, img-05.
std::string frame_name(const std::string& prefix, std::int32_t frame, int width = 3,
                       const std::string& suffix = std::string());

enum class Resume {
    none,    // the job log, if any, is only written
    all,     // frames the log records are not run again
    failed,  // frames the log records as succeeded are not run again
};

// Everything a run is told by its command line.
struct Batch {
    std::string command;  // run verbatim by the interpreter
    std::string in_key;   // prefix of the input names
    std::string out_key;  // prefix of the output names
    std::int32_t f_frame = 0;
    std::int32_t l_frame = 0;
    std::int32_t step = 1;  // every step-th frame from f_frame
    int width = 3;          // frame numbers padded to at least this many characters
    std::string in_suffix;
    std::string out_suffix;
    bool dry_run = false;        // show each frame's command line, run nothing
    bool skip_existing = false;  // frames whose output is a non-empty file are skipped
    unsigned jobs = 1;           // frames run at once
    bool fail_fast = false;      // no frame starts after one has failed
    unsigned retries = 0;        // further attempts for a failed frame
    std::string joblog;          // job log file, empty for none
    Resume resume = Resume::none;
    bool progress = false;  // a progress line on stderr
};

// The names of one frame.
std::string input_name(const Batch& batch, std::int32_t frame);
std::string output_name(const Batch& batch, std::int32_t frame);

// How many frames a batch runs: every step-th frame from f_frame up to
// l_frame, and never fewer than one.
std::int64_t frame_count(const Batch& batch);

// The frame after `frame`, or false when it would be past l_frame (or past
// the 32-bit range).
bool next_frame(const Batch& batch, std::int32_t& frame);

// The last frame the batch runs.
std::int32_t last_frame(const Batch& batch);

}  // namespace pallix

#endif
