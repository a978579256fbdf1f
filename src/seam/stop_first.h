// What every platform's commands do once pallix has been asked to stop (by
// the signal or the console's event `stop`, 0 while none has come): waiting
// tells the stop first, before anything else it has to tell, and once; and
// nothing more starts. Each platform notes the stop its own way, and asks
// here what follows from it.
#ifndef PALLIX_STOP_FIRST_H
#define PALLIX_STOP_FIRST_H

#include "commands.h"
#include "result.h"

namespace pallix {

class StopFirst {
public:
    // True the first time it is asked once a stop has come: waiting then
    // tells stop_event(stop) before anything else. False ever after, and
    // while no stop has come.
    bool untold(int stop) {
        if (stop == 0 || told_) return false;
        told_ = true;
        return true;
    }

    // What waiting tells of the stop.
    static Event stop_event(int stop) {
        Event event;
        event.kind = Event::Kind::stop;
        event.stop = stop;
        return event;
    }

    // In a batch that holds its stops: true the first time it is asked once
    // a further stop has come (`again`), which waiting then tells as
    // again_event(stop).
    bool untold_again(bool again) {
        if (!again || again_told_) return false;
        again_told_ = true;
        return true;
    }

    static Event again_event(int stop) {
        Event event = stop_event(stop);
        event.again = true;
        return event;
    }

    // True once a stop has come, with `failure` the start it refused: asked
    // before anything is started, so that nothing is after a stop, but what
    // the stop's holder lets start (`let`: a check while a stop is held).
    static bool refuses_start(int stop, RunResult& failure, bool let = false) {
        if (stop == 0 || let) return false;
        failure = RunResult();
        failure.kind = RunResult::Kind::not_started;
        failure.detail = "stopped";
        failure.stop = stop;
        return true;
    }

private:
    bool told_ = false;
    bool again_told_ = false;
};

}  // namespace pallix

#endif
