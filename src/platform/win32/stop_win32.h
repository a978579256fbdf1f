// pallix's handling of a stop on Windows: the handler of the console's
// Ctrl-C and Ctrl-Break and the stop it notes, the wake-up of a runner
// waiting on its completion port, what a stop means for the result of a
// command it came upon, and writing that gives way to a stop. The runner
// (commands_win32.cc) sets it up; the console and the files only write
// through it.
#ifndef PALLIX_STOP_WIN32_H
#define PALLIX_STOP_WIN32_H

#include <csignal>
#include <cstddef>
#include <string>

#include "io_win32.h"
#include "stream.h"

namespace pallix {

// The stop pallix reports for the console's Ctrl-C (SIGINT's number, as on
// POSIX; it only has to be non-zero).
constexpr int console_stop = SIGINT;

// Installs the handler of the console's Ctrl-C and Ctrl-Break, which lasts
// until pallix ends. It wakes a runner waiting on `port` by posting
// `wake_key` to it, and gives a write of the calling thread's that is
// blocked when the stop comes a way out (win32_write_all).
// Holding the stops (`hold`: the commands run in console process groups
// of their own, deaf to Ctrl-C), a further Ctrl-C is noted apart.
void win32_handle_stops(HANDLE port, ULONG_PTR wake_key, bool hold);

// Holding the stops: true once a further Ctrl-C or Ctrl-Break has come.
bool win32_stop_again();

// console_stop once Ctrl-C or Ctrl-Break has reached pallix,
// output_gone_stop once its standard output has gone, 0 before.
int win32_stop();

// The stop that the result of a command which ended with `exit_code`
// carries (RunResult::stop): console_stop when Ctrl-C ended it, or had come
// by the time its end is taken in, since a console process that Ctrl-C
// reached may report any status, 0 among them; 0 otherwise. Holding the
// stops, Ctrl-C reaches no command: only a further one, passed on, does.
int win32_stop_upon(DWORD exit_code);

// Writes all of `data` to `h`; `error` says why it failed. A write blocked
// when a stop comes is cancelled and gives up (`stopped`).
Written win32_write_all(HANDLE h, const char* data, std::size_t size, std::string& error);

}  // namespace pallix

#endif
