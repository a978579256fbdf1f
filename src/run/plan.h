// What the frame loop runs next: the set and this process's part of it
// (all of it unless --shard), its frames taken in set order with their
// names and gathered up to --chunk for one run of the command, and which
// of them have been reached, so that a batch cut short can name the frames
// it left alone. Pure: whether a frame is skipped and which frames the job
// log has done, the loop says through the functions it passes in.
#ifndef PALLIX_PLAN_H
#define PALLIX_PLAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch.h"
#include "framelist.h"
#include "frameset.h"

namespace pallix {

// A frame taken from the set, with its names.
struct Frame {
    std::int32_t number;
    std::int64_t place;  // among the frames of this part, in set order, from 0
    std::string in_name;  // "" when the frames have no input name (--out without --in)
    std::string out_name;
};

class Plan {
public:
    // What becomes of a frame taken: it goes into the run, or it is skipped
    // (and so reached); skip_and_end skips it and ends the run there, as
    // when a stop has come.
    enum class Pick { take, skip, skip_and_end };
    using Picker = std::function<Pick(const Frame&)>;

    // For a stretch of frames, the first that the job log has done, as
    // JobLog::first_done finds it; false when none is. An empty function
    // has none done.
    using FirstDone = std::function<bool(const FrameItem& stretch, std::int32_t& frame)>;

    // The batch must outlive the plan.
    explicit Plan(const Batch& batch);

    // How many frames this part holds.
    std::int64_t total() const { return total_; }

    // True while frames of this part are left to take.
    bool more() const { return more_; }

    // The frames of the next run of the command, in set order: those that
    // `pick` takes, up to --chunk of them, from the frames taken next; each
    // frame skipped among them is reached. Empty when every frame taken
    // was skipped, or none was left.
    std::vector<Frame> next_run(const Picker& pick);

    // The same into `taken`, emptied first, whose room is used again.
    void next_run(const Picker& pick, std::vector<Frame>& taken);

    // The frame at `place` has been written out, skipped or shown, or was
    // dropped. Frames are reached in set order, but for those skipped
    // while earlier ones still run: the frames before the furthest reached
    // count as reached, those earlier ones being reached or dropped later.
    void reached(std::int64_t place);

    // Frames taken that a stop or --fail-fast kept from starting: they are
    // reached, and listed as unreached, before the frames after the
    // furthest reached.
    void drop(const std::vector<Frame>& frames);

    // Adds the frames that a stop or --fail-fast left alone: those dropped,
    // then those of this part after the furthest reached, but those that
    // `first_done` says are done; in a time that grows with the set's
    // items and the done frames found, not with the frames.
    void add_unreached(FrameList& frames, const FirstDone& first_done) const;

    // Hands each stretch of this part's frames to `visit`, in set order,
    // from the first: in a time that grows with the set's items, not with
    // the frames.
    void each_stretch(const std::function<void(const FrameItem&)>& visit) const;

private:
    // The stretches of the `left` frames from `from` on.
    static void stretches(FrameCursor from, std::int64_t left,
                          const std::function<void(const FrameItem&)>& visit);

    const Batch& batch_;
    FrameCursor start_;   // the part's first frame on
    FrameCursor cursor_;  // the frames not yet taken, after next_
    std::int32_t next_ = 0;
    bool more_ = false;       // next_ is a frame of this part, not yet taken
    std::int64_t taken_ = 0;  // frames taken from cursor_
    std::int64_t total_ = 0;  // the frames of this part
    std::int64_t left_ = 0;   // of them, those not yet taken
    FrameCursor reach_;       // the frames after the furthest reached
    std::int64_t reach_place_ = 0;  // how many frames reach_ has passed
    std::vector<std::int32_t> dropped_;  // taken, and kept from starting
};

}  // namespace pallix

#endif
