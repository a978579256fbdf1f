// Where the bytes a run's command (and its check) writes go, chosen once
// per run when it is taken from the plan: pallix's own stdout and stderr,
// in frame order (output.h), or with --results a pair of files of the
// run's own in a directory, DIR/FRAME.out and DIR/FRAME.err, named by its
// first frame as the names pad it. Each attempt of the command starts the
// pair afresh; the pair of an earlier attempt is kept beside it as
// DIR/FRAME.N.out and DIR/FRAME.N.err (N from 1).
#ifndef PALLIX_SINK_H
#define PALLIX_SINK_H

#include <cstdint>
#include <memory>
#include <string>

#include "batch.h"
#include "files.h"
#include "output.h"
#include "result.h"
#include "stream.h"

namespace pallix {

class Sink {
public:
    virtual ~Sink() = default;

    // Attempt `attempt` (from 1) of the run's command starts; false, with
    // `failure` telling why (unprepared, and for_now when the system lacks
    // descriptors for the moment), when what it writes would have nowhere
    // to go.
    virtual bool attempt(unsigned attempt, RunResult& failure) = 0;

    // What the command (or its check) wrote on `stream`. `held` is the
    // run's output that waits for its turn on pallix's own, whose `lost`
    // tells of what could not be kept.
    virtual void write(Held& held, Stream stream, const std::string& data) = 0;
};

// The sinks of one batch.
class Sinks {
public:
    virtual ~Sinks() = default;

    // The sink of the run whose first frame is `first`.
    virtual std::unique_ptr<Sink> sink(std::int32_t first) = 0;

    // Where what that run wrote is, as the summary names it
    // ("logs/007.out and logs/007.err"); empty when it went to pallix's own.
    virtual std::string where(std::int32_t first) const = 0;
};

// Pallix's own output through `output`, or with --results the files in
// its directory.
std::unique_ptr<Sinks> make_sinks(const Batch& batch, Output& output, Files& files);

// The name of `file` in `directory`, joined by the platform's separator
// unless `directory` ends with one of `separators` (path_separators()).
std::string path_in(const std::string& directory, const std::string& file,
                    const std::string& separators);

}  // namespace pallix

#endif
