// A batch steered while it runs (see steering.h).
#include "steering.h"

#include "steer.h"

namespace pallix {

namespace {

// How often the file is looked at: a line is obeyed within a second.
constexpr double interval = 0.5;

}  // namespace

Steering::Steering(const std::string& control, unsigned most, LogFiles& logs,
                   OutputFiles& outputs, Clock& clock)
    : control_(control), most_(most), logs_(logs), outputs_(outputs), clock_(clock) {}

void Steering::start() {
    if (control_.empty()) return;
    seen_ = outputs_.output_state(control_);
    read_ = seen_.size;
    next_ = clock_.monotonic_seconds() + interval;
}

std::vector<std::string> Steering::look(unsigned& jobs) {
    std::vector<std::string> said;
    if (next_ < 0) return said;
    const double now = clock_.monotonic_seconds();
    if (now < next_) return said;
    next_ = now + interval;
    const OutputState state = outputs_.output_state(control_);
    if (state.size == seen_.size && state.modified == seen_.modified) return said;
    seen_ = state;
    std::string text;
    std::string why;
    bool exists = false;
    if (!logs_.read_file(control_, text, exists, why)) return said;
    if (text.size() < read_) read_ = 0;  // made anew: read from its start
    std::size_t used = 0;
    const std::vector<SteerCommand> commands = read_steering(text.substr(read_), used);
    read_ += used;
    for (const SteerCommand& command : commands) {
        switch (command.kind) {
        case SteerCommand::Kind::jobs:
        case SteerCommand::Kind::more:
        case SteerCommand::Kind::fewer:
            jobs = steered_jobs(command, jobs, most_);
            said.push_back("-j " + std::to_string(jobs));
            break;
        case SteerCommand::Kind::pause:
            paused_ = true;
            said.emplace_back("paused: no frame starts until resume");
            break;
        case SteerCommand::Kind::resume:
            paused_ = false;
            said.emplace_back("resumed");
            break;
        case SteerCommand::Kind::drain:
            drained_ = true;
            said.emplace_back(
                "draining: no frame starts, and the batch ends once those running have ended");
            break;
        case SteerCommand::Kind::bad:
            said.push_back("'" + command.text +
                           "' is not -j N, -j +N, -j -N, pause, resume or drain; passed over");
            break;
        }
    }
    return said;
}

}  // namespace pallix
