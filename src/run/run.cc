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

Launch launch_of(const Run& run) {
    Launch given;
    given.in_name = run.in_name();
    given.out_name = run.written_name();
    const std::string frame = std::to_string(run.frame());
    std::string all = frame;
    for (std::size_t i = 1; i < run.frames.size(); ++i) {
        all += ' ';
        all += std::to_string(run.frames[i].number);
    }
    given.environment = {
        {"PALLIX_FRAME", frame},
        {"PALLIX_IN", given.in_name},
        {"PALLIX_OUT", given.out_name},
        {"PALLIX_SLOT", std::to_string(run.slot)},
        {"PALLIX_ATTEMPT", std::to_string(run.attempts + 1)},
        {"PALLIX_FIRST", frame},
        {"PALLIX_LAST", std::to_string(run.frames.back().number)},
        {"PALLIX_FRAMES", std::move(all)},
    };
    return given;
}

std::size_t Slots::take() {
    std::size_t slot = 0;
    while (slot < held_.size() && held_[slot]) ++slot;
    if (slot == held_.size()) held_.push_back(false);
    held_[slot] = true;
    return slot + 1;
}

void Slots::free(std::size_t slot) {
    if (slot != 0) held_[slot - 1] = false;
}

}  // namespace pallix
