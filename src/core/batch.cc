#include "batch.h"

#include "names.h"

namespace pallix {

std::string input_name(const Batch& batch, std::int32_t frame) {
    return frame_name(batch.in_key, frame, batch.width, batch.in_suffix);
}

std::string output_name(const Batch& batch, std::int32_t frame) {
    return frame_name(batch.out_key, frame, batch.width, batch.out_suffix);
}

}  // namespace pallix
