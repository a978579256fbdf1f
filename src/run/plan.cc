// The frames the loop runs next and those it has reached (see plan.h).
#include "plan.h"

#include <algorithm>

namespace pallix {

// All three cursors begin at the shard's first frame: start_ stays there, cursor_ runs ahead as
// frames are taken, and reach_ follows as they are reached. The skip must come before the copies.
Plan::Plan(const Batch& batch)
    : batch_(batch), start_(batch.frames), cursor_(batch.frames), reach_(batch.frames) {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    shard_bounds(batch.frames.count(), batch.shard, begin, end);
    start_.skip(begin);
    cursor_ = start_;
    reach_ = start_;
    total_ = end - begin;
    left_ = total_;
    // One frame is read ahead into next_. Testing left_ first keeps an empty part from reading a
    // frame that lies outside it.
    more_ = left_ > 0 && cursor_.next(next_);
}

std::vector<Frame> Plan::next_run(const Picker& pick) {
    std::vector<Frame> taken;
    next_run(pick, taken);
    return taken;
}

void Plan::next_run(const Picker& pick, std::vector<Frame>& taken) {
    taken.clear();
    while (more_ && static_cast<std::int64_t>(taken.size()) < batch_.chunk) {
        // Built before the cursor moves on, since that overwrites next_.
        Frame frame{next_, taken_++, input_name(batch_, next_), output_name(batch_, next_)};
        more_ = --left_ > 0 && cursor_.next(next_);
        const Pick picked = pick(frame);
        if (picked == Pick::take) {
            taken.push_back(std::move(frame));
            continue;
        }
        reached(frame.place);
        if (picked == Pick::skip_and_end) break;
    }
}

// Moves reach_ only forward: with reach_place_ at 3, place 5 passes places 3, 4 and 5 and leaves
// 6, while a place below 3 changes nothing.
void Plan::reached(std::int64_t place) {
    std::int32_t passed = 0;
    while (reach_place_ <= place && reach_.next(passed)) ++reach_place_;
}

void Plan::drop(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
        dropped_.push_back(f.number);
        // Moves reach_ past the frame, so that add_unreached does not list it a second time with
        // the rest.
        reached(f.place);
    }
}

// The cursor is taken by value, so walking it leaves start_ and reach_ where they were.
void Plan::stretches(FrameCursor from, std::int64_t left,
                     const std::function<void(const FrameItem&)>& visit) {
    FrameItem stretch;
    while (left > 0 && from.next_stretch(stretch)) {
        // No further than the part's end.
        const std::int64_t direction = stretch.to >= stretch.from ? 1 : -1;
        // From 10 down to 1 by 3 this gives 9 / 3 + 1 = 4 frames; with 2 left, the stretch is cut
        // to end at 7.
        const std::int64_t frames_in =
            (direction * (static_cast<std::int64_t>(stretch.to) - stretch.from)) / stretch.step +
            1;
        if (frames_in > left) {
            stretch.to =
                static_cast<std::int32_t>(stretch.from + direction * stretch.step * (left - 1));
        }
        left -= std::min(frames_in, left);
        visit(stretch);
    }
}

void Plan::each_stretch(const std::function<void(const FrameItem&)>& visit) const {
    stretches(start_, total_, visit);
}

void Plan::add_unreached(FrameList& frames, const FirstDone& first_done) const {
    for (const std::int32_t f : dropped_) frames.add(f);
    // The part's frames after the furthest reached.
    stretches(reach_, total_ - reach_place_, [&frames, &first_done](FrameItem stretch) {
        for (;;) {
            std::int32_t done = 0;
            if (!first_done || !first_done(stretch, done)) {
                frames.add_stretch(stretch.from, stretch.to, stretch.step);
                break;
            }
            // The frames of the stretch before the done one, and then
            // those after it.
            const std::int64_t step = stretch.to >= stretch.from ? stretch.step : -stretch.step;
            if (done != stretch.from) {
                frames.add_stretch(stretch.from, static_cast<std::int32_t>(done - step),
                                   stretch.step);
            }
            // Stops before from can pass to, which would make the stretch read as one running the
            // other way.
            if (done == stretch.to) break;
            stretch.from = static_cast<std::int32_t>(done + step);
        }
    });
}

}  // namespace pallix
