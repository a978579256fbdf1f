// One run of the command and the slots (see run.h).
#include "run.h"

#include <utility>

#include "framelist.h"

namespace pallix {

std::string label(const Run& run) {
    if (run.frames.size() == 1) return "frame " + std::to_string(run.frame());
    FrameList list;
    for (const Frame& f : run.frames) list.add(f.number);
    return "frames " + list.text();
}

// `frames` must not be empty. For a single frame, PALLIX_FRAME, PALLIX_FIRST, PALLIX_LAST and
// PALLIX_FRAMES all hold the same number.
Variables run_environment(const std::vector<Frame>& frames, const std::string& in_name,
                          const std::string& out_name, std::size_t slot, unsigned attempt) {
    const std::string frame = std::to_string(frames.front().number);
    std::string all = frame;
    std::vector<std::int32_t> numbers{frames.front().number};
    for (std::size_t i = 1; i < frames.size(); ++i) {
        all += ' ';
        all += std::to_string(frames[i].number);
        numbers.push_back(frames[i].number);
    }
    return {
        {"PALLIX_FRAME", frame},
        {"PALLIX_IN", in_name},
        {"PALLIX_OUT", out_name},
        {"PALLIX_SLOT", std::to_string(slot)},
        {"PALLIX_ATTEMPT", std::to_string(attempt)},
        {"PALLIX_FIRST", frame},
        {"PALLIX_LAST", std::to_string(frames.back().number)},
        {"PALLIX_FRAMES", std::move(all)},
        {"PALLIX_FRAMELIST", compact_frames(numbers)},
    };
}

// Keeps a reference to the batch's slot_env, so the batch must outlive this object.
SlotShares::SlotShares(const Batch& batch, std::vector<unsigned> cpus)
    : variables_(batch.slot_env), cpus_(std::move(cpus)), jobs_(batch.jobs) {}

void SlotShares::give(std::size_t slot, Launch& launch) const {
    for (const SlotVariable& variable : variables_) {
        launch.environment.emplace_back(variable.name, slot_value(variable, slot));
    }
    launch.cpus = slot_cpus(cpus_, slot, jobs_);
}

// The run must already hold its slot. A command is told one more than the attempts counted so far,
// so the first, with attempts at 0, is told 1; a check is told the count as it stands.
Launch launch_of(const Run& run, const SlotShares& shares, bool check) {
    Launch given;
    given.in_name = run.in_name();
    given.out_name = run.written_name();
    given.environment = run_environment(run.frames, given.in_name, given.out_name, run.slot,
                                        check ? run.attempts : run.attempts + 1);
    given.check = check;
    // Comes after the environment is assigned, because give appends to it and the assignment would
    // wipe what it added.
    shares.give(run.slot, given);
    return given;
}

// Grows held_ only when every slot in it is held, so the numbers stay as low as they can: with 1
// and 3 held, the next is 2.
std::size_t Slots::take() {
    std::size_t slot = 0;
    while (slot < held_.size() && held_[slot]) ++slot;
    if (slot == held_.size()) held_.push_back(false);
    held_[slot] = true;
    return slot + 1;
}

void Slots::free(std::size_t slot) {
    // Slot 0 holds nothing, and would index before the first element.
    if (slot != 0) held_[slot - 1] = false;
}

}  // namespace pallix
