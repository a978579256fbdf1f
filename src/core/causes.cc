// Why an attempt failed, and the lists that name causes (see causes.h).
#include "causes.h"

#include <algorithm>
#include <cctype>

#include "numbers.h"

namespace pallix {

namespace {

// The signals by their names, with the numbers Linux gives them; a number
// names any other ("sig40").
const std::pair<const char*, unsigned long> signal_names[] = {
    {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"TRAP", 5},  {"ABRT", 6},
    {"BUS", 7},   {"FPE", 8},   {"KILL", 9},  {"USR1", 10}, {"SEGV", 11}, {"USR2", 12},
    {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}, {"XCPU", 24}, {"XFSZ", 25},
};

// Works on its own copy, so the caller keeps the word as typed. The lambda takes unsigned char
// because toupper is undefined for negative char values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Digits alone pass: the test before the parse turns away an empty string, a sign or a space.
// `value` is written only on success, and the bound of 2^32 - 1 lets the cast fit even a 32-bit
// unsigned long.
bool read_status(const std::string& text, unsigned long& value) {
    long long n = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        !read_whole_number(text.c_str(), 0, 4294967295LL, n)) {
        return false;
    }
    value = static_cast<unsigned long>(n);
    return true;
}

}  // namespace

// `code` is set only for exit and signal and stays 0 otherwise; a result that matches no branch
// keeps Kind::other.
Cause cause_of(const RunResult& result) {
    Cause cause;
    if (!result.timed_out.empty()) {
        cause.kind = Cause::Kind::timeout;
    } else if (!result.rejected.empty()) {
        cause.kind = Cause::Kind::check;
    } else if (result.kind == RunResult::Kind::exited) {
        cause.kind = Cause::Kind::exit;
        cause.code = result.code;
    } else if (result.kind == RunResult::Kind::signaled) {
        cause.kind = Cause::Kind::signal;
        cause.code = result.code;
    }
    return cause;
}

bool CauseList::read(const std::string& text, std::string& why) {
    // A second read replaces the first list rather than adding to it.
    items_.clear();
    std::size_t at = 0;
    for (;;) {
        // For the last item find gives npos, which min turns into the text's end. An empty text or
        // a trailing comma thus yields an empty word, which goes to the number branch and fails
        // there.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        const std::string name = upper(word);
        Item item;
        bool ok = true;
        if (name == "TIMEOUT") {
            item.kind = Cause::Kind::timeout;
        } else if (name == "CHECK") {
            item.kind = Cause::Kind::check;
        } else if (name.rfind("SIG", 0) == 0 && name.size() > 3 &&
                   std::isdigit(static_cast<unsigned char>(name[3])) != 0) {
            item.kind = Cause::Kind::signal;
            // The number must be read before its range is tested: "sig9" gives 9 to 9, while
            // "sig0" and "sig65" are refused.
            ok = read_status(name.substr(3), item.low) && item.low >= 1 && item.low <= 64;
            item.high = item.low;
        } else if (name.find_first_not_of("0123456789-") == std::string::npos) {
            // The kind stays at its default, exit. Splitting at the first dash makes "3-5" low 3
            // and high 5; "5-3" fails the order test, "-5" has an empty first half, and "1-2-3"
            // leaves "2-3", which is not all digits.
            const std::size_t dash = name.find('-');
            if (dash == std::string::npos) {
                ok = read_status(name, item.low);
                item.high = item.low;
            } else {
                ok = read_status(name.substr(0, dash), item.low) &&
                     read_status(name.substr(dash + 1), item.high) && item.low <= item.high;
            }
        } else {
            const std::string bare = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
            const auto found =
                std::find_if(std::begin(signal_names), std::end(signal_names),
                             [&bare](const auto& s) { return bare == s.first; });
            ok = found != std::end(signal_names);
            if (ok) {
                item.kind = Cause::Kind::signal;
                item.low = item.high = found->second;
            }
        }
        if (!ok) {
            why = "'" + word +
                  "' is not an exit status (3), a range of them (1-5), a signal (SIGKILL, "
                  "KILL, sig9), timeout or check";
            // A failed read leaves the list empty, without the items before the bad one.
            items_.clear();
            return false;
        }
        items_.push_back(item);
        if (comma == text.size()) return true;
        at = comma + 1;
    }
}

// An empty list holds nothing, and Kind::other never matches, as read makes no such item. With
// "1,3-5", exit 4 matches the second item and exit 2 none.
bool CauseList::holds(const Cause& cause) const {
    return std::any_of(items_.begin(), items_.end(), [&cause](const Item& item) {
        if (item.kind != cause.kind) return false;
        if (cause.kind != Cause::Kind::exit && cause.kind != Cause::Kind::signal) return true;
        return cause.code >= item.low && cause.code <= item.high;
    });
}

}  // namespace pallix
