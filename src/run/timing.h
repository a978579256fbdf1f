// What --timeout N% measures a command against: the running median of the
// runtimes of the frames done so far, kept as each one is done; and how
// such times are told in messages.
#ifndef PALLIX_TIMING_H
#define PALLIX_TIMING_H

#include <cstddef>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace pallix {

// The median of the numbers added so far, at a logarithmic cost per number
// and none to read: the lower half in a max-heap, the upper half in a
// min-heap, the lower one the larger by at most one.
class RunningMedian {
public:
    void add(double value);
    std::size_t count() const { return lower_.size() + upper_.size(); }
    // The middle number, or the mean of the two middle ones; 0 while none
    // has been added.
    double median() const;

private:
    std::priority_queue<double> lower_;
    std::priority_queue<double, std::vector<double>, std::greater<double>> upper_;
};

// A number of seconds as messages tell it, to about three figures, without
// trailing zeros: "126 s", "12.6 s", "4 s", "0.25 s", "0.004 s".
std::string seconds_text(double seconds);

// A factor such as N% makes, to at most three decimals, without trailing
// zeros: "3" for 300%, "2.5" for 250%, "0.333" for 33.3%.
std::string factor_text(double percent);

}  // namespace pallix

#endif
