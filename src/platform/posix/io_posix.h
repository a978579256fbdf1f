// What the POSIX files of the seam share: writing all of a buffer to a
// descriptor, giving way to a stop that pallix's signal handling has noted.
#ifndef PALLIX_IO_POSIX_H
#define PALLIX_IO_POSIX_H

#include <cstddef>

#include "console.h"

namespace pallix {

// The stop signal pallix has received, 0 when none (set by the handlers
// that make_commands installs).
int posix_stop_signal();

// Writes all of `data` to `fd`, through EINTR and a non-blocking
// descriptor; `error` is errno when it fails. A write interrupted by a stop
// gives up (Written::stopped).
Written posix_write_all(int fd, const char* data, std::size_t size, int& error);

// The same, told whether `fd` may make a write wait (posix_may_wait).
Written posix_write_all(int fd, const char* data, std::size_t size, int& error, bool may_wait);

// False when `fd` is a regular file, which takes a write at once.
bool posix_may_wait(int fd);

}  // namespace pallix

#endif
