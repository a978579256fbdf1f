// Why an attempt of a frame failed, as --retry-on and --no-retry-on name
// it, and those options' lists: exit statuses and ranges of them ("1,3-5"),
// signals by name or number ("SIGKILL", "KILL", "sig9"), "timeout" (the
// command ran past its time) and "check" (the output was rejected:
// --check, --min-size, --fail-on). Pure.
#ifndef PALLIX_CAUSES_H
#define PALLIX_CAUSES_H

#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace pallix {

struct Cause {
    enum class Kind {
        exit,     // exited with `code`, not 0
        signal,   // killed by signal `code`
        timeout,  // ran past --timeout
        check,    // its output was rejected
        other,    // could not be started or prepared, or its output not put in place
    };
    Kind kind = Kind::other;
    unsigned long code = 0;
};

// The cause of a failed result: a time out first, then a rejection, then
// how the command ended.
Cause cause_of(const RunResult& result);

class CauseList {
public:
    // Reads `text`, items separated by commas; false with `why` telling
    // which item is not one.
    bool read(const std::string& text, std::string& why);
    bool empty() const { return items_.empty(); }
    bool holds(const Cause& cause) const;

private:
    struct Item {
        Cause::Kind kind = Cause::Kind::exit;
        unsigned long low = 0;  // exit statuses and signals: from low to high
        unsigned long high = 0;
    };
    std::vector<Item> items_;
};

}  // namespace pallix

#endif
