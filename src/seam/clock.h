// The clocks the loop reads, passed in so that tests can set the time.
#ifndef PALLIX_CLOCK_H
#define PALLIX_CLOCK_H

namespace pallix {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonic_seconds() = 0;  // only goes forward
    virtual double epoch_seconds() = 0;      // since 1970-01-01 UTC
};

// The system's clocks.
Clock& system_clock();

}  // namespace pallix

#endif
