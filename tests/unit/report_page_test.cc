// Tables of cases for the pictures of a report: the groups of frames the
// strip and the terminal's line show, the slots recovered from the start
// and end times, the page's escaping and dates, and the page itself: a
// cell per frame with its state, rows headed by their first frames, done
// cells shaded only when the runtimes spread, failed runs wide enough to
// see, the histogram's ticks, a mark's word on a cell, nothing of the logs
// as markup, and a size that stays bounded for large sets.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <map>
#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "memory_files.h"
#include "report_batch.h"
#include "report.h"
#include "report_html.h"

namespace {

using pallix::Batch;
using pallix::FrameSet;
using pallix::FrameState;
using pallix::Report;
using pallix_test::MemoryFiles;

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

// A record of `cvt imgNNN outNNN`, as a run of `cvt img out ...` logs it.
std::string record(int frame, double start, double runtime, int exitval = 0, int signal = 0,
                   const std::string& command = "cvt") {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", frame);
    char times[64];
    std::snprintf(times, sizeof times, "%.3f\t%10.3f", start, runtime);
    return std::to_string(frame) + "\t:\t" + times + "\t0\t0\t" + std::to_string(exitval) + "\t" +
           std::to_string(signal) + "\t" + command + " img" + number + " out" + number + "\n";
}

// A record of one frame of a run of --chunk, which runs `render` as it is.
std::string chunk(int frame, double start, double runtime) {
    char times[64];
    std::snprintf(times, sizeof times, "%.3f\t%10.3f", start, runtime);
    return std::to_string(frame) + "\t:\t" + times + "\t0\t0\t0\t0\trender\n";
}

using pallix_test::batch_of;

// The batch's report; the batch must outlive it (the report walks its set).
struct Made {
    Batch batch;
    MemoryFiles disk;
    Report report;
};

std::unique_ptr<Made> made(const std::string& frames, const std::string& log,
                           std::map<std::string, std::string> more = {}) {
    auto m = std::make_unique<Made>();
    m->batch = batch_of(frames);
    m->disk.texts = std::move(more);
    if (!log.empty()) m->disk.texts["jobs.log"] = header + log;
    m->report = pallix::make_report(m->batch, m->disk, m->disk);
    return m;
}

// The strip's cells in page order: each one's data-frame and data-status.
std::vector<std::pair<std::string, std::string>> cells_of(const std::string& page) {
    std::vector<std::pair<std::string, std::string>> cells;
    const std::string frame = "data-frame=\"";
    const std::string status = "data-status=\"";
    for (std::size_t at = page.find(frame); at != std::string::npos; at = page.find(frame, at)) {
        at += frame.size();
        const std::string number = page.substr(at, page.find('"', at) - at);
        const std::size_t tag_end = page.find('>', at);
        const std::size_t s = page.find(status, at);
        EXPECT_LT(s, tag_end) << "a cell without data-status";
        const std::size_t from = s + status.size();
        cells.emplace_back(number, page.substr(from, page.find('"', from) - from));
    }
    return cells;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The part of the page under <h2 id="ID">, to the next heading.
std::string section(const std::string& page, const std::string& id) {
    const std::size_t at = page.find("<h2 id=\"" + id + "\">");
    EXPECT_NE(at, std::string::npos) << id;
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("<h2", at + 1) - at);
}

// An element of the page: its attributes and its text (a rect's title).
struct Element {
    std::map<std::string, std::string> attributes;
    std::string text;
    std::string operator[](const std::string& name) const {
        const auto it = attributes.find(name);
        return it == attributes.end() ? "" : it->second;
    }
    double number(const std::string& name) const { return std::stod((*this)[name]); }
};

// The <TAG> elements of `html`, in order.
std::vector<Element> elements(const std::string& html, const std::string& tag) {
    std::vector<Element> found;
    const std::string open = "<" + tag + " ";
    for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
        Element e;
        const std::size_t end = html.find('>', at);
        std::size_t a = at + open.size();
        while (a < end) {
            const std::size_t eq = html.find("=\"", a);
            if (eq == std::string::npos || eq > end) break;
            const std::size_t close = html.find('"', eq + 2);
            e.attributes[html.substr(a, eq - a)] = html.substr(eq + 2, close - eq - 2);
            a = close + 2;
        }
        if (html[end - 1] != '/') {
            std::size_t from = end + 1;
            if (html.compare(from, 7, "<title>") == 0) from += 7;
            e.text = html.substr(from, html.find('<', from) - from);
        }
        found.push_back(e);
    }
    return found;
}

// The runs of the timeline drawn `cls` (bd done, bf failed).
std::vector<Element> bars(const std::string& page, const std::string& cls) {
    std::vector<Element> found;
    for (const Element& e : elements(section(page, "timeline"), "rect")) {
        if (e["class"] == cls) found.push_back(e);
    }
    return found;
}

TEST(ReportPage, TextIsEscapedAndTimesAreUtc) {
    const struct {
        const char* text;
        const char* html;
    } texts[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a&b \"q\" 'q'", "a&amp;b &quot;q&quot; &#39;q&#39;"},
        {"]]><!--", "]]&gt;&lt;!--"},
        {"tab\tline\nbell\a\x7f", "tab\tline\nbell&#xFFFD;&#xFFFD;"},
        {"кадр 映像", "кадр 映像"},
    };
    for (const auto& t : texts) EXPECT_EQ(pallix::html_text(t.text), t.html) << t.text;
    const struct {
        double epoch;
        const char* text;
    } times[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {1.999, "1970-01-01 00:00:01 UTC"},
        {-1, "1969-12-31 23:59:59 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},
        {1800000000, "2027-01-15 08:00:00 UTC"},
        {4102444799.5, "2099-12-31 23:59:59 UTC"},
        {-62135596800, "0001-01-01 00:00:00 UTC"},
        {253402300799, "9999-12-31 23:59:59 UTC"},
        // What a log may hold besides.
        {253402300800, "a time out of range"},
        {-9.2e18, "a time out of range"},
        {1e300, "a time out of range"},
        {std::nan(""), "a time out of range"},
    };
    for (const auto& t : times) EXPECT_EQ(pallix::utc_time(t.epoch), t.text) << t.epoch;
}

TEST(ReportGroups, FramesAreGroupedInSetOrderEachStateCounted) {
    // 1 done (2 s), 2 failed, 3 done (4 s), 4-9 not run, 10 skipped.
    const std::string log = record(1, 1800000000, 2) + record(2, 1800000000, 1, 3) +
                            record(3, 1800000002, 4);
    const struct {
        const char* frames;
        std::int64_t most;
        // first, last, frames, done, failed, not run, skipped, done runtime
        std::vector<std::vector<double>> groups;
        const char* strip;
    } cases[] = {
        {"1-10", 20,
         {{1, 1, 1, 1, 0, 0, 0, 2},
          {2, 2, 1, 0, 1, 0, 0, 0},
          {3, 3, 1, 1, 0, 0, 0, 4},
          {4, 4, 1, 0, 0, 1, 0, 0},
          {5, 5, 1, 0, 0, 1, 0, 0},
          {6, 6, 1, 0, 0, 1, 0, 0},
          {7, 7, 1, 0, 0, 1, 0, 0},
          {8, 8, 1, 0, 0, 1, 0, 0},
          {9, 9, 1, 0, 0, 1, 0, 0},
          {10, 10, 1, 0, 0, 0, 1, 0}},
         "[#x#......-]  # done  x failed  . not run  - skipped"},
        {"1-10", 4,
         {{1, 3, 3, 2, 1, 0, 0, 6}, {4, 6, 3, 0, 0, 3, 0, 0}, {7, 9, 3, 0, 0, 3, 0, 0},
          {10, 10, 1, 0, 0, 0, 1, 0}},
         "[x..-]  x failed  . not run  - skipped"},
        // In the set's order, counting down; a stretch with no record
        // spread over groups.
        {"10-1", 2, {{10, 6, 5, 0, 0, 4, 1, 0}, {5, 1, 5, 2, 1, 2, 0, 6}}, "[.x]  x failed  . not run"},
        // A group with a frame not run shows as not run.
        {"3,1,20-29", 3, {{3, 21, 4, 2, 0, 2, 0, 6}, {22, 25, 4, 0, 0, 4, 0, 0},
                           {26, 29, 4, 0, 0, 4, 0, 0}},
         "[...]  . not run"},
    };
    for (const auto& c : cases) {
        auto m = std::make_unique<Made>();
        m->batch = batch_of(c.frames);
        m->batch.skip_existing = true;
        m->disk.texts["jobs.log"] = header + log;
        m->disk.finished.insert("out010");
        m->report = pallix::make_report(m->batch, m->disk, m->disk);
        const auto groups = pallix::group_frames(m->report, c.most);
        ASSERT_EQ(groups.size(), c.groups.size()) << c.frames << " in " << c.most;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const auto& g = groups[i];
            const std::vector<double> got = {
                double(g.first), double(g.last),   double(g.frames),  double(g.done),
                double(g.failed), double(g.not_run), double(g.skipped), g.done_runtime};
            EXPECT_EQ(got, c.groups[i]) << c.frames << " in " << c.most << ", group " << i;
            EXPECT_EQ(g.record != nullptr, g.frames == 1 && g.done + g.failed == 1);
        }
        EXPECT_EQ(pallix::report_strip(m->report, static_cast<int>(c.most)), c.strip) << c.frames;
    }
    // Two thousand million frames, in a few groups, at once; and the strip
    // on a terminal follows the counts.
    auto m = made("1-2000000000", log);
    const auto groups = pallix::group_frames(m->report, 50);
    ASSERT_EQ(groups.size(), 50U);
    EXPECT_EQ(groups[0].failed, 1);
    EXPECT_EQ(groups[49].last, 2000000000);
    EXPECT_EQ(groups[49].not_run, 40000000);
    const std::string text = pallix::report_text(m->report, 50);
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "2000000000 frames: 2 done, 1 failed, 1999999997 not run\n"
              "[x.................................................]  x failed  . not run\n");
    EXPECT_EQ(pallix::report_text(m->report, 0), pallix::report_text(m->report));
}

TEST(ReportRuns, SlotsAreRecoveredFromStartAndEndTimes) {
    const double t = 1800000000;
    const struct {
        const char* what;
        std::map<std::string, std::string> logs;  // but the header
        std::vector<int> slots;                   // of the runs, in the logs' order
    } cases[] = {
        {"one at a time", {{"jobs.log", record(1, t, 1) + record(2, t + 1, 1) + record(3, t + 2.5, 1)}},
         {0, 0, 0}},
        {"two at once, a slot freed and taken again (lowest first)",
         {{"jobs.log", record(1, t, 3) + record(2, t + 0.5, 1) + record(3, t + 1.5, 1) +
                           record(4, t + 2, 2) + record(5, t + 3.001, 1)}},
         {0, 1, 1, 2, 0}},
        {"logged by end, not by start",
         {{"jobs.log", record(2, t + 0.5, 0.5) + record(1, t, 2) + record(3, t + 1, 1)}},
         {1, 0, 1}},
        // A runtime and a start each rounded to the millisecond: a run
        // that seems to start a millisecond early takes the slot freed.
        {"milliseconds", {{"jobs.log", record(1, t, 1.001) + record(2, t + 1, 1)}}, {0, 0}},
        {"overlapping by more", {{"jobs.log", record(1, t, 1.003) + record(2, t + 1, 1)}}, {0, 1}},
        // A chunk's records are one run; a log's slots are its own.
        {"chunks and parts",
         {{"jobs.log.0-of-2", chunk(1, t, 2) + chunk(2, t, 2) + chunk(3, t, 2) + record(4, t + 1, 1)},
          {"jobs.log.1-of-2", record(5, t, 2) + record(6, t + 1, 1)}},
         {0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> logs;
        for (const auto& [name, text] : c.logs) logs[name] = header + text;
        auto m = made("1-6", "", logs);
        std::vector<int> slots;
        for (const auto& run : pallix::report_runs(m->report)) slots.push_back(run.slot);
        EXPECT_EQ(slots, c.slots) << c.what;
    }
}

TEST(ReportLogs, WhatCannotBeReadIsWarnedOfAndLeftOut) {
    // The batch's log in logs/ has frame 1 done, a part's log beside it frame 2.
    const std::string part = "logs/jobs.log.1-of-2";
    const struct {
        const char* what;
        std::map<std::string, std::string> unreadable;
        std::vector<std::string> logs, warnings;
        std::int64_t done;
    } cases[] = {
        {"all read", {}, {"logs/jobs.log", part}, {}, 2},
        {"a part's log", {{part, "Permission denied"}}, {"logs/jobs.log"},
         {"cannot read " + part + ": Permission denied; skipped"}, 1},
        // Its log is still read, by its name; the parts' logs are not found.
        {"the directory", {{"logs/", "Permission denied"}}, {"logs/jobs.log"},
         {"cannot read the directory logs/: Permission denied"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_unique<Made>();
        m->batch = batch_of("1-3");
        m->batch.joblog = "logs/jobs.log";
        m->disk.texts = {{"logs/jobs.log", header + record(1, 1800000000, 1)},
                         {part, header + record(2, 1800000000, 1)},
                         {"logs/notes.txt", "not a log's name, not read"}};
        m->disk.unreadable = c.unreadable;
        m->report = pallix::make_report(m->batch, m->disk, m->disk);
        EXPECT_EQ(m->report.logs, c.logs);
        EXPECT_EQ(m->report.warnings, c.warnings);
        const auto whole = pallix::group_frames(m->report, 1);
        ASSERT_EQ(whole.size(), 1U);
        EXPECT_EQ(whole[0].done, c.done);
        EXPECT_EQ(whole[0].not_run, 3 - c.done);
    }
    // The batch's own log is refused, as a run refuses it.
    auto m = std::make_unique<Made>();
    m->batch = batch_of("1-3");
    m->batch.joblog = "logs/jobs.log";
    m->disk.texts = {{"logs/jobs.log", ""}, {part, header + record(2, 1800000000, 1)}};
    m->disk.unreadable = {{"logs/jobs.log", "Input/output error"}};
    m->report = pallix::make_report(m->batch, m->disk, m->disk);
    EXPECT_EQ(m->report.refused, "cannot read logs/jobs.log: Input/output error");
}

TEST(ReportPage, HasACellPerFrameInSetOrderWithItsState) {
    // Frame 5 ran twice, failing the second time (by a signal); 9 was
    // recorded by another command line; out008 is finished.
    const double t = 1800000000;
    const std::string log = record(4, t, 1) + record(5, t, 2) + record(6, t + 1, 0.5, 1) +
                            record(5, t + 3, 1, 0, 9) + record(9, t, 1, 0, 0, "other") +
                            record(7, t + 2, 3, -1);
    auto m = std::make_unique<Made>();
    m->batch = batch_of("9-4,20");
    m->batch.skip_existing = true;
    m->disk.texts["jobs.log"] = header + log;
    m->disk.finished.insert("out008");
    m->report = pallix::make_report(m->batch, m->disk, m->disk);
    const std::string page = pallix::report_html(m->report, m->batch);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"9", "notrun"}, {"8", "skipped"}, {"7", "failed"}, {"6", "failed"},
        {"5", "failed"}, {"4", "done"},    {"20", "notrun"}};
    EXPECT_EQ(cells_of(page), expected);
    EXPECT_EQ(occurrences(page, "data-frame="), expected.size());
    for (const char* title : {"<title>frame 9: not run (recorded by another command line)</title>",
                              "<title>frame 8: skipped (output exists)</title>",
                              "<title>frame 7: failed (not started or timed out), 3.000 s, started "
                              "2027-01-15 08:00:02 UTC</title>",
                              "<title>frame 5: failed (signal 9), 1.000 s, started 2027-01-15 "
                              "08:00:03 UTC</title>",
                              "<title>frame 4: done, 1.000 s, started 2027-01-15 08:00:00 UTC</title>",
                              "<title>frame 20: not run</title>",
                              // The failed and not run as frame lists; the slots.
                              "<th>failed (signal 9), 1 frame</th><td><code>5</code>",
                              "<th>not run, 2 frames</th><td><code>9,20</code>",
                              "jobs.log (3 slots)", "<title>frame 5, slot 2: done, 2.000 s"}) {
        EXPECT_NE(page.find(title), std::string::npos) << title;
    }
    EXPECT_NE(page.find("<pre>" + pallix::html_text(pallix::report_text(m->report)) + "</pre>"),
              std::string::npos);

    // Nothing run yet: every frame not run, and no chart is drawn.
    m = made("1-3", "");
    const std::string empty = pallix::report_html(m->report, m->batch);
    EXPECT_EQ(cells_of(empty), (std::vector<std::pair<std::string, std::string>>{
                                   {"1", "notrun"}, {"2", "notrun"}, {"3", "notrun"}}));
    EXPECT_EQ(occurrences(empty, "No frame has run yet."), 4U);
}

TEST(ReportPage, NothingFromTheLogsOrTheLineBecomesMarkup) {
    const std::string hostile[] = {"<script>alert(1)</script>", "<img src=x onerror=alert(2)>",
                                   "a&b\"c'd", "]]><svg onload=alert(3)>"};
    for (const std::string& name : hostile) {
        auto m = std::make_unique<Made>();
        m->batch = batch_of("1-3");
        m->batch.command = "cvt " + name;
        m->batch.in_key = name + "/in";
        m->batch.joblog = name + ".log";
        m->batch.resume_line = "pallix --resume-failed " + name;
        // A log of that name, a part's log beside it that is not a log.
        m->disk.texts[m->batch.joblog] = header + record(1, 1800000000, 1, 2);
        m->disk.texts[m->batch.joblog + ".0-of-2"] = name + "\n";
        m->report = pallix::make_report(m->batch, m->disk, m->disk);
        ASSERT_EQ(m->report.warnings.size(), 1U);
        const std::string page = pallix::report_html(m->report, m->batch);
        // The tags the page is made of, and no others.
        const std::set<std::string> made_of = {
            "!DOCTYPE", "html", "head", "meta", "title", "style", "body", "h1", "h2", "p",
            "br", "code", "b", "span", "svg", "rect", "text", "line", "table", "tr", "th", "td", "pre"};
        static const std::regex tag("<(/?)([!A-Za-z][A-Za-z0-9]*)");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), tag);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(made_of.count((*it)[2]), 1U) << (*it)[0] << " from " << name;
        }
        for (const char* never : {"onerror", "onload", "<script", "http", "url(", "src="}) {
            // Shown only as text: escaped wherever it appears.
            std::size_t at = page.find(never);
            for (; at != std::string::npos; at = page.find(never, at + 1)) {
                const std::size_t open = page.rfind('<', at);
                const std::size_t close = page.rfind('>', at);
                EXPECT_TRUE(open == std::string::npos || (close != std::string::npos && close > open))
                    << never << " inside a tag, from " << name;
            }
        }
        EXPECT_NE(page.find(pallix::html_text(m->batch.joblog)), std::string::npos);
        EXPECT_NE(page.find("<code>cvt " + pallix::html_text(name)), std::string::npos) << page;
        // Frames 2 and 3 are not run: the line that runs them is shown whole.
        EXPECT_NE(page.find("<p class=\"note\">This line runs them: <code>pallix --resume-failed " +
                            pallix::html_text(name) + "</code></p>"),
                  std::string::npos);
    }
}

TEST(ReportPage, RecordsThatMakeNoSenseMakeAPageOfBoundedSize) {
    // 50 000 records of one moment, each in a slot of its own, and two
    // records far outside any calendar.
    std::string log;
    for (int f = 1; f <= 50000; ++f) log += record(f, 1800000000, 100);
    log += record(50001, -9.2e17, 1) + record(50002, 9.2e17, 1);
    auto m = made("1-50002", log);
    const std::string page = pallix::report_html(m->report, m->batch);
    EXPECT_LE(page.size(), 4000000U);
    // The timeline's rows are bounded: each stands for many slots.
    const std::size_t at = page.find("<h2 id=\"timeline\">");
    ASSERT_NE(at, std::string::npos);
    const std::size_t svg = page.find("<svg", at);
    const std::size_t height = page.find("height=\"", svg) + 8;
    EXPECT_LE(std::stoi(page.substr(height, page.find('"', height) - height)), 600);
    EXPECT_NE(page.find("a row per 278 slots"), std::string::npos);
    EXPECT_NE(page.find("runs are more than the timeline has room for, in 50000 slots"),
              std::string::npos);
    // Times are numbers a person can read, never an integer's overflow.
    EXPECT_EQ(page.find("-153722867280912930"), std::string::npos);
    EXPECT_NE(page.find("from a time out of range ("), std::string::npos);
}

TEST(ReportPage, LargeSetsAreShownInGroupsInABoundedPage) {
    // A run of each frame, eight at a time, one in 97 failing.
    const auto log_of = [](int frames) {
        std::string log;
        double slot_free[8] = {};
        for (int f = 1; f <= frames; ++f) {
            double* slot = std::min_element(slot_free, slot_free + 8);
            const double runtime = 0.5 + (f % 10) * 0.1;
            log += record(f, 1800000000 + *slot, runtime, f % 97 == 0 ? 1 : 0);
            *slot += runtime;
        }
        return log;
    };
    std::map<int, std::size_t> sizes;
    for (const int frames : {1000, 10000, 100000}) {
        auto m = made("1-" + std::to_string(frames), log_of(frames));
        const std::string page = pallix::report_html(m->report, m->batch);
        sizes[frames] = page.size();
        const auto cells = cells_of(page);
        const bool grouped = frames > pallix::page_cells;
        EXPECT_EQ(static_cast<std::int64_t>(cells.size()),
                  grouped ? pallix::page_cells : frames) << frames;
        EXPECT_EQ(page.find("are more than the strip has cells for") != std::string::npos, grouped);
        EXPECT_EQ(page.find("runs are more than the timeline has room for") != std::string::npos,
                  static_cast<std::size_t>(frames) > pallix::page_bars);
        if (grouped) {
            // Each cell 5 frames, the first of them its data-frame.
            EXPECT_EQ(occurrences(page, " data-frames=\"5\""), cells.size());
            EXPECT_EQ(cells[1].first, "6");
            EXPECT_EQ(cells.back().first, "99996");
            EXPECT_EQ(cells[19].second, "failed");  // frames 96-100 hold 97
        }
    }
    // No faster than the frames: ten times the frames, at most ten times
    // the page; once grouped, the cells and bars are bounded, and so is the page.
    EXPECT_LE(sizes[10000], 10 * sizes[1000]);
    EXPECT_LE(sizes[100000], 3 * sizes[10000]);
    EXPECT_LE(sizes[100000], 8000000U);
}

TEST(ReportPage, EachRowOfTheStripIsHeadedByItsFirstFrame) {
    const struct {
        const char* frames;
        std::size_t rows;
        const char* first_rows;  // the numbers heading the first rows
    } cases[] = {
        {"1-10", 1, "1"},
        {"1-1000", 17, "1 61 121"},
        // Counting down, and in the set's own order.
        {"1000-1", 17, "1000 940 880"},
        {"3,1,20-99", 2, "3 79"},
        // Long numbers: a wider margin, fewer cells to a row.
        {"2147482648-2147483647", 18, "2147482648 2147482705 2147482762"},
        {"-99-0", 2, "-99 -39"},
        // Groups of 5 frames: each row headed by its first group's first frame.
        {"1-100000", 84, "1 1196 2391"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        auto m = made(c.frames, record(1, 1800000000, 1) + record(2, 1800000000, 2, 1));
        const std::string strip = section(pallix::report_html(m->report, m->batch), "strip");
        const std::vector<Element> cells = elements(strip, "rect");
        std::vector<Element> labels;
        for (const Element& e : elements(strip, "text")) {
            if (e["class"] == "fn") labels.push_back(e);
        }
        ASSERT_EQ(labels.size(), c.rows);
        std::string first_rows;
        for (std::size_t r = 0; r < labels.size() && r < 3; ++r) {
            first_rows += (r == 0 ? "" : " ") + labels[r].text;
        }
        EXPECT_EQ(first_rows, c.first_rows);
        // Each label is the first cell's of its row, left of it, level with
        // it; every row but the last as long as the first.
        std::size_t row = 0;
        std::size_t in_row = 0;
        std::size_t per_row = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0 && cells[i]["y"] != cells[i - 1]["y"]) {
                if (row == 0) per_row = in_row;
                EXPECT_EQ(in_row, per_row) << "row " << row;
                ++row;
                in_row = 0;
            }
            if (in_row == 0) {
                ASSERT_LT(row, labels.size());
                const Element& label = labels[row];
                EXPECT_EQ(label.text, cells[i]["data-frame"]) << "row " << row;
                EXPECT_EQ(label["text-anchor"], "end");
                EXPECT_LE(label.number("x") + 4, cells[i].number("x"));
                EXPECT_GE(label.number("y"), cells[i].number("y"));
                EXPECT_LE(label.number("y"), cells[i].number("y") + cells[i].number("height"));
                EXPECT_GE(cells[i].number("height"), 10) << "room for the number";
            }
            ++in_row;
        }
        EXPECT_EQ(row + 1, labels.size());
        EXPECT_LE(in_row, per_row == 0 ? in_row : per_row);
        const std::string note = std::to_string(per_row == 0 ? in_row : per_row) + " to a row";
        EXPECT_NE(strip.find(note), std::string::npos) << note;
    }
}

TEST(ReportPage, FailedRunsAreDrawnWideEnoughToSeeAndMoveNoOther) {
    const double t = 1800000000;
    // An hour's run in slot 1; in slot 2 a failure of a millisecond after
    // 100 s and a done run of a millisecond after 200 s; a failure of a
    // millisecond at the very end.
    const std::string log = record(1, t, 3600) + record(2, t + 100, 0.001, 1) +
                            record(3, t + 200, 0.001) + record(4, t + 3599.99, 0.001, 0, 9);
    auto m = made("1-4", log);
    const std::string page = pallix::report_html(m->report, m->batch);
    const std::vector<Element> done = bars(page, "bd");
    const std::vector<Element> failed = bars(page, "bf");
    ASSERT_EQ(done.size(), 2U);
    ASSERT_EQ(failed.size(), 2U);
    const struct {
        const Element& bar;
        const char* x;
        const char* width;
        const char* frame;
    } cases[] = {
        // Where they would be and as wide, but the failures at least 3 px.
        {done[0], "44.0", "949.0", "frame 1, slot 1: done"},
        {done[1], "96.8", "0.5", "frame 3, slot 2: done"},
        {failed[0], "70.4", "3.0", "frame 2, slot 2: failed (exit 1)"},
        {failed[1], "994.0", "3.0", "frame 4, slot 2: failed (signal 9)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bar["x"], c.x) << c.frame;
        EXPECT_EQ(c.bar["width"], c.width) << c.frame;
        EXPECT_EQ(c.bar.text.rfind(c.frame, 0), 0U) << c.bar.text;
    }
    // Drawn after the runs that follow them, so nothing covers them.
    const std::string timeline = section(page, "timeline");
    EXPECT_GT(timeline.find("class=\"bf\""), timeline.rfind("class=\"bd\""));
    EXPECT_NE(timeline.find("a failed run at least 3 pixels wide"), std::string::npos);

    // Too many runs for a bar each: a failure's column is 3 px wide all
    // the same, drawn over its neighbours.
    std::string many;
    for (int f = 1; f <= 5000; ++f) many += record(f, t + f, 1, f == 2500 ? 2 : 0);
    m = made("1-5000", many);
    const std::string busy = pallix::report_html(m->report, m->batch);
    const std::vector<Element> red = bars(busy, "bf");
    ASSERT_EQ(red.size(), 1U);
    EXPECT_EQ(red[0]["width"], "3.0");
    EXPECT_NE(red[0].text.find("1 failed"), std::string::npos) << red[0].text;
    const std::string rows = section(busy, "timeline");
    EXPECT_GT(rows.find("class=\"bf\""), rows.rfind("class=\"b4\""));
}

TEST(ReportPage, DoneCellsAreShadedOnlyWhenTheirRuntimesSpread) {
    const struct {
        std::vector<double> runtimes;  // of frames 1, 2, ...
        const char* classes;           // of their cells
        bool shaded;
    } cases[] = {
        {{1, 1.2, 1.4}, "d2 d2 d2", false},  // the slowest less than 1.5 times the quickest
        {{5, 5, 5}, "d2 d2 d2", false},
        {{2, 3, 2.5}, "d0 d4 d2", true},  // 1.5 times
        {{1, 1, 1, 10}, "d0 d0 d0 d4", true},
        {{0.001, 0.005}, "d2 d2", false},  // five times, but 4 ms: rounding and noise
        {{0, 0.02}, "d0 d4", true},
        {{0.1, 0.11}, "d2 d2", false},
    };
    for (const auto& c : cases) {
        std::string log;
        for (std::size_t i = 0; i < c.runtimes.size(); ++i) {
            log += record(static_cast<int>(i) + 1, 1800000000, c.runtimes[i]);
        }
        // One frame failed, one not run: their colours stay as they are.
        const int n = static_cast<int>(c.runtimes.size());
        log += record(n + 1, 1800000000, 1, 1);
        auto m = made("1-" + std::to_string(n + 2), log);
        const std::string strip = section(pallix::report_html(m->report, m->batch), "strip");
        std::string classes;
        for (const Element& e : elements(strip, "rect")) classes += e["class"] + " ";
        const bool shaded = c.shaded;
        EXPECT_EQ(classes, std::string(c.classes) + " fl nr ") << c.classes;
        EXPECT_EQ(strip.find("done, quickest") != std::string::npos, shaded) << c.classes;
        EXPECT_EQ(strip.find("Done frames are shaded by runtime") != std::string::npos, shaded);
        EXPECT_EQ(strip.find("Done frames are of one colour") != std::string::npos, !shaded);
    }
    const struct {
        double quickest, slowest;
        bool spread;
    } rule[] = {{1, 1.49, false}, {1, 1.5, true}, {0, 0.009, false}, {0, 0.01, true},
                {0.01, 0.019, false}, {0.01, 0.02, true}, {100, 149, false}, {100, 150, true}};
    for (const auto& r : rule) {
        EXPECT_EQ(pallix::runtimes_spread(r.quickest, r.slowest), r.spread)
            << r.quickest << " to " << r.slowest;
    }
}

TEST(ReportPage, TheHistogramHasTicksOfRuntimeAcrossAndOfFramesUpTheSide) {
    const struct {
        double seconds, step;
        const char* text;
    } ticks[] = {
        {0, 0.1, "0"},           {0.3, 0.1, "300 ms"},      {0.0005, 0.0005, "0.5 ms"},
        {0.00025, 5e-5, "0.25 ms"}, {1.5, 0.5, "1.5 s"},    {2, 0.5, "2 s"},
        {1.234, 0.001, "1.234 s"}, {45, 15, "45 s"},        {75, 15, "1 min 15 s"},
        {120, 60, "2 min"},       {61.5, 0.5, "1 min 1.5 s"}, {5400, 1800, "1 h 30 min"},
        {7200, 3600, "2 h"},      {3601, 1, "1 h 1 s"},     {172800, 86400, "48 h"},
        {-1, 1, "-1 s"},          {1e13, 1e12, "1e+13 s"},
    };
    for (const auto& t : ticks) {
        EXPECT_EQ(pallix::runtime_tick(t.seconds, t.step), t.text) << t.seconds << " by " << t.step;
    }
    const struct {
        std::vector<double> runtimes;
        const char* across;
        const char* up;
    } cases[] = {
        {{0.2, 0.9}, "200 ms|300 ms|400 ms|500 ms|600 ms|700 ms|800 ms|900 ms|", "0|1|"},
        {{1, 1, 1}, "1 s|", "0|1|2|3|"},  // one bar, its runtime at its middle
        {{30, 150, 150, 150, 150, 150, 150}, "30 s|45 s|1 min|1 min 15 s|1 min 30 s|1 min 45 s|2 min|2 min 15 s|2 min 30 s|",
         "0|2|4|6|"},
        {{3600, 9000}, "1 h|1 h 15 min|1 h 30 min|1 h 45 min|2 h|2 h 15 min|2 h 30 min|", "0|1|"},
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1.01}, "500 ms|600 ms|700 ms|800 ms|900 ms|1 s|",
         "0|5|10|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.across);
        std::string log;
        for (std::size_t i = 0; i < c.runtimes.size(); ++i) {
            log += record(static_cast<int>(i) + 1, 1800000000, c.runtimes[i]);
        }
        auto m = made("1-" + std::to_string(c.runtimes.size()), log);
        const std::string chart = section(pallix::report_html(m->report, m->batch), "runtimes");
        std::string across;
        std::string up;
        double last_x = -1;
        for (const Element& e : elements(chart, "text")) {
            if (e["text-anchor"] == "middle") {
                across += e.text + "|";
                EXPECT_GT(e.number("x"), last_x) << e.text;
                EXPECT_GE(e.number("x"), 44);
                EXPECT_LE(e.number("x"), 994);
                last_x = e.number("x");
            } else if (e["text-anchor"] == "end") {
                up += e.text + "|";
            }
        }
        EXPECT_EQ(across, c.across);
        EXPECT_EQ(up, c.up);
    }
}

TEST(ReportPage, AMarkAddsAWordToACellsClassAndTitle) {
    const double t = 1800000000;
    auto m = made("1-4", record(1, t, 1) + record(2, t, 2) + record(3, t, 1, 1));
    const pallix::CellMark mark = [](const pallix::FrameGroup& cell) {
        return cell.first == 2 ? std::string("missing")
                               : cell.first == 3 ? std::string("<b>\"x\"") : std::string();
    };
    const std::string strip = section(pallix::report_html(m->report, m->batch, mark), "strip");
    const std::vector<Element> cells = elements(strip, "rect");
    ASSERT_EQ(cells.size(), 4U);
    const struct {
        const char* cls;
        const char* title;
    } cases[] = {
        {"d0", "frame 1: done, 1.000 s, started 2027-01-15 08:00:00 UTC"},
        {"d4 missing", "frame 2: done, 2.000 s, started 2027-01-15 08:00:00 UTC; missing"},
        // As text, never markup.
        {"fl &lt;b&gt;&quot;x&quot;",
         "frame 3: failed (exit 1), 1.000 s, started 2027-01-15 08:00:00 UTC; &lt;b&gt;&quot;x&quot;"},
        {"nr", "frame 4: not run"},
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i]["class"], cases[i].cls);
        EXPECT_EQ(cells[i].text, cases[i].title);
    }
    // Without a mark, the same cells as if none had been given.
    EXPECT_EQ(pallix::report_html(m->report, m->batch, {}), pallix::report_html(m->report, m->batch));
    // A cell of several frames is told its group.
    std::string log;
    for (int f = 1; f <= 100000; f += 7) log += record(f, t, 1);
    m = made("1-100000", log);
    std::vector<std::pair<std::int32_t, std::int64_t>> told;
    const std::string page = pallix::report_html(m->report, m->batch, [&](const pallix::FrameGroup& g) {
        told.emplace_back(g.first, g.frames);
        return g.first <= 10 && g.last >= 10 ? "missing" : "";
    });
    ASSERT_EQ(told.size(), static_cast<std::size_t>(pallix::page_cells));
    EXPECT_EQ(told[1], (std::pair<std::int32_t, std::int64_t>(6, 5)));
    EXPECT_EQ(occurrences(page, " missing\""), 1U);
    EXPECT_NE(page.find("class=\"nr missing\" data-frame=\"6\" data-frames=\"5\""),
              std::string::npos);
}

}  // namespace
