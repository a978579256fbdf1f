// The batch the report's tests read logs for: "cvt" over img and out, its
// job log jobs.log, the frames of `frames` (a frame list).
#ifndef PALLIX_TEST_REPORT_BATCH_H
#define PALLIX_TEST_REPORT_BATCH_H

#include <gtest/gtest.h>

#include <string>

#include "batch.h"
#include "frameset.h"

namespace pallix_test {

inline pallix::Batch batch_of(const std::string& frames) {
    pallix::Batch batch;
    batch.command = "cvt";
    batch.in_key = "img";
    batch.out_key = "out";
    batch.joblog = "jobs.log";
    std::string why;
    EXPECT_TRUE(pallix::FrameSet::parse(frames, batch.frames, why)) << why;
    return batch;
}

}  // namespace pallix_test

#endif
