#include "attempt.h"

#include "numbers.h"

namespace pallix {

namespace {

// One engine's counter: where it is, the values it takes, and what they
// are in restarts.
struct Counter {
    const char* engine;
    const char* variable;
    const char* within;        // a variable the engine sets in every job, or null
    long long low;             // the values it takes
    long long high;
    long long first;           // its value on the first run: restarts = value - first
    bool counted;              // false: its value says whether, not how often
    const char* form;          // what its value should be, for the error
};

constexpr long long most = 2147483647;

const Counter counters[] = {
    {"Slurm", "SLURM_RESTART_COUNT", nullptr, 0, most, 0, true, "a count of restarts"},
    {"Grid Engine", "RESTARTED", "SGE_TASK_ID", 0, 1, 0, false, "0 or 1"},
    {"AWS Batch", "AWS_BATCH_JOB_ATTEMPT", nullptr, 1, most, 1, true,
     "an attempt counted from 1"},
    {"Google Cloud Batch", "BATCH_TASK_RETRY_ATTEMPT", nullptr, 0, most, 0, true,
     "a count of retries"},
};

}  // namespace

bool engine_attempt(const Environment& environment, EngineAttempt& attempt, std::string& error) {
    attempt = EngineAttempt();
    for (const Counter& counter : counters) {
        const char* text = environment(counter.variable);
        if (text == nullptr) continue;
        if (counter.within != nullptr && environment(counter.within) == nullptr) continue;
        long long value = 0;
        if (!read_whole_number(text, counter.low, counter.high, value)) {
            error = std::string(counter.variable) + " is '" + text + "', not " + counter.form;
            return false;
        }
        attempt.found = true;
        attempt.engine = counter.engine;
        attempt.variable = counter.variable;
        attempt.value = text;
        attempt.restarts = value - counter.first;
        // Restarted, and not told how often: once at least.
        attempt.counted = counter.counted || attempt.restarts == 0;
        return true;
    }
    return true;
}

}  // namespace pallix
