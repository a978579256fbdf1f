// Collected output of a frame that is not yet written out: in memory up to
// a bound, then in a temporary file, so that memory stays flat whatever a
// command prints. When no temporary file can be had or written, the output
// stays in memory: nothing is dropped.
#ifndef PALLIX_SPOOL_H
#define PALLIX_SPOOL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files.h"

namespace pallix {

class Spool {
public:
    static constexpr std::size_t memory_limit = 16384;

    explicit Spool(TempFiles& files) : files_(&files) {}

    bool empty() const { return memory_.empty() && file_size_ == 0; }

    void add(const std::string& data);

    // Hands everything to `out` in order and empties the spool. False with
    // `error` set when the temporary file could not be read back: what it
    // held is then lost, and what was in memory has still been handed on.
    bool drain(const std::function<void(const std::string&)>& out, std::string& error);

    // The same, with what the temporary file holds handed to `copy` whole
    // (the file, and the end of what was written to it whole), which
    // returns false with `error` set when it could not read it back, and
    // what memory holds then to `out`.
    using FileCopy = std::function<bool(TempFile& file, std::int64_t end, std::string& error)>;
    bool drain(const FileCopy& copy, const std::function<void(const std::string&)>& out,
               std::string& error);

    void discard();

private:
    TempFiles* files_;
    std::string memory_;  // after whatever the file holds
    std::unique_ptr<TempFile> file_;
    std::int64_t file_size_ = 0;
    bool file_failed_ = false;  // no (more) writing to a file: memory only
};

// Hands the first `end` bytes of `file` to `out` a piece at a time; false
// with `error` set when they could not all be read.
bool read_back(TempFile& file, std::int64_t end,
               const std::function<void(const std::string&)>& out, std::string& error);

}  // namespace pallix

#endif
