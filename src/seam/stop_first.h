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

    // True once a stop has come, with `failure` the start it refused: asked
    // before anything is started, so that nothing is after a stop.
    static bool refuses_start(int stop, RunResult& failure) {
        if (stop == 0) return false;
        failure = RunResult();
        failure.kind = RunResult::Kind::not_started;
        failure.detail = "stopped";
        failure.stop = stop;
        return true;
    }

private:
    bool told_ = false;
};

}  // namespace pallix

#endif
