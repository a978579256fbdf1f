// Black-box tests of what each slot is given of the machine: --slot-env's
// values and --pin's CPUs, as the commands running in the slots find them.
#include <sched.h>

#include <map>
#include <set>

#include "harness.h"

namespace {

using namespace pallix_test;

// The lines the recorder printed, each "SLOT=<k> <rest>", as slot -> the
// set of rests seen in it.
std::map<int, std::set<std::string>> by_slot(const std::string& out, std::size_t& lines) {
    std::map<int, std::set<std::string>> seen;
    std::istringstream in(out);
    std::string line;
    lines = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "SLOT=") != 0) continue;
        const std::size_t space = line.find(' ');
        seen[std::atoi(line.c_str() + 5)].insert(line.substr(space + 1));
        ++lines;
    }
    return seen;
}

TEST_F(Pallix, EachRunningSlotGetsItsOwnValue) {
    std::filesystem::create_directory(path("slots"));
    // Four values over -j 4: one each, so no two running commands share
    // one; a second variable of two values goes round twice.
    Result r = run({"-q", "-j", "4", "--slot-env", "GPU=0,1,2,3", "--slot-env", "HALF=a,b",
                    recorder("--say-var GPU --say-var HALF --hold-slot slots --sleep 0.2"), "img",
                    "out", "1", "12"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t lines = 0;
    auto seen = by_slot(r.out, lines);
    EXPECT_EQ(lines, 24U);
    EXPECT_EQ(seen, (std::map<int, std::set<std::string>>{{1, {"GPU=0", "HALF=a"}},
                                                          {2, {"GPU=1", "HALF=b"}},
                                                          {3, {"GPU=2", "HALF=a"}},
                                                          {4, {"GPU=3", "HALF=b"}}}));

    // -j 8 shares the four values round-robin; a later --slot-env of the
    // same variable replaces the earlier, and an empty value is one.
    std::filesystem::remove_all(path("slots"));
    std::filesystem::create_directory(path("slots"));
    r = run({"-q", "-j", "8", "--slot-env", "GPU=x", "--slot-env", "GPU=0,1,,3",
             recorder("--say-var GPU --hold-slot slots --sleep 0.3"), "img", "out", "1", "24"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    seen = by_slot(r.out, lines);
    EXPECT_EQ(lines, 24U);
    EXPECT_EQ(seen, (std::map<int, std::set<std::string>>{{1, {"GPU=0"}},
                                                          {2, {"GPU=1"}},
                                                          {3, {"GPU="}},
                                                          {4, {"GPU=3"}},
                                                          {5, {"GPU=0"}},
                                                          {6, {"GPU=1"}},
                                                          {7, {"GPU="}},
                                                          {8, {"GPU=3"}}}));
}

TEST_F(Pallix, ASlotVariableThatIsNoneIsRefused) {
    const struct {
        const char* value;
        const char* why;
    } cases[] = {
        {"GPU", "NAME=V1,V2,... (no '=' after the name)"},
        {"=0,1", "NAME=V1,V2,... (the name is empty)"},
        {"GPU=", "NAME=V1,V2,... (no value after '=')"},
        {"PALLIX_SLOT=1,2",
         "NAME=V1,V2,... of a variable of the command's own (pallix sets PALLIX_ ones)"},
    };
    for (const auto& c : cases) {
        const Result r = run({"--slot-env", c.value, recorder(), "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(2)) << c.value;
        EXPECT_EQ(r.out, "") << c.value;
        EXPECT_EQ(r.err, std::string("pallix: --slot-env '") + c.value + "' is not " + c.why +
                             "\nTry 'pallix --help' for more information.\n");
        EXPECT_FALSE(exists(path("log"))) << c.value;
    }
}

// "0-2,5" for 0, 1, 2 and 5.
std::string cpu_ranges(const std::vector<unsigned>& cpus) {
    std::string list;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
        if (j > i) list += "-" + std::to_string(cpus[j]);
        i = j + 1;
    }
    return list;
}

// While it lives, this thread (and so the pallix it starts) may run only
// on the CPUs given.
class CpusHeld {
public:
    explicit CpusHeld(const std::vector<unsigned>& cpus) {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const unsigned cpu : cpus) CPU_SET(cpu, &set);
        ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~CpusHeld() { sched_setaffinity(0, sizeof before_, &before_); }
    CpusHeld(const CpusHeld&) = delete;
    CpusHeld& operator=(const CpusHeld&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t before_{};
    bool ok_ = false;
};

// Up to `most` of the CPUs the test may run on, every other one where
// there are enough, so that a share is not simply a run of numbers.
std::vector<unsigned> some_cpus(std::size_t most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<unsigned> all;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) all.push_back(cpu);
    }
    std::vector<unsigned> some;
    const std::size_t stride = all.size() >= 2 * most ? 2 : 1;
    for (std::size_t i = 0; i < all.size() && some.size() < most; i += stride) {
        some.push_back(all[i]);
    }
    return some;
}

TEST_F(Pallix, PinnedSlotsRunOnTheirShareOfTheCpus) {
    const std::vector<unsigned> cpus = some_cpus(5);
    if (cpus.size() < 3) GTEST_SKIP() << "fewer than 3 CPUs to share";
    const CpusHeld held(cpus);
    ASSERT_TRUE(held.ok());
    const auto share = [&cpus](std::size_t from, std::size_t to) {  // cpus[from..to)
        return "CPUS=" + cpu_ranges(std::vector<unsigned>(cpus.begin() + from, cpus.begin() + to));
    };
    const std::size_t n = cpus.size();
    // Fewer slots than CPUs: floor((k-1)n/j) to floor(kn/j)-1 each; more
    // slots than CPUs: one each, round the mask again.
    std::map<int, std::set<std::string>> halves{{1, {share(0, n / 2)}}, {2, {share(n / 2, n)}}};
    std::map<int, std::set<std::string>> singles;
    for (std::size_t k = 1; k <= n + 1; ++k) {
        singles[static_cast<int>(k)] = {share((k - 1) % n, (k - 1) % n + 1)};
    }
    const std::pair<std::size_t, std::map<int, std::set<std::string>>> cases[] = {
        {2, halves}, {n + 1, singles}};
    std::filesystem::create_directory(path("slots"));
    for (const auto& [jobs, expected] : cases) {
        const Result r = run({"-q", "-j", std::to_string(jobs), "--pin",
                              recorder("--say-cpus --hold-slot slots --sleep 0.3"), "img", "out",
                              "1", std::to_string(3 * (n + 1))});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        std::size_t lines = 0;
        EXPECT_EQ(by_slot(r.out, lines), expected) << "-j " << jobs;
        EXPECT_EQ(lines, 3 * (n + 1));
    }

    // Without --pin every command may run on all of pallix's CPUs.
    const Result r = run({"-q", "-j", "2", recorder("--say-cpus"), "img", "out", "1", "2"});
    std::size_t lines = 0;
    const auto seen = by_slot(r.out, lines);
    EXPECT_EQ(seen, (std::map<int, std::set<std::string>>{{1, {share(0, n)}}, {2, {share(0, n)}}}));
}

}  // namespace
