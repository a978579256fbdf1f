// What the logs' side files say of the frames' outputs, against what is
// there now (see verify_outputs in report.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "outputs.h"
#include "report.h"

namespace pallix {

namespace {

// Of the outputs around one, how many each side are looked at, how many
// at least, and how much smaller than their median it must be.
constexpr std::size_t neighbours_each_side = 5;
constexpr std::size_t least_neighbours = 4;
constexpr std::uint64_t outlier_ratio = 4;

// The outliers among `sizes`, fingerprinted done outputs in set order.
std::vector<bool> size_outliers(const std::vector<std::uint64_t>& sizes) {
    std::vector<bool> outlier(sizes.size(), false);
    std::vector<std::uint64_t> around;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        around.clear();
        const std::size_t from = i >= neighbours_each_side ? i - neighbours_each_side : 0;
        const std::size_t to = std::min(sizes.size(), i + neighbours_each_side + 1);
        for (std::size_t k = from; k < to; ++k) {
            if (k != i) around.push_back(sizes[k]);
        }
        if (around.size() < least_neighbours) continue;
        const auto middle = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
        std::nth_element(around.begin(), middle, around.end());
        outlier[i] = sizes[i] * outlier_ratio < *middle;
    }
    return outlier;
}

}  // namespace

void verify_outputs(Report& report, const Batch& batch, LogFiles& logs, OutputFiles& outputs) {
    report.verify = batch.verify;
    // Each log's side file: its last line of each frame of the set.
    std::vector<std::unordered_map<std::int32_t, OutputRecord>> recorded(report.logs.size());
    for (std::size_t k = 0; k < report.logs.size(); ++k) {
        const std::string path = outputs_log_name(report.logs[k]);
        OutputsRead read;
        std::string why;
        auto& kept = recorded[k];
        const FrameSet& set = batch.frames;
        if (!read_outputs_log(
                logs, path,
                [&kept, &set](const OutputRecord& r) {
                    if (set.contains(r.frame)) kept[r.frame] = r;
                },
                read, why)) {
            report.warnings.push_back(why + "; skipped");
            kept.clear();
            continue;
        }
        for (const std::string& warning : skipped_line_warnings(path, read.skipped)) {
            report.warnings.push_back(warning);
        }
    }
    // The record of the side file of the log whose record decides, when
    // it is of the same end (a side file behind its log tells nothing).
    std::vector<std::int32_t> sized;  // the fingerprinted done frames, in set order
    std::vector<std::uint64_t> sizes;
    report.walk([&](const FrameItem& stretch, FrameState state, const FrameRecord* r) {
        if (r == nullptr || (state != FrameState::done && state != FrameState::failed)) {
            return true;
        }
        const ReportRecord record = report.record(*r);
        auto& of_log = recorded[record.log];
        const auto found = of_log.find(stretch.from);
        if (found == of_log.end() || found->second.done != (state == FrameState::done)) {
            return true;
        }
        FrameOutputs& frame = report.outputs[stretch.from];
        frame.recorded = std::move(found->second);
        of_log.erase(found);
        if (state != FrameState::done) return true;
        frame.change = compare_output(frame.recorded, outputs, logs, batch.verify);
        switch (frame.change) {
        case OutputChange::missing: ++report.missing; break;
        case OutputChange::truncated: ++report.truncated; break;
        case OutputChange::changed: ++report.changed; break;
        case OutputChange::same:
        case OutputChange::unknown: break;
        }
        if (frame.recorded.fingerprinted) {
            sized.push_back(stretch.from);
            sizes.push_back(frame.recorded.size);
        }
        return true;
    });
    const std::vector<bool> outlier = size_outliers(sizes);
    for (std::size_t i = 0; i < sized.size(); ++i) {
        if (!outlier[i]) continue;
        report.outputs[sized[i]].outlier = true;
        ++report.outliers;
    }
}

namespace {

// The last line of `text` that is not blank, without its line end.
std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    const std::size_t newline = text.find_last_of('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

std::string failure_reason(const Report& report, std::int32_t frame, bool whole_tail) {
    const auto found = report.outputs.find(frame);
    if (found == report.outputs.end() || found->second.recorded.done) return {};
    const OutputRecord& recorded = found->second.recorded;
    std::string why = recorded.check == "-" || recorded.check == "ok" ? "" : recorded.check;
    std::string tail = whole_tail ? recorded.note : last_line(recorded.note);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (!tail.empty()) why += (why.empty() ? "stderr: " : "; stderr: ") + tail;
    return why;
}

std::string output_mark(const Report& report, const FrameGroup& cell) {
    if (cell.frames != 1) return {};
    const auto found = report.outputs.find(cell.first);
    if (found == report.outputs.end()) return {};
    switch (found->second.change) {
    case OutputChange::missing: return "missing";
    case OutputChange::truncated: return "truncated";
    case OutputChange::changed: return "changed";
    case OutputChange::same:
    case OutputChange::unknown: break;
    }
    return found->second.outlier ? "outlier" : std::string();
}

}  // namespace pallix
