#include "batch.h"

#include <algorithm>
#include <cctype>

#include "names.h"

namespace pallix {

std::int64_t failure_budget(const Batch& batch, std::int64_t total, std::int64_t ended) {
    if (batch.fail_fast) return 0;
    if (batch.max_failures < 0 || !batch.max_failures_percent) return batch.max_failures;
    constexpr std::int64_t ended_before_share = 20;
    const std::int64_t of = ended < ended_before_share ? total : ended;
    return of * batch.max_failures / 100;
}

std::string input_name(const Batch& batch, std::int32_t frame) {
    if (batch.out_template.given()) return batch.in_template.name(frame);
    return frame_name(batch.in_key, frame, batch.width, batch.in_suffix);
}

std::string output_name(const Batch& batch, std::int32_t frame) {
    if (batch.out_template.given()) return batch.out_template.name(frame);
    return frame_name(batch.out_key, frame, batch.width, batch.out_suffix);
}

std::string frame_number_text(const Batch& batch, std::int32_t frame) {
    // As the output's name pads it: its template's field, when it has one.
    const int width = batch.out_template.given() ? batch.out_template.width() : batch.width;
    return frame_name(std::string(), frame, width);
}

bool output_frame(const Batch& batch, const std::string& name, std::int32_t& frame) {
    if (batch.out_template.given()) return batch.out_template.frame_of(name, frame);
    return NameTemplate::around(batch.out_key, batch.width, batch.out_suffix).frame_of(name, frame);
}

int appended_names_count(const Batch& batch) {
    if (!batch.names) return 0;
    return batch.out_template.given() && !batch.in_template.given() ? 1 : 2;
}

std::vector<std::string> appended_names(const Batch& batch, const std::string& in_name,
                                        const std::string& out_name) {
    switch (appended_names_count(batch)) {
    case 0: return {};
    case 1: return {out_name};
    default: return {in_name, out_name};
    }
}

std::string frames_variable_refusal(const Batch& batch, std::int64_t limit,
                                    const std::string& holder) {
    if (batch.chunk <= 1) return {};
    const std::int64_t longest = widest_frames_text(batch.frames, batch.chunk);
    if (longest <= limit) return {};
    return "--chunk " + std::to_string(batch.chunk) + " would make PALLIX_FRAMES up to " +
           std::to_string(longest) + " characters long, and " + holder + "; --chunk " +
           std::to_string(frames_within_text(batch.frames, limit)) +
           " is the most these frames allow";
}

bool dry_run_sets_environment(const Batch& batch) {
    if (!batch.names) return true;
    const std::string mark = "PALLIX_";
    const auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    };
    return std::search(batch.command.begin(), batch.command.end(), mark.begin(), mark.end(),
                       same) != batch.command.end();
}

}  // namespace pallix
