// A frame's command line, the same for every platform's interpreter.
#include "interpreter.h"

namespace pallix {

std::string command_line(const Batch& batch, const std::string& in_name,
                         const std::string& out_name, DryRunForm form) {
    return interpreter_line(batch.command, appended_names(batch, in_name, out_name), form);
}

std::string frame_line(const Batch& batch, std::int32_t frame, DryRunForm form) {
    if (!batch.names) return interpreter_line(batch.command, {}, form);
    return command_line(batch, input_name(batch, frame), output_name(batch, frame), form);
}

}  // namespace pallix
