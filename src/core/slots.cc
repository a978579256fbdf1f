#include "slots.h"

namespace pallix {

bool read_slot_variable(const std::string& text, SlotVariable& variable, std::string& why) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        why = "NAME=V1,V2,... (no '=' after the name)";
        return false;
    }
    if (eq == 0) {
        why = "NAME=V1,V2,... (the name is empty)";
        return false;
    }
    if (eq + 1 == text.size()) {
        why = "NAME=V1,V2,... (no value after '=')";
        return false;
    }
    variable.name = text.substr(0, eq);
    variable.values.clear();
    std::size_t from = eq + 1;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        variable.values.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

const std::string& slot_value(const SlotVariable& variable, std::size_t slot) {
    const std::size_t k = slot == 0 ? 0 : slot - 1;
    return variable.values[k % variable.values.size()];
}

std::vector<unsigned> slot_cpus(const std::vector<unsigned>& cpus, std::size_t slot,
                                unsigned jobs) {
    const std::size_t n = cpus.size();
    if (n == 0) return {};
    const std::size_t k = slot == 0 ? 0 : slot - 1;
    const std::size_t j = jobs == 0 ? 1 : jobs;
    if (j > n || k >= j) return {cpus[k % n]};
    const std::size_t first = k * n / j;
    const std::size_t last = (k + 1) * n / j;  // one past
    return std::vector<unsigned>(cpus.begin() + static_cast<std::ptrdiff_t>(first),
                                 cpus.begin() + static_cast<std::ptrdiff_t>(last));
}

}  // namespace pallix
