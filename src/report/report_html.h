// The page --report --html writes: where a batch stands, as one HTML file
// that holds all it shows (inline CSS and SVG, no script, nothing fetched
// from anywhere), so that it opens offline, from disk, from a mail or from
// a CI artifact. Plain work on a Report: the text of the page.
#ifndef PALLIX_REPORT_HTML_H
#define PALLIX_REPORT_HTML_H

#include <cstdint>
#include <functional>
#include <string>

#include "batch.h"
#include "report.h"

namespace pallix {

// The most cells of the frame strip: a larger set has groups of frames for
// cells (group_frames), and the page says so.
constexpr std::int64_t page_cells = 20000;
// The most runs the timeline draws one bar each: with more, each slot's
// row shows how busy it was in each pixel's time, and the page says so.
constexpr std::size_t page_bars = 4000;

// The most rows the timeline draws: past that, each row stands for several
// slots, so that the page stays of a bounded size whatever the logs hold.
constexpr int timeline_rows = 180;

// A word that a cell of the strip carries besides its state, for the
// cell `cell`; empty for none. It is added to the cell's class and, after
// "; ", to its tooltip. Meant for what the logs alone do not tell of a
// frame (a later check of the outputs, say); escaped as all text is.
using CellMark = std::function<std::string(const FrameGroup& cell)>;

// The page: the batch's command line; the frame strip (one cell per frame,
// or per group of frames, in set order, coloured by state; in rows of a
// fixed number of cells, each row headed by the number of its first frame;
// every cell with data-frame, its first frame, and data-status, done,
// failed, notrun or skipped; a group's cell also with data-frames, how
// many; done cells shaded by runtime only when the runtimes spread, see
// runtimes_spread); the timeline (a row per slot, a band per log; each
// failed run at least failed_width pixels wide); the runtimes' histogram,
// with labelled axes; the slowest frames; the failed, not run and skipped
// frames as frame lists; the frames ended over time; and the text report.
// Everything the logs and the command line give is text, never markup, and
// so is what `mark` gives.
std::string report_html(const Report& report, const Batch& batch, const CellMark& mark = {});

// The same page handed to `write` a piece at a time, as it is made, so that
// it is never held whole: false as soon as `write` returns false.
using PageWrite = std::function<bool(const std::string& piece)>;
bool report_html(const Report& report, const Batch& batch, const CellMark& mark,
                 const PageWrite& write);

// The least width, in pixels, of a failed run on the timeline (however
// short it was), from its start on: drawn over what follows, it moves no
// other run.
constexpr double failed_width = 3;

// Whether done cells whose runtimes range from `quickest` to `slowest`
// (seconds) are shaded by runtime: when the slowest took at least half as
// long again as the quickest and at least 10 ms more (ten times what a
// log's runtimes are rounded to). Below that, the differences are noise,
// and done cells are all of one colour.
bool runtimes_spread(double quickest, double slowest);

// A runtime as a tick of an axis whose ticks are `step` seconds apart, in
// the units that read best: "0", "250 ms", "1.5 s", "2 min 30 s", "1 h
// 20 min", to as many decimals as `step` needs.
std::string runtime_tick(double seconds, double step);

// `text` as HTML text or a quoted attribute's value: & < > " ' as
// references, control characters (but tab and newline) as U+FFFD.
std::string html_text(const std::string& text);

// A time of the job log (seconds since the epoch) as
// "2024-05-01 12:00:03 UTC", to the second, rounded down; "a time out of
// range" outside the years 1 to 9999.
std::string utc_time(double epoch);

}  // namespace pallix

#endif
