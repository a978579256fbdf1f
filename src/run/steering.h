// A batch steered while it runs (--control FILE): the file looked at every
// so often, the lines appended to it since obeyed, and what they leave: the
// frames run at once, a pause, a drain.
#ifndef PALLIX_STEERING_H
#define PALLIX_STEERING_H

#include <cstddef>
#include <string>
#include <vector>

#include "clock.h"
#include "files.h"

namespace pallix {

class Steering {
public:
    // Steering by `control`, a file pallix may read ("": none), up to
    // `most` frames at once.
    Steering(const std::string& control, unsigned most, LogFiles& logs, OutputFiles& outputs,
             Clock& clock);

    // From now on: what the file holds already is passed over.
    void start();
    bool steered() const { return next_ >= 0; }
    // When the file is next looked at (monotonic seconds; -1: never).
    double next() const { return next_; }

    // When it is due, the file looked at and its new lines obeyed: `jobs`
    // changed as they ask; what pallix says of each, one line each
    // (without "pallix: " or the line end).
    std::vector<std::string> look(unsigned& jobs);

    bool paused() const { return paused_; }    // no frame starts until resumed
    bool drained() const { return drained_; }  // no frame starts again: the batch ends as stopped

private:
    std::string control_;
    unsigned most_;
    LogFiles& logs_;
    OutputFiles& outputs_;
    Clock& clock_;
    OutputState seen_;       // the file as last looked at
    std::size_t read_ = 0;   // how much of it has been read
    double next_ = -1;
    bool paused_ = false;
    bool drained_ = false;
};

}  // namespace pallix

#endif
