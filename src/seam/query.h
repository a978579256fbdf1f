// Asking a program for what it prints: the part of the platform seam that
// runs an array engine's own tool (scontrol, qstat) once, when a task
// starts. One implementation per platform (query_posix.cc,
// query_win32.cc), chosen by the build.
#ifndef PALLIX_QUERY_H
#define PALLIX_QUERY_H

#include <string>
#include <vector>

namespace pallix {

// Runs `words` (a program found on PATH, and its arguments; no
// interpreter), its standard input the null device and its standard error
// dropped, and takes what it writes on standard output, up to `timeout_ms`.
// False with `why` set when it cannot be started, does not end in time
// (it is then ended) or does not exit with status 0.
bool program_output(const std::vector<std::string>& words, int timeout_ms, std::string& output,
                    std::string& why);

}  // namespace pallix

#endif
