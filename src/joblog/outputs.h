// The job log's side file, FILE.outputs beside the job log FILE: one line
// per ended frame of what it wrote (its output's size, modification time
// and content hash, XXH3-128) and what became of its checks, or why it
// failed (the end of what it wrote on stderr), so that a later look can
// tell a done frame whose output has since gone missing, been cut short
// or changed. The job log's own columns stay as job-log tools read them.
// Lines are tab-separated, with a header; a line is written with one
// write, and a torn one is read as the job log's are.
#ifndef PALLIX_OUTPUTS_H
#define PALLIX_OUTPUTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files.h"

namespace pallix {

// An XXH3-128 content hash.
struct ContentHash {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const ContentHash& other) const {
        return high == other.high && low == other.low;
    }
    bool operator!=(const ContentHash& other) const { return !(*this == other); }
};

// The hash as the side file writes it: 32 lowercase hexadecimal digits.
std::string content_hash_text(const ContentHash& hash);

// One line of the side file.
struct OutputRecord {
    std::int32_t frame = 0;
    bool done = false;          // the frame is done; otherwise it failed
    bool fingerprinted = false;  // size, modified and hash hold what its output was
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    ContentHash hash;
    std::string check;          // "ok", "-" when nothing was checked, else why it failed
    std::string name;           // its output
    std::string note;           // of a failed frame: the end of its stderr, when kept
};

// FILE.outputs, for the job log FILE.
std::string outputs_log_name(const std::string& joblog);

// The header line, with its "\n":
// "Seq\tState\tSize\tModified\tXXH3-128\tCheck\tOutput\tStderr\n".
std::string outputs_header();

// One whole line, ending "\n": the frame, "done" or "failed", the size in
// bytes, the modification time in seconds with nine decimals, the hash in
// 32 hexadecimal digits (each "-" when not fingerprinted), then the check,
// the output's name and the note, in which a backslash, a tab, a line feed
// and a carriage return are written "\\", "\t", "\n" and "\r", so that any
// name keeps to its field.
std::string format_output_record(const OutputRecord& record);

// The side file read a piece at a time: each record handed to `take` as
// the piece that ends its line comes. An unterminated last line, and a
// line cut short anywhere (fewer fields than a record), is a torn write
// and is passed over; any other line that is not a record is skipped, and
// its number kept.
class OutputsReader {
public:
    explicit OutputsReader(std::function<void(const OutputRecord&)> take);
    // False once the text is known not to be a side file (its first line
    // is not the header).
    bool feed(const char* data, std::size_t size);
    // The end of the text: empty for a side file, else why it is not one.
    std::string finish();
    const std::vector<std::size_t>& skipped() const { return skipped_; }
    // Whether the text so far is empty, and whether it ends a line.
    bool empty() const { return bytes_ == 0; }
    bool ends_line() const { return bytes_ == 0 || last_ == '\n'; }

private:
    void take_line();

    std::size_t bytes_ = 0;
    char last_ = '\n';
    std::function<void(const OutputRecord&)> take_;
    std::string line_;
    std::size_t lines_ = 0;
    bool refused_ = false;
    std::vector<std::size_t> skipped_;
    OutputRecord record_;
};

// What reading a side file found, beside its records.
struct OutputsRead {
    bool exists = false;
    bool empty = true;      // its text is empty
    bool ends_line = true;  // its text ends a line (a torn write does not)
    std::vector<std::size_t> skipped;  // lines that are not records, by number
};

// Reads the side file `path` through `files`, each record to `take`;
// false with `why` (to follow "pallix: ") when it cannot be read or is not
// a side file; `read.exists` false when there is none.
bool read_outputs_log(LogFiles& files, const std::string& path,
                      const std::function<void(const OutputRecord&)>& take, OutputsRead& read,
                      std::string& why);

// The hash of the whole of the regular file `name`; false with `why` set.
bool hash_file(LogFiles& files, const std::string& name, ContentHash& hash, std::string& why);

// What a done frame's output is now, against what was recorded.
enum class OutputChange {
    same,       // as recorded (with `hash_again`: its content hashed again too)
    missing,    // no regular file has its name
    truncated,  // smaller than recorded
    changed,    // another size or time, or with `hash_again` another content
    unknown,    // nothing was recorded to compare it with
};

// `recorded` against what `name` is now; with `hash_again`, an output of
// the size and time recorded is hashed and compared too (one that cannot
// be read counts as missing).
OutputChange compare_output(const OutputRecord& recorded, OutputFiles& outputs, LogFiles& files,
                            bool hash_again);

// The side file a batch writes beside its job log, and what it held when
// the batch began: each frame's last record.
class OutputsLog {
public:
    // Opens `path` for appending (`write`) and reads it, keeping each
    // frame's last record when `keep`; writes the header when it is new,
    // and closes off a torn last line. Null with `why` set when it cannot
    // be read or written, or is not a side file. Lines skipped are warned
    // about.
    static std::unique_ptr<OutputsLog> open(LogFiles& files, const std::string& path, bool write,
                                            bool keep, std::string& why);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

    // The last record of `frame` when it began (when kept), or null.
    const OutputRecord* last(std::int32_t frame) const;

    // Appends one record; false with `why` set. After a write that failed,
    // the next starts on a line of its own.
    bool append(const OutputRecord& record, std::string& why);

private:
    explicit OutputsLog(std::string name) : name_(std::move(name)) {}

    std::string name_;
    std::map<std::int32_t, OutputRecord> last_;
    std::vector<std::string> warnings_;
    std::unique_ptr<AppendFile> file_;
    bool torn_ = false;
};

}  // namespace pallix

#endif
