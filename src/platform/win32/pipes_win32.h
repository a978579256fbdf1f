// A collected stream of a frame's command on Windows: a named pipe whose
// reading end pallix reads with overlapped I/O, each read's completion
// arriving at the runner's I/O completion port, with one read in flight at
// a time, which keeps memory flat and the stream in order. Used by
// commands_win32.cc, which takes in the completions.
#ifndef PALLIX_PIPES_WIN32_H
#define PALLIX_PIPES_WIN32_H

#include <type_traits>
#include <vector>

#include "io_win32.h"
#include "stream.h"

namespace pallix {

// One collected stream: the reading end of its pipe and the read in flight.
// Standard layout with the OVERLAPPED first, so that a completion's
// OVERLAPPED is its pipe.
struct Pipe {
    OVERLAPPED overlapped{};
    HANDLE handle = nullptr;
    Stream stream = Stream::out;
    int id = -1;
    bool pending = false;  // a read is in flight
    std::vector<char> buffer;
};

static_assert(std::is_standard_layout<Pipe>::value, "a completion's OVERLAPPED is its Pipe");

// Opens a pipe for one stream of a command, its reads' completions coming
// to `port` with `key`: the overlapped reading end for pallix in `pipe`,
// the writing end (inheritable) for the command in `client`. False when it
// cannot, with GetLastError() telling why.
bool open_pipe(Pipe& pipe, Handle& client, HANDLE port, ULONG_PTR key);

// Asks for the next chunk of a pipe; its completion (or its failure at the
// pipe's end) comes through the port. Closes the pipe when nothing more
// can come.
void read_next(Pipe& pipe);

// After its command has ended a pipe is read while it holds anything, then
// closed: a background child left holding it open keeps no frame from
// ending.
void finish_pipe(Pipe& pipe);

void close_pipe(Pipe& pipe);

}  // namespace pallix

#endif
