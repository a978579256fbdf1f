/*
 * Weighs the memory available against what just-started frames may still take, and writes byte
 * counts as short text; neither function keeps state between calls.
 */
#include "memfree.h"

#include <cmath>

namespace pallix {

MemoryVerdict memory_verdict(std::uint64_t least, const MemoryLook& look) {
    MemoryVerdict verdict;
    if (!look.known || least == 0) return verdict;
    // In doubles the product cannot wrap and `left` may go below zero: 3G available, SIZE 2G and
    // one recent start leave 1G, so no start.
    const double reserved = static_cast<double>(least) * static_cast<double>(look.recent_starts);
    const double left = static_cast<double>(look.available) - reserved;
    verdict.start = left >= static_cast<double>(least);
    // Tests the raw reading, without the reservation; a negative since_end lets the first ending
    // go ahead without a wait.
    verdict.end_youngest = look.available < least / 2 && look.running > 1 &&
                           (look.since_end < 0 || look.since_end >= memory_settle_seconds);
    return verdict;
}

std::string memory_text(std::uint64_t bytes) {
    const struct {
        std::uint64_t size;
        const char* unit;
    } units[] = {{std::uint64_t{1} << 30, "G"}, {std::uint64_t{1} << 20, "M"}, {1024, "k"}};
    for (const auto& u : units) {
        if (bytes < u.size) continue;
        const double value = static_cast<double>(bytes) / static_cast<double>(u.size);
        if (value >= 10) return std::to_string(std::llround(std::floor(value))) + u.unit;
        // Rounded down, so 2047 bytes give "1.9k" and a value just under 10 stays "9.9".
        const long long tenths = std::llround(std::floor(value * 10));
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + u.unit;
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace pallix
