// What the small side files beside a job log share (FILE.attempts, a
// part's FILE.I-of-N.engine): a header line, then a record a line of
// tab-separated fields starting with the batch's start, appended with one
// write; a header cut short passes when it is the header's beginning, an
// unterminated last line is a torn write and passed over, and a line that
// is no record is skipped with a warning.
#ifndef PALLIX_SIDEFILE_H
#define PALLIX_SIDEFILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "files.h"

namespace pallix {

// What a whole line after the header is.
enum class SideLine {
    record,     // read
    ignored,    // passed over without a word (fewer fields: a write cut short)
    malformed,  // not a record: skipped with a warning
};

// The fields of a line, split at its tabs.
std::vector<std::string> split_tab_fields(const std::string& line);

// A field written so that tabs, line ends and backslashes in it survive
// ("\t", "\n", "\r", "\\"), and read back: false for an escape that is none
// of those.
std::string escaped_field(const std::string& text);
bool unescaped_field(const std::string& text, std::string& out);

// A batch's start as the files write it, "1797921202.612", and read back
// in integers, so that the locale does not decide the decimal point.
std::string start_text(double start);
bool read_start_text(const std::string& text, double& start);

// Reads the side file's `text`: false (with `refusal` "is not WHAT (its
// first line is not its header)") when its first line is not `header`;
// else each whole record line is given to `read`, and the numbers of the
// malformed ones are put in `skipped`.
bool read_side_lines(const std::string& text, const std::string& header, const std::string& what,
                     const std::function<SideLine(const std::string&)>& read,
                     std::vector<std::size_t>& skipped, std::string& refusal);

// Appends `record`, a line ending "\n", to the side file `path` with the
// header `header` (written first to a new or cut-short file; a torn last
// line is closed off first). The file is read first with `read_all`
// (read_side_lines for its kind), which refuses a file of another kind;
// its skipped lines become `warnings`. False with `why` otherwise.
bool append_side_line(
    LogFiles& files, const std::string& path, const std::string& header,
    const std::function<bool(const std::string& text, std::vector<std::size_t>& skipped,
                             std::string& refusal)>& read_all,
    const std::string& record, std::vector<std::string>& warnings, std::string& why);

}  // namespace pallix

#endif
