// What a running batch is told through its control file (--control): one
// command a line, read as the lines come.
#ifndef PALLIX_STEER_H
#define PALLIX_STEER_H

#include <string>
#include <vector>

namespace pallix {

struct SteerCommand {
    enum class Kind {
        jobs,    // -j N: run at most N frames at once from now on
        more,    // -j +N: N more than now
        fewer,   // -j -N: N fewer than now (at least 1)
        pause,   // start no frame until resume; what runs goes on
        resume,  // start frames again
        drain,   // start no frame again; the batch ends, as stopped, once what runs has ended
        bad,     // not a command: `text` is the line
    };
    Kind kind = Kind::bad;
    unsigned count = 0;  // N, for the -j forms
    std::string text;    // the line as written (without its line end)
};

// The commands of the whole lines of `text` (LF or CRLF ended); blank lines
// and those starting with '#' are passed over. `used` is set to the bytes
// of `text` read: up to the end of its last whole line.
std::vector<SteerCommand> read_steering(const std::string& text, std::size_t& used);

// The -j a command leaves, from `now`, within 1 and `most`.
unsigned steered_jobs(const SteerCommand& command, unsigned now, unsigned most);

}  // namespace pallix

#endif
