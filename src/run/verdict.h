// What decides, once a frame's command has succeeded, whether what it
// wrote is good: each output's size against --min-size, and the lines its
// command wrote against --fail-on, watched as they come. Also the last
// lines of what a frame's command and its check wrote on stderr, which
// tell why it failed.
#ifndef PALLIX_VERDICT_H
#define PALLIX_VERDICT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"
#include "pattern.h"
#include "stream.h"

namespace pallix {

// The lines of a command's stdout and stderr, each stream's apart, as they
// come a piece at a time, matched against a pattern; the first line that
// matches is kept.
class LineWatch {
public:
    void clear();
    void feed(const LinePattern& pattern, Stream stream, const std::string& data);
    // The command has ended: a last line without its line end is matched
    // too. True when a line matched.
    bool finish(const LinePattern& pattern);
    // The line that matched, its line end left out.
    const std::string& matched() const { return matched_; }

private:
    void take(const LinePattern& pattern, const char* line, std::size_t size);

    std::string out_line_;  // the line each stream has begun and not ended
    std::string err_line_;
    bool found_ = false;
    std::string matched_;
};

// The last part of what was written on stderr: at most about `most` bytes,
// from the start of a line whenever a line start is among them.
class StderrTail {
public:
    static constexpr std::size_t most = 1024;
    void clear() { text_.clear(); cut_ = false; }
    void add(const std::string& data);
    std::string text() const;

private:
    std::string text_;
    bool cut_ = false;  // what came before text_ was dropped
};

// Why an output in `state` is not good enough for --min-size of `least`
// bytes ("output 0 bytes, at least 1k expected"; missing: "output
// missing, at least 1k expected"); empty when it is.
std::string size_rejection(const OutputState& state, std::uint64_t least,
                           const std::string& least_text);

// Why the frame failed for its line that matched --fail-on: "output line
// matches --fail-on: Error: Python: ...", the line shortened to a
// readable length.
std::string line_rejection(const std::string& line);

}  // namespace pallix

#endif
