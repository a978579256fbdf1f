// What decides whether a frame's output is good (see verdict.h).
#include "verdict.h"


namespace pallix {

namespace {

// The longest line a --fail-on message shows, in bytes.
constexpr std::size_t shown_line_most = 200;

}  // namespace

void LineWatch::clear() {
    out_line_.clear();
    err_line_.clear();
    found_ = false;
    matched_.clear();
}

void LineWatch::take(const LinePattern& pattern, const char* line, std::size_t size) {
    if (size > 0 && line[size - 1] == '\r') --size;
    if (found_ || !pattern.matches(line, size)) return;
    found_ = true;
    matched_.assign(line, size);
}

void LineWatch::feed(const LinePattern& pattern, Stream stream, const std::string& data) {
    if (found_) return;
    std::string& partial = stream == Stream::out ? out_line_ : err_line_;
    std::size_t at = 0;
    while (at < data.size() && !found_) {
        const std::size_t end = data.find('\n', at);
        if (end == std::string::npos) {
            partial.append(data, at, std::string::npos);
            return;
        }
        if (partial.empty()) {
            take(pattern, data.data() + at, end - at);
        } else {
            partial.append(data, at, end - at);
            take(pattern, partial.data(), partial.size());
            partial.clear();
        }
        at = end + 1;
    }
}

bool LineWatch::finish(const LinePattern& pattern) {
    for (std::string* partial : {&out_line_, &err_line_}) {
        if (!partial->empty()) take(pattern, partial->data(), partial->size());
        partial->clear();
    }
    return found_;
}

void StderrTail::add(const std::string& data) {
    text_ += data;
    if (text_.size() > 2 * most) {
        text_.erase(0, text_.size() - most);
        cut_ = true;
    }
}

std::string StderrTail::text() const {
    std::string tail = text_;
    bool cut = cut_;
    if (tail.size() > most) {
        tail.erase(0, tail.size() - most);
        cut = true;
    }
    if (cut) {
        // From the first whole line, when there is one.
        const std::size_t line = tail.find('\n');
        if (line != std::string::npos && line + 1 < tail.size()) tail.erase(0, line + 1);
    }
    return tail;
}

std::string size_rejection(const OutputState& state, std::uint64_t least,
                           const std::string& least_text) {
    if (least == 0 || (state.regular && state.size >= least)) return {};
    const std::string found =
        !state.regular ? "missing"
                       : std::to_string(state.size) + (state.size == 1 ? " byte" : " bytes");
    return "output " + found + ", at least " + least_text + " expected";
}

std::string line_rejection(const std::string& line) {
    std::string shown = line.size() > shown_line_most ? line.substr(0, shown_line_most) + "..."
                                                      : line;
    return "output line matches --fail-on: " + shown;
}

}  // namespace pallix
