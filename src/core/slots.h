// What each slot of -j is given of the machine, beside its number: the
// values of --slot-env, and with --pin its share of the CPUs pallix may
// run on. Pure: the platform is asked for the CPUs, the commands are
// given what is worked out here.
#ifndef PALLIX_SLOTS_H
#define PALLIX_SLOTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace pallix {

// A variable whose value depends on the slot: NAME=V1,V2,...
struct SlotVariable {
    std::string name;
    std::vector<std::string> values;  // never empty once read
};

// Reads NAME=V1,V2,... (a value may be empty, the list may not); false,
// with `why`, when there is no '=', the name is empty or the list is.
bool read_slot_variable(const std::string& text, SlotVariable& variable, std::string& why);

// The value slot `slot` (from 1) gets: the slot-th, round the list again
// when there are more slots than values (slot k gets value (k-1) mod n).
const std::string& slot_value(const SlotVariable& variable, std::size_t slot);

// The CPUs slot `slot` (from 1) of `jobs` is pinned to, of the `cpus`
// pallix may run on (in their order): its share, those from
// floor((slot-1)n/jobs) to floor(slot n/jobs)-1 of the n; with more slots
// than CPUs, the one at (slot-1) mod n. Empty when `cpus` is.
std::vector<unsigned> slot_cpus(const std::vector<unsigned>& cpus, std::size_t slot,
                                unsigned jobs);

}  // namespace pallix

#endif
