// The frame's line as cmd.exe reads it.
#include "cmdexe.h"
#include "interpreter.h"

namespace pallix {

std::string interpreter_refusal(const Batch& batch) { return cmd_refusal(batch); }

std::string interpreter_line(const std::string& command, const std::string& in_name,
                             const std::string& out_name) {
    return cmd_shown_line(command, in_name, out_name);
}

}  // namespace pallix
