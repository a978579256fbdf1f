/*
 * Turns a RunResult into the words pallix reports. ended_text chooses the words, and failure_text
 * builds on it, putting a rejection first and adding "command" before an exit or a signal. Both
 * return an empty string for a plain exit with status 0.
 */
#include "result.h"

#include <cstdio>

namespace pallix {

std::string failure_text(const RunResult& result) {
    if (!result.rejected.empty()) return result.rejected;
    std::string text = ended_text(result);
    // The time and memory texts are complete phrases, so they get no "command" in front even
    // though the kind is an exit or a signal.
    if (result.timed_out.empty() && result.out_of_memory.empty() && (result.kind == RunResult::Kind::exited ||
                                     result.kind == RunResult::Kind::signaled)) {
        return text.empty() ? text : "command " + text;
    }
    return text;
}

std::string ended_text(const RunResult& result) {
    // The limits come before the kind, because a command ended at a limit may still report any
    // status, even 0.
    if (!result.timed_out.empty()) return result.timed_out;
    if (!result.out_of_memory.empty()) return result.out_of_memory;
    switch (result.kind) {
    case RunResult::Kind::exited:
        if (result.code == 0) return {};
        if (result.code >= 0x10000000UL) {  // a Windows status such as 0xC0000005
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%08lX", result.code);
            return std::string("exited with status ") + hex;
        }
        return "exited with status " + std::to_string(result.code);
    case RunResult::Kind::signaled:
        return "killed by signal " + std::to_string(result.code) + " (" +
               result.detail + ")";
    case RunResult::Kind::not_started:
        return "cannot run " + result.detail;
    case RunResult::Kind::unprepared:
    case RunResult::Kind::not_placed:
        return result.detail;
    }
    return {};
}

}  // namespace pallix
