// The page --report --html writes: where a batch stands, as one HTML file
// that holds all it shows (inline CSS and SVG, no script, nothing fetched
// from anywhere), so that it opens offline, from disk, from a mail or from
// a CI artifact. Plain work on a Report: the text of the page.
#ifndef PALLIX_REPORT_HTML_H
#define PALLIX_REPORT_HTML_H

#include <cstdint>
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

// The page: the batch's command line; the frame strip (one cell per frame,
// or per group of frames, in set order, coloured by state, done frames
// shaded by runtime; every cell with data-frame, its first frame, and
// data-status, done, failed, notrun or skipped; a group's cell also with
// data-frames, how many); the timeline (a row per slot, a band per log);
// the runtimes' histogram; the slowest frames; the failed, not run and
// skipped frames as frame lists; the frames ended over time; and the text
// report. Everything the logs and the command line give is text, never
// markup.
std::string report_html(const Report& report, const Batch& batch);

// `text` as HTML text or a quoted attribute's value: & < > " ' as
// references, control characters (but tab and newline) as U+FFFD.
std::string html_text(const std::string& text);

// A time of the job log (seconds since the epoch) as
// "2024-05-01 12:00:03 UTC", to the second, rounded down; "a time out of
// range" outside the years 1 to 9999.
std::string utc_time(double epoch);

}  // namespace pallix

#endif
