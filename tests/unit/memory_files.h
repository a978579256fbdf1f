// The file seam (files.h) in memory, for the unit tests: files by name with
// their texts, and knobs for what fails. The spool's temporary files, the
// job log's file, the frames' outputs, --atomic's temporaries and claims,
// and the report's logs and page all come from the same map, as they come
// from one disk. Random numbers are foreseeable: 0, 1, 2 and so on, so
// that a batch's mark is "01234567" and its temporaries' own marks are
// "89abcd", "efghij", "klmnop" and so on.
#ifndef PALLIX_TESTS_MEMORY_FILES_H
#define PALLIX_TESTS_MEMORY_FILES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace pallix_test {

class MemoryFiles : public pallix::Files {
public:
    // The files there are, by name ("dir/name" for one in a directory), and
    // what each holds.
    std::map<std::string, std::string> texts;
    // The outputs that count as finished, whatever `texts` holds.
    std::set<std::string> finished;
    // Names that cannot be read (a file, or a directory for names_in), and why.
    std::map<std::string, std::string> unreadable;
    // Names that cannot be opened for appending, written whole, removed or
    // renamed to, and why.
    std::map<std::string, std::string> refuse;
    // Files of --results (make_new) whose writes fail, and why; those of
    // `refuse` that the system lacks descriptors for, for the moment.
    std::map<std::string, std::string> full;
    std::set<std::string> short_of_descriptors;
    // What each append was given, in order, whatever landed.
    std::vector<std::string> appended;
    // Appends that a full disk cuts short: the k-th append (counted from 0,
    // as `appended` holds them) keeps that many bytes, and fails.
    std::map<std::size_t, std::size_t> landed;
    // What each temporary file holds, in the order they were made.
    std::vector<std::string> temps;
    bool no_temps = false;             // no temporary file can be made
    std::size_t temp_room = SIZE_MAX;  // bytes a temporary file takes before writes fail
    bool temps_unreadable = false;     // reading a temporary file back fails
    // When set, where removes and renames are noted, in order: "remove NAME",
    // "rename FROM TO"; --atomic's: "make NAME" (a temporary), "claim
    // NAME", "let go NAME", "remove claim NAME"; and --results' "make new
    // NAME".
    std::vector<std::string>* journal = nullptr;
    // Reading a file a piece at a time: names of one file share an id
    // (names without one have none); reading fails past so many bytes; the
    // most bytes one read gives.
    std::map<std::string, std::uint64_t> ids;
    std::map<std::string, std::size_t> fails_after;
    std::size_t piece = SIZE_MAX;
    // The temporaries made (make_temporary) and not written since.
    std::set<std::string> untouched;
    // What look_at finds at a name, whatever `texts` holds.
    std::map<std::string, pallix::Found> found;
    // The claims' files there are (they are in `texts` too) and whether a
    // batch holds each; those of this process are held while they last.
    std::map<std::string, pallix::Claimed> claims;
    // The longest name each directory takes ("" for the current one); none
    // when not given.
    std::map<std::string, long> name_limits;
    unsigned char next_random = 0;
    bool no_random = false;  // random() fails

    // A write of `text` as the whole of `name`, as a command makes it.
    void write(const std::string& name, const std::string& text) {
        texts[name] = text;
        untouched.erase(name);
    }

    std::unique_ptr<pallix::TempFile> temp_file(std::string& error) override {
        if (no_temps) {
            error = "No space left on device";
            return nullptr;
        }
        temps.emplace_back();
        return std::make_unique<Temp>(*this, temps.size() - 1);
    }

    bool read_file(const std::string& path, std::string& text, bool& exists,
                   std::string& error) override {
        if (refused(unreadable, path, error)) return false;
        const auto it = texts.find(path);
        exists = it != texts.end();
        text = exists ? it->second : std::string();
        return true;
    }

    std::unique_ptr<pallix::AppendFile> open_append(const std::string& path, bool& made,
                                                    std::string& error) override {
        if (refused(refuse, path, error)) return nullptr;
        made = texts.count(path) == 0;
        texts[path];  // made when it does not exist
        return std::make_unique<Appender>(*this, path);
    }

    bool open_read(const std::string& path, std::unique_ptr<pallix::ReadableFile>& file,
                   pallix::FileId& id, std::string& error) override {
        file.reset();
        id = pallix::FileId();
        if (refused(unreadable, path, error)) return false;
        const auto it = texts.find(path);
        if (it == texts.end()) return true;
        const auto known = ids.find(path);
        if (known != ids.end()) {
            id.known = true;
            id.volume = 7;
            id.file = known->second;
        }
        const auto fails = fails_after.find(path);
        file = std::make_unique<Piecewise>(it->second, piece,
                                           fails == fails_after.end() ? SIZE_MAX : fails->second);
        return true;
    }

    // Nothing else runs on these files.
    bool in_use(const std::string&) override { return false; }

    // The entries of `directory` ("" or a path that ends in "/"): the files
    // in it and the directories that files below it are in.
    bool names_in(const std::string& directory, std::vector<std::string>& names,
                  std::string& error) override {
        names.clear();
        if (refused(unreadable, directory, error)) return false;
        std::set<std::string> entries;
        for (const auto& file : texts) {
            const std::string& name = file.first;
            if (name.size() <= directory.size() || name.compare(0, directory.size(), directory) != 0) {
                continue;
            }
            const std::string rest = name.substr(directory.size());
            entries.insert(rest.substr(0, rest.find('/')));
        }
        names.assign(entries.begin(), entries.end());
        return true;
    }

    pallix::OutputState output_state(const std::string& name) override {
        using pallix::OutputState;
        OutputState state;
        if (finished.count(name) != 0) {
            state.regular = true;
            state.size = 1;
        }
        return state;
    }
    bool make_parents(const std::string&, std::string&) override { return true; }
    bool exists(const std::string& name) override { return texts.count(name) != 0; }

    bool remove(const std::string& name, std::string& error) override {
        note("remove " + name);
        if (refused(refuse, name, error)) return false;
        texts.erase(name);
        untouched.erase(name);
        return true;
    }

    bool rename(const std::string& from, const std::string& to, std::string& error) override {
        note("rename " + from + " " + to);
        if (refused(refuse, to, error)) return false;
        const auto it = texts.find(from);
        if (it == texts.end()) {
            error = "No such file or directory";
            return false;
        }
        const std::string text = it->second;
        texts.erase(it);
        texts[to] = text;
        untouched.erase(from);
        untouched.erase(to);
        return true;
    }

    bool random(unsigned char* data, std::size_t size, std::string& error) override {
        if (no_random) {
            error = "No random numbers";
            return false;
        }
        for (std::size_t i = 0; i < size; ++i) data[i] = next_random++;
        return true;
    }

    pallix::Made make_temporary(const std::string& name, pallix::MadeFile& made,
                                std::string& error) override {
        note("make " + name);
        if (refused(refuse, name, error)) return pallix::Made::failed;
        if (texts.count(name) != 0) {
            error = "File exists";
            return pallix::Made::exists;
        }
        const std::size_t slash = name.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        const pallix::NameRoom room = name_room(directory, name.substr(directory.size()));
        if (room.limit >= 0 && room.length > room.limit) {
            error = "File name too long";
            return pallix::Made::too_long;
        }
        texts[name];
        untouched.insert(name);
        made.number = untouched.size();
        return pallix::Made::made;
    }

    pallix::Found look_at(const std::string& name, const pallix::MadeFile&,
                          std::string& error) override {
        const auto it = found.find(name);
        if (it != found.end()) {
            if (it->second == pallix::Found::unknown) error = "Input/output error";
            return it->second;
        }
        if (texts.count(name) == 0) return pallix::Found::none;
        return untouched.count(name) != 0 && texts[name].empty() ? pallix::Found::untouched
                                                                 : pallix::Found::written;
    }

    std::unique_ptr<pallix::Claim> claim(const std::string& name, std::string& error) override {
        note("claim " + name);
        if (refused(refuse, name, error)) return nullptr;
        if (texts.count(name) != 0) {
            error = "File exists";
            return nullptr;
        }
        texts[name];
        claims[name] = pallix::Claimed::held;
        return std::make_unique<Held>(*this, name);
    }

    pallix::Claimed claimed(const std::string& name) override {
        const auto it = claims.find(name);
        return it == claims.end() ? pallix::Claimed::free : it->second;
    }

    bool remove_claim(const std::string& name) override {
        note("remove claim " + name);
        if (claimed(name) != pallix::Claimed::free) return false;
        claims.erase(name);
        texts.erase(name);
        return true;
    }

    pallix::NameRoom name_room(const std::string& directory, const std::string& name) override {
        pallix::NameRoom room;
        room.length = static_cast<long>(name.size());
        const auto it = name_limits.find(directory);
        if (it != name_limits.end()) room.limit = it->second;
        return room;
    }

    // A file has one name here.
    bool same_file(const std::string& a, const std::string& b) override {
        return a == b && texts.count(a) != 0;
    }

    bool write_whole(const std::string& path, const std::string& data,
                     std::string& error) override {
        if (refused(refuse, path, error)) return false;
        texts[path] = data;
        return true;
    }

    // --results' directory: made unless refused; its files are texts.
    bool own_control_file(const std::string& path, std::string& error) override {
        if (texts.count(path) == 0) texts[path] = std::string();
        (void)error;
        return true;
    }

    bool make_directory(const std::string& path, std::string& error) override {
        return !refused(refuse, path, error);
    }

    std::unique_ptr<pallix::WrittenFile> make_new(const std::string& path, std::string& error,
                                                  bool& for_now) override {
        note("make new " + path);
        for_now = short_of_descriptors.count(path) != 0;
        if (refused(refuse, path, error)) return nullptr;
        texts[path].clear();
        return std::make_unique<Written>(*this, path);
    }

private:
    // True, with `error` set, when `why` has a reason for `name`.
    static bool refused(const std::map<std::string, std::string>& why, const std::string& name,
                        std::string& error) {
        const auto it = why.find(name);
        if (it == why.end()) return false;
        error = it->second;
        return true;
    }

    void note(const std::string& what) {
        if (journal != nullptr) journal->push_back(what);
    }

    // A claim of this process's, let go when it is destroyed.
    class Held final : public pallix::Claim {
    public:
        Held(MemoryFiles& files, std::string name) : files_(files), name_(std::move(name)) {}
        ~Held() override {
            files_.note("let go " + name_);
            files_.claims.erase(name_);
            files_.texts.erase(name_);
        }

    private:
        MemoryFiles& files_;
        std::string name_;
    };

    // One of `temps`.
    class Temp final : public pallix::TempFile {
    public:
        Temp(MemoryFiles& files, std::size_t index) : files_(files), index_(index) {}
        bool write_at(std::int64_t offset, const char* data, std::size_t size,
                      std::string& error) override {
            std::string& text = files_.temps[index_];
            text.resize(static_cast<std::size_t>(offset));
            const std::size_t fits =
                files_.temp_room > text.size() ? files_.temp_room - text.size() : 0;
            text.append(data, std::min(size, fits));
            if (fits >= size) return true;
            error = "No space left on device";
            return false;
        }
        long read_at(std::int64_t offset, char* data, std::size_t size,
                     std::string& error) override {
            if (files_.temps_unreadable) {
                error = "Input/output error";
                return -1;
            }
            const std::string& text = files_.temps[index_];
            const std::size_t at = static_cast<std::size_t>(offset);
            const std::size_t n = std::min(size, text.size() - at);
            text.copy(data, n, at);
            return static_cast<long>(n);
        }

    private:
        MemoryFiles& files_;
        std::size_t index_;
    };

    // Appends to `path`'s text, as far as `landed` lets them.
    class Piecewise final : public pallix::ReadableFile {
    public:
        Piecewise(std::string text, std::size_t piece, std::size_t fails_after)
            : text_(std::move(text)), piece_(piece), fails_after_(fails_after) {}
        long read(char* data, std::size_t size, std::string& error) override {
            if (at_ == text_.size()) return 0;
            if (at_ >= fails_after_) {
                error = "Input/output error";
                return -1;
            }
            const std::size_t n =
                std::min({size, piece_, read_most, text_.size() - at_, fails_after_ - at_});
            text_.copy(data, n, at_);
            at_ += n;
            return static_cast<long>(n);
        }

    private:
        std::string text_;
        std::size_t piece_;
        std::size_t fails_after_;
        std::size_t at_ = 0;
    };

    // Writes to `path`'s text; a name in `refuse` takes none.
    class Written final : public pallix::WrittenFile {
    public:
        Written(MemoryFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
        bool write(const std::string& data, std::string& error) override {
            const auto full = files_.full.find(path_);
            if (full != files_.full.end()) {
                error = full->second;
                return false;
            }
            files_.texts[path_] += data;
            return true;
        }

    private:
        MemoryFiles& files_;
        std::string path_;
    };

    class Appender final : public pallix::AppendFile {
    public:
        Appender(MemoryFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
        pallix::LogLock lock(std::string&) override { return pallix::LogLock::taken; }
        bool append(const std::string& data, std::string& error) override {
            const std::size_t k = files_.appended.size();
            files_.appended.push_back(data);
            std::string& text = files_.texts[path_];
            const auto cut = files_.landed.find(k);
            if (cut == files_.landed.end()) {
                text += data;
                return true;
            }
            text += data.substr(0, cut->second);
            error = "No space left on device";
            return false;
        }

    private:
        MemoryFiles& files_;
        std::string path_;
    };
};

}  // namespace pallix_test

#endif
