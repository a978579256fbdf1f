#include "progress.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace pallix {

namespace {

// The rate looks at the frames that ended over the last `window` seconds,
// and at no fewer than the last `min_ends` of them, so that it follows a batch
// that speeds up after a slow start and still means something when frames
// take longer than the window.
constexpr double window = 20.0;
constexpr std::size_t min_ends = 10;
// Before a second has passed, a rate says more about chance than about the batch.
constexpr double min_elapsed = 1.0;

constexpr double redraw_interval = 0.1;  // at most ten draws a second
constexpr double refresh_interval = 1.0;  // and one a second, as rate and ETA move
constexpr double plain_interval = 10.0;   // a line in a log every ten seconds

// `value` with `decimals` digits after the point, computed in integers so
// the locale does not choose the decimal point.
std::string fixed_text(double value, int decimals) {
    long long scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    const long long scaled = std::llround(value * static_cast<double>(scale));
    std::string text = std::to_string(scaled / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(scaled % scale);
        fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
        text += "." + fraction;
    }
    return text;
}

std::string percent_text(const ProgressCounts& counts) {
    std::int64_t permille = 1000;
    if (counts.total > 0 && counts.done < counts.total) {
        const std::int64_t done = counts.done < 0 ? 0 : counts.done;
        if (done <= std::numeric_limits<std::int64_t>::max() / 1000) {
            permille = done * 1000 / counts.total;
        } else {
            permille = static_cast<std::int64_t>(static_cast<double>(done) / static_cast<double>(counts.total) * 1000.0);
        }
        // Rounded down, and never 100.0% while a frame is left.
        if (permille > 999) {
            permille = 999;
        }
    }
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// About three significant digits: 1234/s, 35.2/s, 1.25/s, 0.125/s, 0.0125/s.
std::string rate_text(double rate) {
    if (!(rate >= 0) || !std::isfinite(rate)) {
        return "--/s";
    }
    const double cap = 1e12;
    if (rate > cap) {
        rate = cap;
    }
    int decimals = 4;
    if (rate >= 100) {
        decimals = 0;
    } else if (rate >= 10) {
        decimals = 1;
    } else if (rate >= 1) {
        decimals = 2;
    } else if (rate >= 0.1) {
        decimals = 3;
    }
    return fixed_text(rate, decimals) + "/s";
}

std::string two_digits(long long value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string eta_text(double eta) {
    if (!(eta >= 0) || !std::isfinite(eta)) {
        return "ETA --:--:--";
    }
    const double max_hours = 9999;
    if (eta >= max_hours * 3600 + 3599) {
        return "ETA >9999h";
    }
    // Rounded up: "0:00:00" only when nothing is left.
    const long long seconds = static_cast<long long>(std::ceil(eta));
    return "ETA " + std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
           two_digits(seconds % 60);
}

struct Field {
    std::string text;
    int importance;  // 0 is kept longest
    bool shown;
};

std::size_t joined_length(const std::vector<Field>& fields) {
    std::size_t length = 0;
    std::size_t count = 0;
    for (const Field& field : fields) {
        if (field.shown) {
            length += field.text.size();
            ++count;
        }
    }
    return count == 0 ? 0 : length + 2 * (count - 1);
}

}  // namespace

std::string progress_line(const ProgressCounts& counts, double rate, double eta_seconds, int width) {
    if (width < 2) {
        return std::string();
    }
    const auto room = static_cast<std::size_t>(width - 1);
    const std::string fraction = std::to_string(counts.done) + "/" + std::to_string(counts.total);
    if (fraction.size() + 6 > room) {
        // Not even the count fits with its word: the bare count, cut if need be.
        return fraction.substr(0, room);
    }
    // In the order shown; the importance says which stay when space is short.
    std::vector<Field> fields = {
        {"frame " + fraction, 0, true},
        {percent_text(counts), 3, false},
        {"failed " + std::to_string(counts.failed), counts.failed != 0 ? 1 : 5, false},
        {"skipped " + std::to_string(counts.skipped), 6, false},
        {rate_text(rate), 4, false},
        {eta_text(eta_seconds), 2, false},
        {"-j " + std::to_string(counts.jobs), 7, false},
    };
    if (counts.jobs == 0) fields.pop_back();
    if (counts.skipped == 0) {
        fields.erase(fields.begin() + 3);
    }
    if (!counts.memory.empty()) fields.push_back({counts.memory, 2, false});
    // Each field in turn of importance joins the line if it still fits.
    for (int importance = 1; importance <= 7; ++importance) {
        for (Field& field : fields) {
            if (field.importance == importance) {
                field.shown = true;
                if (joined_length(fields) > room) {
                    field.shown = false;
                }
            }
        }
    }
    std::string line;
    for (const Field& field : fields) {
        if (field.shown) {
            if (!line.empty()) {
                line += "  ";
            }
            line += field.text;
        }
    }
    return line;
}

Progress::Progress(std::int64_t total, bool terminal, int width) : terminal_(terminal), width_(width) {
    counts_.total = total;
}

void Progress::note(double now) {
    if (!started_) {
        started_ = true;
        origin_ = now;
    }
    // Older ends are of no more use once enough recent ones are kept.
    while (ends_.size() > min_ends && ends_.front() <= now - window) {
        ends_.pop_front();
    }
}

void Progress::frame_ended(double now, bool failed) {
    note(now);
    ++counts_.done;
    if (failed) {
        ++counts_.failed;
    }
    ends_.push_back(now);
}

void Progress::frame_skipped(double now) {
    note(now);
    ++counts_.done;
    ++counts_.skipped;
}

void Progress::set_width(int width) {
    width_ = width;
}

double Progress::rate(double now) {
    note(now);
    const double elapsed = now - origin_;
    if (ends_.empty() || elapsed < min_elapsed) {
        return -1;
    }
    std::size_t recent = 0;
    for (auto it = ends_.rbegin(); it != ends_.rend() && *it > now - window; ++it) {
        ++recent;
    }
    if (recent >= min_ends) {
        return static_cast<double>(recent) / (elapsed < window ? elapsed : window);
    }
    if (ends_.size() < min_ends) {
        return static_cast<double>(ends_.size()) / elapsed;
    }
    // Few frames in the window: the time the last min_ends of them took,
    // counted from the end of the first of them.
    const double since = ends_[ends_.size() - min_ends];
    return static_cast<double>(min_ends - 1) / (now - since);
}

std::string Progress::line(double now) {
    const double frames_per_second = rate(now);
    const std::int64_t left = counts_.total - counts_.done;
    double eta = -1;
    if (left <= 0) {
        eta = 0;
    } else if (frames_per_second > 0) {
        eta = static_cast<double>(left) / frames_per_second;
    }
    return progress_line(counts_, frames_per_second, eta, width_);
}

std::string Progress::tick(double now) {
    note(now);
    if (finished_) {
        return std::string();
    }
    if (!terminal_) {
        const double since = now - (any_draw_ ? last_draw_ : origin_);
        if (since < plain_interval && since >= 0) {
            return std::string();
        }
        any_draw_ = true;
        last_draw_ = now;
        return line(now) + "\n";
    }
    std::string text = line(now);
    const double since = now - last_draw_;
    // A clock that went back (since < 0) draws and starts again from now.
    // After an erase the line comes back as soon as the rate limit allows,
    // so that frames ending in quick succession cannot make it flicker.
    const bool due = !any_draw_ || since < 0 || since >= refresh_interval ||
                     (since >= redraw_interval && (text != last_line_ || !drawn_));
    if (!due) {
        return std::string();
    }
    drawn_ = true;
    any_draw_ = true;
    last_draw_ = now;
    last_line_ = text;
    return "\r" + text + "\x1b[K";
}

std::string Progress::erase() {
    if (!drawn_) {
        return std::string();
    }
    drawn_ = false;
    return "\r\x1b[K";
}

std::string Progress::finish(double now) {
    note(now);
    if (finished_) {
        return std::string();
    }
    finished_ = true;
    if (terminal_) {
        return erase();
    }
    return line(now) + "\n";
}

}  // namespace pallix
