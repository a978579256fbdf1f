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

    void discard();

private:
    TempFiles* files_;
    std::string memory_;  // after whatever the file holds
    std::unique_ptr<TempFile> file_;
    std::int64_t file_size_ = 0;
    bool file_failed_ = false;  // no (more) writing to a file: memory only
};

}  // namespace pallix

#endif
