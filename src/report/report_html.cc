// --report --html: the page, as text, a section per function (the strip,
// the timeline, the runtimes, the lists, the throughput). Longer than most
// units: one page, whose sections share its sizes, colours and escaping.
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iterator>
#include <numeric>
#include <utility>
#include <vector>

#include "framelist.h"
#include "batch.h"
#include "interpreter.h"

namespace pallix {

namespace {

// The width of the charts, in pixels (one SVG unit is one pixel).
constexpr int chart_width = 1000;
// Where the timeline's and the charts' plots start and how wide they are.
constexpr int plot_left = 44;
constexpr int plot_width = chart_width - plot_left - 6;
// The longest frame lists the page shows whole.
constexpr std::size_t list_limit = 2000;

// The strip's colours, exact (crisp edges, whole pixels), so that a
// screenshot's pixels of each colour are the cells of that state; done
// frames in five shades, from the quickest to the slowest. Nothing else
// on the page has these colours: the legend's swatches are a shade apart,
// and text and lines are of a bluish grey, whose smoothed edges on white
// are never the pure grey of frames not run.
const char* const done_fills[] = {"#c7e9c0", "#a1d99b", "#74c476", "#31a354", "#006d2c"};
const char* const done_keys[] = {"#c7e9c1", "#a1d99c", "#74c477", "#31a355", "#006d2d"};

const char style[] = R"(
body{font:14px/1.4 "DejaVu Sans",sans-serif;color:#1f2430;background:#fff;margin:16px;max-width:1020px}
h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}
code,pre{font:12px/1.35 "DejaVu Sans Mono",monospace}
pre{background:#f4f4f4;padding:8px;white-space:pre-wrap;overflow-wrap:anywhere}
code{overflow-wrap:anywhere}
.note{color:#58606b;font-size:12px;margin:4px 0}
.key{display:inline-block;width:10px;height:10px;margin:0 3px 0 10px;vertical-align:baseline}
table{border-collapse:collapse;font-size:13px}td,th{padding:2px 10px 2px 0;text-align:left}
td.n{text-align:right}
svg{display:block;overflow:visible}svg text{font:11px "DejaVu Sans",sans-serif;fill:#434a54}
.cells rect{shape-rendering:crispEdges}
.d0{fill:#c7e9c0}.d1{fill:#a1d99b}.d2{fill:#74c476}.d3{fill:#31a354}.d4{fill:#006d2c}
.fl{fill:#d7301f}.nr{fill:#bdbdbd}.sk{fill:#6baed6}
.bd{fill:#4daf4a}.bf{fill:#e41a1c}.b1{fill:#4daf4a;opacity:.3}.b2{fill:#4daf4a;opacity:.55}
.b3{fill:#4daf4a;opacity:.8}.b4{fill:#4daf4a}.row{fill:#f3f3f3}
.hist{fill:#807dba}.tpd{fill:#4daf4a}.tpf{fill:#e41a1c}.axis{stroke:#9aa0a8;stroke-width:1}
.grid{stroke:#e6e8ec;stroke-width:1}
.cells .missing,.cells .truncated,.cells .changed{fill:#fdae61;stroke:#000;stroke-width:1.5}
.cells .outlier{stroke:#000;stroke-width:1.5;stroke-dasharray:2 1}
)";

std::string number(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string seconds(double s) { return number(s, "%.3f s"); }

// A whole-pixel or fractional coordinate, short.
std::string px(double value) { return number(value, "%.1f"); }

// The longest time shown in hours and minutes; beyond, in seconds (a log
// may hold any time at all).
constexpr double longest_clock = 1e12;

// "2 h 3 min", "4 min 5 s", "6.2 s".
std::string duration(double s) {
    if (s < 1 || s > longest_clock) return number(s, "%.3g s");
    if (s < 60) return number(s, "%.1f s");
    const auto whole = static_cast<long long>(s);
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    }
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

// Elapsed time on an axis: "0:05", "1:02:03".
std::string clock_text(double s) {
    if (!(s >= 0 && s <= longest_clock)) return number(s, "%.3g s");
    const auto whole = static_cast<long long>(std::floor(s + 0.5));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

const char* status_word(FrameState state) {
    switch (state) {
    case FrameState::done: return "done";
    case FrameState::failed: return "failed";
    case FrameState::not_run: return "notrun";
    case FrameState::skipped: return "skipped";
    }
    return "";
}

std::string frames_of(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

// The done shade (0 quickest to 4 slowest) of `runtime` between `low` and `high`.
int shade(double runtime, double low, double high) {
    if (!(high > low)) return 2;
    const int k = static_cast<int>((runtime - low) / (high - low) * 5);
    return std::clamp(k, 0, 4);
}

std::string svg_open(int width, int height, const std::string& label,
                     const char* cls = nullptr) {
    std::string s = "<svg width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\" role=\"img\" aria-label=\"" + html_text(label) +
                    "\"";
    if (cls != nullptr) s += std::string(" class=\"") + cls + "\"";
    return s + ">\n";
}

std::string rect(double x, double y, double w, double h, const char* cls,
                 const std::string& title) {
    return "<rect x=\"" + px(x) + "\" y=\"" + px(y) + "\" width=\"" + px(w) + "\" height=\"" +
           px(h) + "\" class=\"" + cls + "\"><title>" + html_text(title) + "</title></rect>\n";
}

std::string text_at(double x, double y, const std::string& text, const char* anchor = "start") {
    return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + anchor + "\">" +
           html_text(text) + "</text>\n";
}

std::string key(const char* colour, const std::string& meaning) {
    return std::string("<span class=\"key\" style=\"background:") + colour + "\"></span>" +
           html_text(meaning);
}

// The frames of a run's records as one list ("7", "1-3"), theirs from
// run_frames[first] on.
std::string frames_text(const Report& report, const ReportRun& run, std::size_t first) {
    FrameList list(200);
    for (std::size_t i = first; i < first + run.records; ++i) list.add(report.run_frames[i]);
    return (run.records == 1 ? "frame " : "frames ") + list.text();
}

// The heading: what the page is of.
std::string heading(const Report& report, const Batch& batch) {
    const std::int32_t first = batch.frames.first();
    const std::string line = frame_line(batch, first);
    std::string s = "<h1>Where the batch stands</h1>\n";
    s += "<p>The command line of frame " + std::to_string(first) + ":<br><code>" +
         html_text(line) + "</code></p>\n";
    s += "<p>Job log: <code>" + html_text(batch.joblog) + "</code>; read: ";
    if (report.logs.empty()) s += "none found";
    const char* between = "";
    for (const std::string& log : report.logs) {
        s += between + std::string("<code>") + html_text(log) + "</code>";
        between = ", ";
    }
    s += "</p>\n";
    for (const std::string& warning : report.warnings) {
        s += "<p class=\"note\">pallix: " + html_text(warning) + "</p>\n";
    }
    return s;
}

// Totals, with the strip's colours as the key.
std::string counts(const Report& report) {
    std::string s = "<p><b>" + frames_of(report.frames) + "</b>:";
    s += key(done_keys[2], std::to_string(report.done) + " done");
    s += key("#d7301e", std::to_string(report.failed) + " failed");
    s += key("#bdbdbe", std::to_string(report.not_run) + " not run");
    if (report.skipped > 0) {
        s += key("#6baed7", std::to_string(report.skipped) + " skipped (output exists)");
    }
    return s + "</p>\n";
}

// A cell's tooltip: its frame (or frames), state, and what the logs say of it.
std::string cell_title(const Report& report, const FrameGroup& g, FrameState state) {
    if (g.frames > 1) {
        std::string title = "frames " + std::to_string(g.first) + " to " + std::to_string(g.last) +
                            " (" + std::to_string(g.frames) + "): " + std::to_string(g.done) +
                            " done, " + std::to_string(g.failed) + " failed, " +
                            std::to_string(g.not_run) + " not run";
        if (g.skipped > 0) title += ", " + std::to_string(g.skipped) + " skipped";
        if (g.done > 0) {
            title += "; done in " + seconds(g.done_runtime / static_cast<double>(g.done)) +
                     " on average";
        }
        return title;
    }
    std::string title = "frame " + std::to_string(g.first) + ": ";
    const ReportRecord record = g.record != nullptr ? report.record(*g.record) : ReportRecord();
    const ReportRecord* r = g.record != nullptr ? &record : nullptr;
    switch (state) {
    case FrameState::done: title += "done"; break;
    case FrameState::failed: title += "failed (" + failure_of(*r) + ")"; break;
    case FrameState::not_run:
        title += g.by_another_command > 0 ? "not run (recorded by another command line)"
                                          : "not run";
        break;
    case FrameState::skipped: title += "skipped (output exists)"; break;
    }
    if (r != nullptr && (state == FrameState::done || state == FrameState::failed)) {
        title += ", " + seconds(r->runtime) + ", started " + utc_time(r->start_epoch);
    }
    // Why it failed, as the job log's side file kept it.
    if (state == FrameState::failed) {
        const std::string why = failure_reason(report, g.first, true);
        if (!why.empty()) title += "\n" + why;
    }
    return title;
}

// The least height of a row of the strip: room for the number that heads it.
constexpr int strip_row = 12;

// The strip, handed to `write` in pieces of about this many bytes: with
// thousands of cells it is most of the page.
constexpr std::size_t strip_piece = std::size_t{64} * 1024;

bool strip(const Report& report, const CellMark& mark, const PageWrite& write) {
    const std::vector<FrameGroup> groups = group_frames(report, page_cells);
    const std::int64_t size = groups.front().frames;
    const auto cells = static_cast<std::int64_t>(groups.size());
    // The runtime of each done cell (its done frames' mean), and their range.
    double low = 0;
    double high = 0;
    bool any = false;
    for (const FrameGroup& g : groups) {
        if (g.done == 0) continue;
        const double mean = g.done_runtime / static_cast<double>(g.done);
        low = any ? std::min(low, mean) : mean;
        high = any ? std::max(high, mean) : mean;
        any = true;
    }
    const bool shaded = any && runtimes_spread(low, high);
    // Left of the cells, the numbers that head the rows, right-aligned: as
    // wide as the longest frame number (a digit of 11 px DejaVu Sans is 7 px).
    std::size_t digits = 1;
    for (const FrameGroup& g : groups) digits = std::max(digits, std::to_string(g.first).size());
    const int gutter = 7 * static_cast<int>(digits) + 8;
    // The largest cells that fit the strip in rows of at most 480 pixels,
    // each row at least strip_row high.
    const auto rows_of = [&](int p) {
        const std::int64_t columns = (chart_width - gutter) / p;
        return (cells + columns - 1) / columns;
    };
    int pitch = 4;
    for (const int p : {16, 12, 10, 8, 6, 5, 4}) {
        if (rows_of(p) * std::max(p, strip_row) <= 480) {
            pitch = p;
            break;
        }
    }
    const std::int64_t columns = (chart_width - gutter) / pitch;
    const int row = std::max(pitch, strip_row);
    const int gap = pitch >= 8 ? 2 : 1;
    const std::int64_t rows = rows_of(pitch);
    std::string s = "<h2 id=\"strip\">Frames</h2>\n";
    s += "<p class=\"note\">One cell per ";
    s += size == 1 ? std::string("frame") : frames_of(size);
    s += ", in the order of the set, " + std::to_string(std::min(cells, columns)) +
         " to a row, each row headed by the number of its first frame. ";
    if (shaded) {
        s += "Done frames are shaded by runtime (" + seconds(low) + " light to " + seconds(high) +
             " dark).";
    } else if (any) {
        s += "Done frames are of one colour: their runtimes (" + seconds(low) + " to " +
             seconds(high) + ") differ too little to shade.";
    }
    s += "</p>\n";
    if (size > 1) {
        s += "<p class=\"note\">" + frames_of(report.frames) + " are more than the strip has cells for: each cell is " +
             frames_of(size) +
             " (the last maybe fewer), coloured red if any of them failed, else grey if any "
             "is not run, else by the mean runtime of its done frames.</p>\n";
    }
    const std::int64_t width = gutter + std::min(cells, columns) * pitch;
    s += svg_open(static_cast<int>(width), static_cast<int>(rows * row), "the frames of the set",
                  "cells");
    for (std::int64_t i = 0; i < cells; ++i) {
        if (s.size() >= strip_piece) {
            if (!write(s)) return false;
            s.clear();
        }
        const FrameGroup& g = groups[static_cast<std::size_t>(i)];
        const std::int64_t y = i / columns * row;
        if (i % columns == 0) {
            s += "<text x=\"" + std::to_string(gutter - 6) + "\" y=\"" +
                 px(static_cast<double>(y) + (row - gap) / 2.0 + 4) +
                 "\" text-anchor=\"end\" class=\"fn\">" + std::to_string(g.first) + "</text>\n";
        }
        const FrameState state = g.shown();
        std::string cls;
        if (state == FrameState::done) {
            cls = "d" + std::to_string(shaded ? shade(g.done_runtime / static_cast<double>(g.done),
                                                      low, high)
                                              : 2);
        } else {
            cls = state == FrameState::failed ? "fl" : state == FrameState::not_run ? "nr" : "sk";
        }
        std::string title = cell_title(report, g, state);
        const std::string word = mark ? mark(g) : std::string();
        if (!word.empty()) {
            cls += " " + word;
            title += "; " + word;
        }
        s += "<rect x=\"" + std::to_string(gutter + i % columns * pitch) + "\" y=\"" +
             std::to_string(y) + "\" width=\"" + std::to_string(pitch - gap) + "\" height=\"" +
             std::to_string(row - gap) + "\" class=\"" + html_text(cls) + "\" data-frame=\"" +
             std::to_string(g.first) + "\"";
        if (g.frames > 1) s += " data-frames=\"" + std::to_string(g.frames) + "\"";
        s += std::string(" data-status=\"") + status_word(state) + "\"><title>" +
             html_text(title) + "</title></rect>\n";
    }
    s += "</svg>\n<p class=\"note\">";
    if (shaded) {
        for (int k = 0; k < 5; ++k) {
            s += key(done_keys[k], k == 0 ? "done, quickest" : k == 4 ? "slowest" : "");
        }
    } else {
        s += key(done_keys[2], "done");
    }
    s += key("#d7301e", "failed") + key("#bdbdbe", "not run") + key("#6baed7", "skipped");
    if (report.outputs_lost()) s += key("#fdae61", "done, its output lost since");
    s += "</p>\n";
    if (report.outputs_lost() || report.outliers > 0) {
        s += "<p class=\"note\">Outlined: done frames whose outputs are now missing, truncated "
             "or changed; dashed: outputs under a quarter of the size of those around them.</p>\n";
    }
    return write(s);
}

// Ticks of elapsed time across [0, span]: at most about ten, at a round step.
std::string time_axis(double span, double y) {
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,  0.2,   0.5,
                                   1,     2,     5,     10,   15,   30,   60,   120,   300,
                                   600,   900,   1800,  3600, 7200, 10800, 21600, 43200, 86400};
    const double* round = std::find_if(std::begin(steps), std::end(steps),
                                       [span](double s) { return span / s <= 10; });
    double step = round == std::end(steps) ? steps[std::size(steps) - 1] : *round;
    while (span / step > 10) step *= 2;
    std::string s = "<line x1=\"" + px(plot_left) + "\" y1=\"" + px(y) + "\" x2=\"" +
                    px(plot_left + plot_width) + "\" y2=\"" + px(y) + "\" class=\"axis\"/>\n";
    const auto ticks = static_cast<int>(std::floor(span / step * (1 + 1e-9)));
    for (int k = 0; k <= ticks; ++k) {
        const double t = k * step;
        const double x = plot_left + t / span * plot_width;
        s += "<line x1=\"" + px(x) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x) + "\" y2=\"" +
             px(y + 4) + "\" class=\"axis\"/>\n";
        s += text_at(x, y + 15, step < 1 ? number(t, "%.3g s") : clock_text(t), "middle");
    }
    return s;
}

// One row of a timeline of too many runs or slots for a bar each: for the
// time of each pixel, how busy its slots were (the darker the busier), how
// many runs started and how many ended failed.
class BusyRow {
public:
    BusyRow(double t0, double pixel) : t0_(t0), pixel_(pixel) {}

    void add(const ReportRun& run) {
        const int c0 = column(run.start);
        const int c1 = column(run.end());
        for (int c = c0; c <= c1; ++c) {
            const double from = std::max(run.start, t0_ + c * pixel_);
            const double to = std::min(run.end(), t0_ + (c + 1) * pixel_);
            if (to > from) busy_[static_cast<std::size_t>(c)] += to - from;
        }
        ++started_[static_cast<std::size_t>(c0)];
        if (!run.succeeded()) ++failed_[static_cast<std::size_t>(c1)];
    }

    // The row at `y`, `height` high, of the slots from `first_slot` (from
    // 1), `slots` of them.
    std::string draw(double y, double height, int first_slot, int slots) const {
        std::string s;
        std::string failures;  // drawn last, over their neighbours
        // Columns of one look, side by side, as one rectangle.
        const auto look = [&](int c) {
            const auto k = static_cast<std::size_t>(c);
            if (failed_[k] > 0) return 5;
            if (busy_[k] <= 0) return 0;
            return std::clamp(static_cast<int>(std::ceil(busy_[k] / (pixel_ * slots) * 4)), 1, 4);
        };
        for (int c = 0; c < plot_width;) {
            const int kind = look(c);
            int d = c;
            int runs_started = 0;
            int runs_failed = 0;
            for (; d < plot_width && look(d) == kind; ++d) {
                runs_started += started_[static_cast<std::size_t>(d)];
                runs_failed += failed_[static_cast<std::size_t>(d)];
            }
            if (kind != 0) {
                static const char* const classes[] = {"", "b1", "b2", "b3", "b4", "bf"};
                std::string title =
                    (slots == 1 ? "slot " + std::to_string(first_slot)
                                : "slots " + std::to_string(first_slot) + "-" +
                                      std::to_string(first_slot + slots - 1)) +
                    ", " + clock_text(c * pixel_) + " to " + clock_text(d * pixel_) + ": " +
                    std::to_string(runs_started) + " runs started";
                if (runs_failed > 0) title += ", " + std::to_string(runs_failed) + " failed";
                if (kind == 5) {
                    failures += rect(plot_left + c, y, std::max<double>(d - c, failed_width),
                                     height, classes[kind], title);
                } else {
                    s += rect(plot_left + c, y, d - c, height, classes[kind], title);
                }
            }
            c = d;
        }
        return s + failures;
    }

private:
    int column(double t) const {
        return std::clamp(static_cast<int>((t - t0_) / pixel_), 0, plot_width - 1);
    }

    double t0_;
    double pixel_;
    std::vector<double> busy_ = std::vector<double>(plot_width);
    std::vector<int> started_ = std::vector<int>(plot_width);
    std::vector<int> failed_ = std::vector<int>(plot_width);
};

std::string timeline(const Report& report, double t0, double span) {
    const std::deque<ReportRun>& runs = report.runs;
    std::string s = "<h2 id=\"timeline\">Timeline</h2>\n";
    if (runs.empty()) return s + "<p>No frame has run yet.</p>\n";
    // The logs with runs, and the slots each one used.
    std::vector<int> slots(report.logs.size(), 0);
    for (std::size_t log = 0; log < slots.size(); ++log) {
        const auto [from, to] = report.runs_of(log);
        for (std::size_t i = from; i < to; ++i) slots[log] = std::max(slots[log], runs[i].slot + 1);
    }
    const std::vector<int> in_logs = slots;
    const int all_slots = std::accumulate(slots.begin(), slots.end(), 0);
    // Slots per row: 1, or as many as keep the rows within timeline_rows.
    const int per_row = std::max((all_slots + timeline_rows - 1) / timeline_rows, 1);
    const auto row_of = [per_row](int slot) { return slot / per_row; };
    int rows = 0;
    int bands = 0;
    for (int& n : slots) {
        n = (n + per_row - 1) / per_row;  // from here on, rows
        rows += n;
        bands += n > 0 ? 1 : 0;
    }
    const double row = std::clamp(360.0 / rows, 2.0, 14.0);
    const double band_head = 16;
    const bool aggregated = runs.size() > page_bars || per_row > 1;
    s += "<p class=\"note\">Time across, from " + utc_time(t0) + " (" + duration(span) +
         " in all); a row per " +
         (per_row == 1 ? std::string("slot") : std::to_string(per_row) + " slots") +
         ", recovered from the runs' start and end times";
    s += bands > 1 ? ", a band per log" : "";
    s += "; each run a bar, green done, red failed (a failed run at least " +
         number(failed_width, "%g") + " pixels wide, however short).</p>\n";
    if (aggregated) {
        s += "<p class=\"note\">" + std::to_string(runs.size()) +
             " runs are more than the timeline has room for, in " + std::to_string(all_slots) +
             (all_slots == 1 ? " slot" : " slots") +
             ": each row shows, for the time of "
             "each pixel, how busy its slots were (the darker the busier), red where a run "
             "ended failed.</p>\n";
    }
    // Where each log's band starts.
    std::vector<double> top(report.logs.size(), 0);
    double y = 0;
    for (std::size_t log = 0; log < slots.size(); ++log) {
        if (slots[log] == 0) continue;
        top[log] = y + band_head;
        y += band_head + slots[log] * row + 4;
    }
    const double height = y + 20;
    s += svg_open(chart_width, static_cast<int>(std::ceil(height)), "the runs over time");
    for (std::size_t log = 0; log < slots.size(); ++log) {
        if (slots[log] == 0) continue;
        const int in_log = in_logs[log];
        s += text_at(0, top[log] - 4, report.logs[log] + " (" + std::to_string(in_log) +
                                          (in_log == 1 ? " slot)" : " slots)"));
        for (int k = 0; k < slots[log]; ++k) {
            s += "<rect x=\"" + px(plot_left) + "\" y=\"" + px(top[log] + k * row) +
                 "\" width=\"" + px(plot_width) + "\" height=\"" + px(std::max(row - 1, 1.0)) +
                 "\" class=\"row\"/>\n";
            if (row >= 9 && per_row == 1) {
                s += text_at(plot_left - 4, top[log] + k * row + row - 3, std::to_string(k + 1),
                             "end");
            }
        }
    }
    const auto x_of = [&](double t) { return plot_left + (t - t0) / span * plot_width; };
    const double bar = std::max(row - 1, 1.0);
    if (!aggregated) {
        std::string failures;       // drawn last, over the runs that follow them
        std::size_t frames_at = 0;  // the run's records' frames in run_frames
        for (std::size_t log = 0; log < slots.size(); ++log) {
            const auto [from, to] = report.runs_of(log);
            for (std::size_t i = from; i < to; ++i) {
                const ReportRun& run = runs[i];
                const double x = x_of(run.start);
                // A pixel apart from the next run in its slot; a failure
                // however short seen.
                const double w = std::max(x_of(run.end()) - x - 1, 0.5);
                std::string title = frames_text(report, run, frames_at) + ", slot " +
                                    std::to_string(run.slot + 1) + ": " +
                                    (run.succeeded() ? "done" : "failed");
                if (!run.succeeded()) title += " (" + failure_of(report.statuses[run.status]) + ")";
                title += ", " + seconds(run.end() - run.start) + ", started " + utc_time(run.start);
                if (run.succeeded()) {
                    s += rect(x, top[log] + run.slot * row, w, bar, "bd", title);
                } else {
                    failures += rect(x, top[log] + run.slot * row, std::max(w, failed_width), bar,
                                     "bf", title);
                }
                frames_at += run.records;
            }
        }
        s += failures;
    } else {
        const double pixel = span / plot_width;
        for (std::size_t log = 0; log < slots.size(); ++log) {
            const auto [from, to] = report.runs_of(log);
            // Every row at once, each given its runs in the order read, in
            // one pass: the rows are few, the runs may be millions.
            const auto log_rows = static_cast<std::size_t>(slots[log]);
            std::vector<BusyRow> busy(log_rows, BusyRow(t0, pixel));
            std::vector<bool> used(log_rows, false);
            for (std::size_t i = from; i < to; ++i) {
                const auto r = static_cast<std::size_t>(row_of(runs[i].slot));
                busy[r].add(runs[i]);
                used[r] = true;
            }
            for (std::size_t r = 0; r < log_rows; ++r) {
                if (!used[r]) continue;
                const int at = static_cast<int>(r);
                s += busy[r].draw(top[log] + at * row, bar, at * per_row + 1, per_row);
            }
        }
    }
    s += time_axis(span, height - 20);
    return s + "</svg>\n";
}

// The round step of runtimes that cuts `range` (seconds) in at most `most`
// steps: 1, 2 or 5 times a power of ten below a second, then steps of the
// clock (15 s, 1 min, 5 min, 1 h, ...), then days doubled.
double runtime_step(double range, int most) {
    static const double clock[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                   600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    const double least = range / most;
    if (least < 1) {
        const double ten = std::pow(10.0, std::floor(std::log10(least)));
        static const double times[] = {1, 2, 5, 10};
        return ten * *std::find_if(std::begin(times), std::end(times) - 1,
                                   [&](double m) { return m * ten >= least; });
    }
    const double* round = std::find_if(std::begin(clock), std::end(clock),
                                       [least](double step) { return step >= least; });
    if (round != std::end(clock)) return *round;
    double step = 86400;
    while (step < least) step *= 2;
    return step;
}

// Ticks of the runtimes from `low` to `high` across the plot, below `y`.
std::string runtime_axis(double low, double high, double y) {
    std::string s = "<line x1=\"" + px(plot_left) + "\" y1=\"" + px(y) + "\" x2=\"" +
                    px(plot_left + plot_width) + "\" y2=\"" + px(y) + "\" class=\"axis\"/>\n";
    const auto tick = [&](double x, const std::string& label) {
        s += "<line x1=\"" + px(x) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x) + "\" y2=\"" +
             px(y + 4) + "\" class=\"axis\"/>\n";
        s += text_at(x, y + 15, label, "middle");
    };
    const double range = high - low;
    if (!(range > 0) || !std::isfinite(range)) {
        // One bar across the plot: a runtime to the millisecond, at its middle.
        tick(plot_left + plot_width / 2.0, runtime_tick(low, 0.001));
        return s;
    }
    const double step = runtime_step(range, 8);
    const double first = std::ceil(low / step - 1e-9);
    for (int k = 0; k <= 9; ++k) {
        const double t = (first + k) * step;
        if (t > high + step * 1e-9) break;
        tick(plot_left + (t - low) / range * plot_width, runtime_tick(t, step));
    }
    return s;
}

// A count on an axis: "250", "20k", "3M".
std::string count_tick(std::int64_t n) {
    if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
    if (n >= 10000 && n % 1000 == 0) return std::to_string(n / 1000) + "k";
    return std::to_string(n);
}

// Hands `visit` the runtime of each frame that ran (done or failed), in set
// order, without gathering them.
void each_ran_runtime(const Report& report, const std::function<void(double)>& visit) {
    report.walk([&](const FrameItem&, FrameState state, const FrameRecord* r) {
        if (state == FrameState::done || state == FrameState::failed) {
            visit(report.runs[r->run].runtime);
        }
        return true;
    });
}

std::string histogram(const Report& report) {
    std::string s = "<h2 id=\"runtimes\">Runtimes</h2>\n";
    std::int64_t ran = 0;
    double low = 0;
    double high = 0;
    each_ran_runtime(report, [&](double r) {
        low = ran == 0 ? r : std::min(low, r);
        high = ran == 0 ? r : std::max(high, r);
        ++ran;
    });
    if (ran == 0) return s + "<p>No frame has run yet.</p>\n";
    const int bins = high > low ? 40 : 1;
    std::vector<std::int64_t> count(static_cast<std::size_t>(bins), 0);
    each_ran_runtime(report, [&](double r) {
        const int k = high > low ? static_cast<int>((r - low) / (high - low) * bins) : 0;
        ++count[static_cast<std::size_t>(std::clamp(k, 0, bins - 1))];
    });
    const std::int64_t most = *std::max_element(count.begin(), count.end());
    const double tall = 140;
    const double top = 8;  // room for the highest count's label
    s += "<p class=\"note\">The frames that ran, by the runtime of their last run: " +
         frames_of(ran) + " from " + seconds(low) +
         " to " + seconds(high) + "; the highest bar is " + frames_of(most) +
         ". Runtime across, frames up the side.</p>\n";
    s += svg_open(chart_width, static_cast<int>(top + tall + 24), "the runtimes' histogram");
    // Counts up the side: 0 and a round step (1, 2 or 5 times a power of
    // ten), at most five steps.
    std::int64_t step = 1;
    for (std::int64_t ten = 1; step * 5 < most; ten *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            step = m * ten;
            if (step * 5 >= most) break;
        }
    }
    const auto y_of = [&](double n) { return top + tall - tall * n / static_cast<double>(most); };
    for (std::int64_t n = 0; n <= most; n += step) {
        const double y = y_of(static_cast<double>(n));
        s += "<line x1=\"" + px(plot_left - 4) + "\" y1=\"" + px(y) + "\" x2=\"" +
             px(plot_left + plot_width) + "\" y2=\"" + px(y) + "\" class=\"" +
             (n == 0 ? "axis" : "grid") + "\"/>\n";
        s += text_at(plot_left - 7, y + 4, count_tick(n), "end");
    }
    s += "<line x1=\"" + px(plot_left) + "\" y1=\"" + px(top) + "\" x2=\"" + px(plot_left) +
         "\" y2=\"" + px(top + tall) + "\" class=\"axis\"/>\n";
    const double w = static_cast<double>(plot_width) / bins;
    for (int k = 0; k < bins; ++k) {
        const std::int64_t n = count[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        const double h = std::max(tall * static_cast<double>(n) / static_cast<double>(most), 1.0);
        const double from = low + (high - low) * k / bins;
        const double to = low + (high - low) * (k + 1) / bins;
        s += rect(plot_left + k * w, top + tall - h, std::max(w - 1, 1.0), h, "hist",
                  seconds(from) + " to " + seconds(to) + ": " + frames_of(n));
    }
    s += runtime_axis(low, high, top + tall);
    return s + "</svg>\n";
}

std::string slowest(const Report& report) {
    std::string s = "<h2 id=\"slowest\">Slowest frames</h2>\n";
    // The slowest first; of equal ones, the earliest in the set.
    const std::vector<ReportRecord> ran = slowest_frames(report, 10);
    if (ran.empty()) return s + "<p>No frame has run yet.</p>\n";
    s += "<table>\n<tr><th>frame</th><th>runtime</th><th>status</th><th>started</th><th>log</th></tr>\n";
    for (const ReportRecord& r : ran) {
        s += "<tr><td class=\"n\">" + std::to_string(r.frame) + "</td><td class=\"n\">" +
             seconds(r.runtime) + "</td><td>" +
             (r.succeeded() ? std::string("done") : "failed (" + failure_of(r) + ")") +
             "</td><td>" + utc_time(r.start_epoch) + "</td><td><code>" +
             html_text(report.logs[r.log]) + "</code></td></tr>\n";
    }
    return s + "</table>\n";
}

std::string lists(const Report& report, const Batch& batch) {
    const ReportLists by_state = report_lists(report, list_limit);
    const FrameList& not_run = by_state.not_run;
    const FrameList& skipped = by_state.skipped;
    const auto& failed = by_state.failed;
    std::string s = "<h2 id=\"lists\">Frames failed and not run</h2>\n";
    if (failed.empty() && not_run.count() == 0 && skipped.count() == 0) {
        return s + "<p>Every frame is done.</p>\n";
    }
    s += "<table>\n";
    for (const auto& [status, frames] : failed) {
        ReportRecord how;
        how.exitval = status.first;
        how.signal = status.second;
        s += "<tr><th>failed (" + failure_of(how) + "), " + frames_of(frames.count()) +
             "</th><td><code>" + frames.text() + "</code></td></tr>\n";
    }
    if (not_run.count() > 0) {
        s += "<tr><th>not run, " + frames_of(not_run.count()) + "</th><td><code>" +
             not_run.text() + "</code></td></tr>\n";
    }
    if (skipped.count() > 0) {
        s += "<tr><th>skipped (output exists), " + frames_of(skipped.count()) +
             "</th><td><code>" + skipped.text() + "</code></td></tr>\n";
    }
    s += "</table>\n";
    if (not_run.count() > 0 || !failed.empty()) {
        s += "<p class=\"note\">This line runs them: <code>" + html_text(batch.resume_line) +
             "</code></p>\n";
    }
    return s;
}

std::string throughput(const std::deque<ReportRun>& runs, double t0, double span) {
    std::string s = "<h2 id=\"throughput\">Frames ended over time</h2>\n";
    if (runs.empty()) return s + "<p>No frame has run yet.</p>\n";
    constexpr int bins = 60;
    std::vector<std::int64_t> done(bins, 0);
    std::vector<std::int64_t> failed(bins, 0);
    for (const ReportRun& run : runs) {
        const auto k = static_cast<std::size_t>(
            std::clamp(static_cast<int>((run.end() - t0) / span * bins), 0, bins - 1));
        done[k] += run.records - run.failed;
        failed[k] += run.failed;
    }
    std::int64_t most = 1;
    for (int k = 0; k < bins; ++k) {
        most = std::max(most, done[static_cast<std::size_t>(k)] + failed[static_cast<std::size_t>(k)]);
    }
    const double bin_time = span / bins;
    const double tall = 120;
    s += "<p class=\"note\">Frames ended in each " + duration(bin_time) +
         ", green done, red failed; at most " + frames_of(most) + " (" +
         number(static_cast<double>(most) / bin_time, "%.3g") + " a second).</p>\n";
    s += svg_open(chart_width, static_cast<int>(tall + 24), "the frames ended over time");
    const double w = static_cast<double>(plot_width) / bins;
    for (int k = 0; k < bins; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const std::int64_t n = done[i] + failed[i];
        if (n == 0) continue;
        std::string title = clock_text(k * bin_time) + " to " + clock_text((k + 1) * bin_time) +
                            ": " + frames_of(n) + " ended";
        if (failed[i] > 0) title += ", " + std::to_string(failed[i]) + " failed";
        title += " (" + number(static_cast<double>(n) / bin_time, "%.3g") + " a second)";
        const double hd = tall * static_cast<double>(done[i]) / static_cast<double>(most);
        const double hf = tall * static_cast<double>(failed[i]) / static_cast<double>(most);
        if (done[i] > 0) s += rect(plot_left + k * w, tall - hd, std::max(w - 1, 1.0), hd, "tpd", title);
        if (failed[i] > 0) {
            s += rect(plot_left + k * w, tall - hd - hf, std::max(w - 1, 1.0), hf, "tpf", title);
        }
    }
    s += time_axis(span, tall);
    return s + "</svg>\n";
}

}  // namespace

std::string html_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out += c; break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20) || c == '\x7f') {
                out += "&#xFFFD;";
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string utc_time(double epoch) {
    // 0001-01-01 00:00:00 to 9999-12-31 23:59:59.
    if (!(epoch >= -62135596800.0 && epoch < 253402300800.0)) return "a time out of range";
    const auto seconds = static_cast<long long>(std::floor(epoch));
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The civil date of a day count (days from 1970-01-01), in the
    // proleptic Gregorian calendar.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", year, month,
                  day, rest / 3600, rest % 3600 / 60, rest % 60);
    return text;
}

bool runtimes_spread(double quickest, double slowest) {
    return slowest >= 1.5 * quickest && slowest - quickest >= 0.01;
}

std::string runtime_tick(double seconds, double step) {
    if (!(seconds >= 0 && seconds <= longest_clock)) return number(seconds, "%.3g s");
    // The decimals of a second that `step` needs, and the tick in units of them.
    int decimals = 0;
    double scaled = step;
    while (decimals < 6 && !(std::fabs(scaled - std::round(scaled)) <= 1e-6 * scaled)) {
        scaled *= 10;
        ++decimals;
    }
    long long unit = 1;
    for (int k = 0; k < decimals; ++k) unit *= 10;
    const long long q = std::llround(seconds * static_cast<double>(unit));
    if (q == 0) return "0";
    // `value` to `places` decimals, without trailing zeros.
    const auto decimal = [](double value, int places) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", places, value);
        std::string s = text;
        if (s.find('.') != std::string::npos) {
            s.erase(s.find_last_not_of('0') + 1);
            if (s.back() == '.') s.pop_back();
        }
        return s;
    };
    if (q < unit) {
        return decimal(static_cast<double>(q) * 1000 / static_cast<double>(unit),
                       std::max(decimals - 3, 0)) +
               " ms";
    }
    const long long whole = q / unit;
    const double second = static_cast<double>(whole % 60) +
                          static_cast<double>(q % unit) / static_cast<double>(unit);
    std::string text;
    if (whole >= 3600) text = std::to_string(whole / 3600) + " h";
    if (whole >= 60 && whole % 3600 / 60 > 0) {
        text += (text.empty() ? "" : " ") + std::to_string(whole % 3600 / 60) + " min";
    }
    if (second > 0 || text.empty()) text += (text.empty() ? "" : " ") + decimal(second, decimals) + " s";
    return text;
}

bool report_html(const Report& report, const Batch& batch, const CellMark& mark,
                 const PageWrite& write) {
    const std::deque<ReportRun>& runs = report_runs(report);
    double t0 = 0;
    double t1 = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        t0 = i == 0 ? runs[i].start : std::min(t0, runs[i].start);
        t1 = i == 0 ? runs[i].end() : std::max(t1, runs[i].end());
    }
    const double span = std::max(t1 - t0, 0.001);

    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    head += "<title>pallix: " + frames_of(report.frames) + ", " + std::to_string(report.done) +
            " done, " + std::to_string(report.failed) + " failed, " +
            std::to_string(report.not_run) + " not run</title>\n";
    head += "<style>" + std::string(style) + "</style>\n</head>\n<body>\n";
    head += heading(report, batch);
    head += counts(report);
    return write(head) && strip(report, mark, write) && write(timeline(report, t0, span)) &&
           write(histogram(report)) && write(slowest(report)) && write(lists(report, batch)) &&
           write(throughput(runs, t0, span)) &&
           write("<h2 id=\"totals\">The text report</h2>\n<pre>" +
                 html_text(report_text(report)) + "</pre>\n") &&
           write("</body>\n</html>\n");
}

std::string report_html(const Report& report, const Batch& batch, const CellMark& mark) {
    std::string page;
    report_html(report, batch, mark, [&page](const std::string& piece) {
        page += piece;
        return true;
    });
    return page;
}

}  // namespace pallix
