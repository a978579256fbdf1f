#include "clock.h"

#include <chrono>

namespace pallix {

namespace {

template <typename C>
double seconds_of() {
    return std::chrono::duration<double>(C::now().time_since_epoch()).count();
}

class SystemClock final : public Clock {
public:
    double monotonic_seconds() override { return seconds_of<std::chrono::steady_clock>(); }
    double epoch_seconds() override { return seconds_of<std::chrono::system_clock>(); }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace pallix
