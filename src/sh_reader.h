// How /bin/sh reads a frame's command: POSIX runs it as
//   /bin/sh -c '<command> "$1" "$2"' sh IN OUT
// so the names are arguments, never script text; the reader checks that the
// command leaves them in that role.
#ifndef PALLIX_SH_READER_H
#define PALLIX_SH_READER_H

#include <string>

namespace pallix {

// Empty when sh, given `command "$1" "$2"`, reads the two names as the last
// two arguments of the command's last simple command; otherwise why not, as
// a message to follow "pallix: ". Give it the trimmed command.
std::string sh_refusal(const std::string& command);

}  // namespace pallix

#endif  // PALLIX_SH_READER_H
