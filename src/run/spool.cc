#include "spool.h"

#include <algorithm>

namespace pallix {

void Spool::add(const std::string& data) {
    if (file_failed_ || (!file_ && memory_.size() + data.size() <= memory_limit)) {
        memory_ += data;
        return;
    }
    std::string error;
    if (!file_) {
        file_ = files_->temp_file(error);
        if (!file_) {
            file_failed_ = true;
            memory_ += data;
            return;
        }
    }
    // What memory holds goes to the file first, to keep the order; a write
    // that fails leaves the file's tail unused and everything from there on
    // in memory.
    if (!memory_.empty()) {
        if (!file_->write_at(file_size_, memory_.data(), memory_.size(), error)) {
            file_failed_ = true;
            memory_ += data;
            return;
        }
        file_size_ += static_cast<std::int64_t>(memory_.size());
        std::string().swap(memory_);
    }
    if (!file_->write_at(file_size_, data.data(), data.size(), error)) {
        file_failed_ = true;
        memory_ = data;
        return;
    }
    file_size_ += static_cast<std::int64_t>(data.size());
}

bool read_back(TempFile& file, std::int64_t end,
               const std::function<void(const std::string&)>& out, std::string& error) {
    std::string chunk(65536, '\0');
    for (std::int64_t at = 0; at < end;) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), end - at));
        const long n = file.read_at(at, &chunk[0], want, error);
        if (n <= 0) {
            if (n == 0) error = "the temporary file is shorter than what was written to it";
            return false;
        }
        out(chunk.substr(0, static_cast<std::size_t>(n)));
        at += n;
    }
    return true;
}

bool Spool::drain(const std::function<void(const std::string&)>& out, std::string& error) {
    return drain([&out](TempFile& file, std::int64_t end,
                        std::string& why) { return read_back(file, end, out, why); },
                 out, error);
}

bool Spool::drain(const FileCopy& copy, const std::function<void(const std::string&)>& out,
                  std::string& error) {
    // Never past what was written whole: a write that failed part way may
    // have left a tail after it.
    const bool whole = !file_ || file_size_ == 0 || copy(*file_, file_size_, error);
    if (!memory_.empty()) out(memory_);
    discard();
    return whole;
}

void Spool::discard() {
    file_.reset();
    file_size_ = 0;
    file_failed_ = false;
    std::string().swap(memory_);
}

}  // namespace pallix
