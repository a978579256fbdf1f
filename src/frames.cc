// Frame numbers, frame names and the frame loop: everything pallix does
// apart from starting a process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "pallix.h"
#include "run.h"

namespace pallix {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text a failed frame is reported with; empty when the frame succeeded.
std::string failure_text(const RunResult& result) {
    switch (result.kind) {
    case RunResult::Kind::exited:
        if (result.code == 0) return {};
        if (result.code >= 0x10000000UL) {  // a Windows status such as 0xC0000005
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%08lX", result.code);
            return std::string("command exited with status ") + hex;
        }
        return "command exited with status " + std::to_string(result.code);
    case RunResult::Kind::signaled:
        return "command killed by signal " + std::to_string(result.code) + " (" +
               result.detail + ")";
    case RunResult::Kind::not_started:
        return "cannot run " + result.detail;
    case RunResult::Kind::not_run:
        break;
    }
    return {};
}

// Remembers the first error met while writing the announcements.
struct WriteState {
    int error = 0;
    void check(bool ok) {
        if (!ok && error == 0) error = errno != 0 ? errno : EIO;
    }
};

void announce(std::FILE* out, const std::string& in_name, const std::string& out_name,
              WriteState& state) {
    errno = 0;
    const bool written = std::fprintf(out, "\n  Input file  = %s\n", in_name.c_str()) >= 0 &&
                         std::fprintf(out, "\n File to be written = %s \n", out_name.c_str()) >= 0;
    // Flushed so that the announcements come before the command's own output.
    state.check(std::fflush(out) == 0 && written);
}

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

std::string frame_name(const std::string& prefix, std::int32_t frame) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(frame));
    return prefix + digits;
}

std::int64_t frame_count(const Batch& batch) {
    if (batch.l_frame <= batch.f_frame) return 1;
    return static_cast<std::int64_t>(batch.l_frame) - batch.f_frame + 1;
}

int run_batch(const Batch& batch, std::FILE* out) {
    WriteState writes;
    std::int64_t failed = 0;
    // The test comes before the increment, so a last frame of INT32_MAX
    // ends the loop like any other.
    for (std::int32_t frame = batch.f_frame;; ++frame) {
        if (const int stop = pending_stop()) end_batch(stop);
        const std::string in_name = frame_name(batch.in_key, frame);
        const std::string out_name = frame_name(batch.out_key, frame);
        announce(out, in_name, out_name, writes);
        const RunResult result = run_frame_command(batch.command, in_name, out_name);
        const std::string failure = failure_text(result);
        if (!failure.empty()) {
            ++failed;
            std::fprintf(stderr, "pallix: frame %d: %s\n", static_cast<int>(frame),
                         failure.c_str());
        }
        if (result.stop != 0) end_batch(result.stop);
        if (frame >= batch.l_frame) break;
    }
    if (failed > 0) {
        std::fprintf(stderr, "pallix: %lld of %lld frames failed\n", static_cast<long long>(failed),
                     static_cast<long long>(frame_count(batch)));
    }
    errno = 0;
    writes.check(std::fflush(out) == 0 && !std::ferror(out));
    if (writes.error != 0) {
        std::fprintf(stderr, "pallix: write error: %s\n", std::strerror(writes.error));
        return 1;
    }
    return failed > 0 ? 1 : 0;
}

}  // namespace pallix
