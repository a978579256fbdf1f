// pallix command in_keyword out_keyword f_frame l_frame
#include <cstdio>
#include <cstring>

#include "pallix.h"
#include "run.h"

#ifndef PALLIX_VERSION
#define PALLIX_VERSION "unknown"
#endif

namespace {

const char usage_text[] = "Usage: pallix command in_keyword out_keyword f_frame l_frame\n\n";

bool read_frame(const char* name, const char* text, std::int32_t& value) {
    if (pallix::parse_frame(text, value)) return true;
    std::fprintf(stderr, "pallix: %s '%s' is out of range (-2147483648 to 2147483647)\n", name,
                 text);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("pallix " PALLIX_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Five operands, and an optional sixth that is never read.
    if (argc < 6 || argc > 7) {
        std::fputs("\a", stdout);
        std::fputs(usage_text, stdout);
        return 2;
    }
    pallix::Batch batch;
    batch.command = argv[1];
    batch.in_key = argv[2];
    batch.out_key = argv[3];
    if (!read_frame("f_frame", argv[4], batch.f_frame) ||
        !read_frame("l_frame", argv[5], batch.l_frame)) {
        return 2;
    }
    const std::string refused = pallix::refusal(batch);
    if (!refused.empty()) {
        std::fprintf(stderr, "pallix: %s\n", refused.c_str());
        return 2;
    }
    return pallix::run_batch(batch, stdout);
}
