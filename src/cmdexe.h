// Building cmd.exe command lines that carry frame names safely. Plain text
// work, so it builds and is tested on every platform; only the Windows build
// runs what it makes.
//
// Each frame runs as
//   <interpreter> /d /e:on /v:off /s /c "<command> <in_name> <out_name>"
// /d: no AutoRun commands from the registry; /e:on: command extensions, on
// which the quoting of % relies; /v:off: no delayed expansion, so ! is a
// plain character; /s: cmd strips exactly the first and the last double
// quote and reads the rest as typed, never first trying the whole line as
// a file name (which, with a long name holding a backslash, made Wine's cmd
// give up with "File name is too long." and status 0).
#ifndef PALLIX_CMDEXE_H
#define PALLIX_CMDEXE_H

#include <cstddef>
#include <string>

#include "frames.h"

namespace pallix {

// The longest command line cmd.exe accepts, in UTF-16 units.
constexpr std::size_t cmd_line_limit = 8191;

// A name as one argument of a cmd.exe line: as it is when it is made only
// of letters, digits and _-.+:@\/, otherwise in double quotes with every %
// kept from expanding and trailing backslashes doubled. Quoted are also
// , ; and =, on which cmd splits a batch file's parameters. The name must
// not hold a double quote or a control character (see cmd_refusal).
std::string cmd_quote(const std::string& name);

// What follows /s /c: the command and the quoted names, wrapped in one more
// pair of double quotes for cmd to strip.
std::string cmd_line(const std::string& command, const std::string& in_name,
                     const std::string& out_name);

// The line cmd reads once it has stripped those quotes: what --dry-run shows.
std::string cmd_shown_line(const std::string& command, const std::string& in_name,
                           const std::string& out_name);

// The whole line a frame's process is started with; `interpreter` (COMSPEC,
// else cmd.exe's full path) is quoted when it holds a space or a tab.
std::string cmd_process_line(const std::string& interpreter, const std::string& command,
                             const std::string& in_name, const std::string& out_name);

// Why cmd.exe cannot run this batch safely, or empty when it can.
std::string cmd_refusal(const Batch& batch);

}  // namespace pallix

#endif
