// Building cmd.exe command lines that carry frame names safely. Plain text
// work, so it builds and is tested on every platform; only the Windows build
// runs what it makes.
#ifndef PALLIX_CMDLINE_H
#define PALLIX_CMDLINE_H

#include <cstddef>
#include <string>

#include "pallix.h"

namespace pallix {

// The longest command line cmd.exe accepts.
constexpr std::size_t cmd_line_limit = 8191;

// A name as one argument of a cmd.exe line: as it is when it is made only
// of letters, digits and _-.+:@,=\/, otherwise in double quotes with every
// % kept from expanding and trailing backslashes doubled. The name must not
// hold a double quote or a control character (see cmd_refusal).
std::string cmd_quote(const std::string& name);

// The text handed to system(): the command, the quoted names, all wrapped in
// one more pair of double quotes for cmd /c to strip.
std::string cmd_line(const std::string& command, const std::string& in_name,
                     const std::string& out_name);

// Why cmd.exe cannot run this batch safely, or empty when it can.
std::string cmd_refusal(const Batch& batch);

}  // namespace pallix

#endif
