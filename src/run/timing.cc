#include "timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pallix {

namespace {

// `value` with `decimals` decimals, its trailing zeros (and point) cut.
std::string decimals_text(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string shown = text;
    if (shown.find('.') != std::string::npos) {
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.') shown.pop_back();
    }
    return shown;
}

}  // namespace

void RunningMedian::add(double value) {
    if (lower_.empty() || value <= lower_.top()) {
        lower_.push(value);
    } else {
        upper_.push(value);
    }
    // Rebalanced: the lower half holds as many as the upper, or one more.
    if (lower_.size() > upper_.size() + 1) {
        upper_.push(lower_.top());
        lower_.pop();
    } else if (upper_.size() > lower_.size()) {
        lower_.push(upper_.top());
        upper_.pop();
    }
}

double RunningMedian::median() const {
    if (lower_.empty()) return 0;
    if (lower_.size() > upper_.size()) return lower_.top();
    return (lower_.top() + upper_.top()) / 2;
}

std::string seconds_text(double seconds) {
    int decimals = 0;
    if (seconds < 1 && seconds > 0) {
        // Two figures below a second, as many decimals as that takes.
        decimals = std::min(6, static_cast<int>(-std::floor(std::log10(seconds))) + 1);
    } else if (seconds < 100) {
        decimals = 1;
    }
    return decimals_text(seconds, decimals) + " s";
}

std::string factor_text(double percent) { return decimals_text(percent / 100, 3); }

}  // namespace pallix
