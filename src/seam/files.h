// Files pallix opens itself: temporary files that hold collected output,
// and the files the user names (the job log, a frame's output, the
// temporary it is written under and the claim that marks that temporary as
// a running batch's, the report's page, the logs of --results). The part of the platform seam
// that keeps things. One implementation per platform
// (files_posix.cc, files_win32.cc), chosen by the build.
#ifndef PALLIX_FILES_H
#define PALLIX_FILES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pallix {

// A temporary file, removed by the system when it is closed or pallix
// ends, however it ends.
class TempFile {
public:
    virtual ~TempFile() = default;
    // Writes all of `data` at `offset`; false with `error` set otherwise
    // (part of it may have been written).
    virtual bool write_at(std::int64_t offset, const char* data, std::size_t size,
                          std::string& error) = 0;
    // Reads up to `size` bytes at `offset`: how many (0 at the end), or -1
    // with `error` set.
    virtual long read_at(std::int64_t offset, char* data, std::size_t size,
                         std::string& error) = 0;
};

// What taking the lock on a job log came to (AppendFile::lock).
enum class LogLock {
    taken,   // held until the file is closed or pallix ends, however it ends
    in_use,  // another batch holds it
    failed,  // the file system cannot lock this file (`error` says why); nothing held
};

// A file opened for appending.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // One write of the whole of `data`, so that a line is never torn by a
    // later crash of pallix; false with `error` set otherwise.
    virtual bool append(const std::string& data, std::string& error) = 0;

    // Takes, without waiting, the lock a batch holds on its job log for as
    // long as it runs: one lock per file, whoever opened it, that does not
    // stop anyone from reading the file, that reading or closing it through
    // another opening does not let go, and that no command pallix starts
    // holds on to. LogFiles::in_use sees it from any process.
    virtual LogLock lock(std::string& error) = 0;
};

// A file opened for reading, read from its start a piece at a time.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Reads up to `size` bytes into `data` (at most read_most at once): how
    // many, 0 at the end, or -1 with `error` set.
    virtual long read(char* data, std::size_t size, std::string& error) = 0;

    static constexpr std::size_t read_most = 1 << 30;
};

// A text held in memory, read as a file.
class ReadableText final : public ReadableFile {
public:
    explicit ReadableText(std::string text) : text_(std::move(text)) {}
    long read(char* data, std::size_t size, std::string&) override {
        const std::size_t n = std::min({size, read_most, text_.size() - at_});
        text_.copy(data, n, at_);
        at_ += n;
        return static_cast<long>(n);
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// Which file a name leads to, links followed: its device and inode on
// POSIX, its volume's serial number and its file index on Windows. Two
// names lead to one file when both ids are known and the same.
struct FileId {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
};

// Where collected output waits (what a spool needs).
class TempFiles {
public:
    virtual ~TempFiles() = default;

    // A new temporary file (in TMPDIR, or the system's place for them), or
    // null with `error` set.
    virtual std::unique_ptr<TempFile> temp_file(std::string& error) = 0;
};

// The job log's file (what the job log needs).
class LogFiles {
public:
    virtual ~LogFiles() = default;

    // The whole text of `path`, which must be a regular file; false with
    // `error` set when it cannot be read, true with `exists` false when
    // there is no such file.
    virtual bool read_file(const std::string& path, std::string& text, bool& exists,
                           std::string& error) = 0;

    // `path`, which must be a regular file, opened for reading from its
    // start, with `id` the file it is; false with `error` set when it
    // cannot be, true with `file` null when there is no such file. The
    // platforms read it a piece at a time; by default it is read whole
    // with read_file, and its id is not known.
    virtual bool open_read(const std::string& path, std::unique_ptr<ReadableFile>& file,
                           FileId& id, std::string& error) {
        file.reset();
        id = FileId();
        std::string text;
        bool exists = false;
        if (!read_file(path, text, exists, error)) return false;
        if (exists) file = std::make_unique<ReadableText>(std::move(text));
        return true;
    }

    // `path` opened for appending, made when it does not exist (and `made`
    // then true); null with `error` set otherwise.
    virtual std::unique_ptr<AppendFile> open_append(const std::string& path, bool& made,
                                                    std::string& error) = 0;

    // True when a batch holds the lock on `path` (AppendFile::lock), found
    // out without holding it: looking never turns a batch away. False when
    // there is no such file or it cannot be told.
    virtual bool in_use(const std::string& path) = 0;

    // The names of the entries of `directory` ("" for the current one),
    // "." and ".." left out, in no particular order; false with `error`
    // set when it cannot be read.
    virtual bool names_in(const std::string& directory, std::vector<std::string>& names,
                          std::string& error) = 0;
};

// What pallix made at a temporary name (AtomicFiles::make_temporary), to
// tell afterwards whether the command wrote there.
struct MadeFile {
    std::uint64_t volume = 0;   // the file's identity: the device or volume it is on,
    std::uint64_t number = 0;   // and its number there
    std::int64_t modified = 0;  // its modification time as made, in the platform's units
};

// What making a temporary came to.
enum class Made {
    made,      // an empty file of pallix's own
    exists,    // something, maybe a link, already has the name: nothing made
    too_long,  // the name is longer than the file system takes
    failed,    // `error` says why
};

// What is at a temporary's name once its command has ended.
enum class Found {
    written,      // a regular file of pallix's user: what the command wrote, or put there
    untouched,    // the empty file pallix made, as it made it
    none,         // nothing
    link,         // a symbolic link (on Windows any reparse point), never followed
    not_regular,  // a directory, a device, a FIFO or the like
    other_owner,  // a file that another user owns
    unknown,      // it cannot be looked at (`error` says why)
};

// Whether a batch still holds a claim (AtomicFiles::claim).
enum class Claimed {
    held,     // a batch that runs holds it
    free,     // no batch does, or there is no such file
    unknown,  // it cannot be told (a file system without locks, a file not readable)
};

// A claim on the name of a file, held while it lasts: its file is removed
// when it is destroyed, and no process holds it once pallix has ended,
// however pallix ended.
class Claim {
public:
    virtual ~Claim() = default;
};

// How long a name is, against the most the file system of its directory
// takes.
struct NameRoom {
    long length = 0;
    long limit = -1;  // -1 when it cannot be told
    const char* unit = "bytes";
};

// What is at an output's name now, links followed.
struct OutputState {
    bool regular = false;        // a regular file (false: nothing, or something else)
    std::uint64_t size = 0;      // its size in bytes
    std::int64_t modified = 0;   // its modification time, in nanoseconds since 1970
};

// The frames' outputs (what the loop needs of them).
class OutputFiles {
public:
    virtual ~OutputFiles() = default;

    // What is at `name`, links followed.
    virtual OutputState output_state(const std::string& name) = 0;

    // True when `name` is an existing regular file of at least `least`
    // bytes, and not empty.
    bool is_finished_output(const std::string& name, std::uint64_t least = 1) {
        const OutputState state = output_state(name);
        return state.regular && state.size > 0 && state.size >= least;
    }

    // Makes the directory that `name` is in, and every missing parent;
    // true when it exists afterwards, else false with `error` saying which
    // directory could not be made and why.
    virtual bool make_parents(const std::string& name, std::string& error) = 0;

    // True when there is anything by the name `name` (a link not followed).
    virtual bool exists(const std::string& name) = 0;

    // Removes the file `name`: true when it is gone, also when there was
    // none; false with `error` set otherwise.
    virtual bool remove(const std::string& name, std::string& error) = 0;

    // Renames `from` to `to` in one step, replacing a file named `to`;
    // false with `error` set otherwise.
    virtual bool rename(const std::string& from, const std::string& to, std::string& error) = 0;
};

// --atomic's temporaries, made by pallix beside the outputs, and the
// claims that tell a batch's temporaries from those of a batch that has
// ended (what --atomic needs, beside OutputFiles).
class AtomicFiles {
public:
    virtual ~AtomicFiles() = default;

    // Fills `data` with `size` bytes from the system's own source of random
    // numbers, which nobody can foresee; false with `error` set otherwise.
    virtual bool random(unsigned char* data, std::size_t size, std::string& error) = 0;

    // Makes `name` an empty file of pallix's own, only when nothing at all
    // has that name (never through a link), with the permissions the
    // user's new files get, and its modification time set far in the past,
    // so that any write to it shows; `made` tells it apart afterwards.
    virtual Made make_temporary(const std::string& name, MadeFile& made, std::string& error) = 0;

    // What is at `name`, made as `made` tells, now that its command has
    // ended; a link is not followed.
    virtual Found look_at(const std::string& name, const MadeFile& made, std::string& error) = 0;

    // Makes the file `name` and holds a claim on it, which claimed() sees
    // from any process; null with `error` set when it cannot be made.
    virtual std::unique_ptr<Claim> claim(const std::string& name, std::string& error) = 0;

    // Whether a batch holds the claim `name`, found out without holding it.
    virtual Claimed claimed(const std::string& name) = 0;

    // Removes the file `name` of a claim that no batch holds, never one
    // that is held; true when it is gone.
    virtual bool remove_claim(const std::string& name) = 0;

    // How long `name`, a file name without its directory, is against the
    // longest name that `directory` (as directory_of gives it, "" for the
    // current one) takes.
    virtual NameRoom name_room(const std::string& directory, const std::string& name) = 0;
};

// Files pallix writes whole (the page of --report --html).
class PageFiles {
public:
    virtual ~PageFiles() = default;

    // Writes `data` as the whole of `path`: to a new file beside it, then
    // renamed to `path` in one step, so that `path` holds either all of it
    // or what it held before. Whatever has the name `path` is replaced, a
    // link too, never written through; a name that is neither a regular
    // file nor a link to one is refused. False with `error` set otherwise.
    virtual bool write_whole(const std::string& path, const std::string& data,
                             std::string& error) = 0;

    // The same, of the data that `make` makes a piece at a time, each
    // piece handed to the function it is given as it comes, which returns
    // false when it could not be written (and `make` then ends, false):
    // the whole need never be held. By default the pieces are joined and
    // written whole.
    using PieceWrite = std::function<bool(const std::string& piece)>;
    using PieceMaker = std::function<bool(const PieceWrite& write)>;
    virtual bool write_made(const std::string& path, const PieceMaker& make, std::string& error) {
        std::string data;
        make([&data](const std::string& piece) {
            data += piece;
            return true;
        });
        return write_whole(path, data, error);
    }

    // True when `a` and `b` both exist and are the same file or directory,
    // whatever their names (links followed).
    virtual bool same_file(const std::string& a, const std::string& b) = 0;
};

// A file written from its start, a piece at a time (a log of --results).
class WrittenFile {
public:
    virtual ~WrittenFile() = default;
    // Writes all of `data` after what was written before; false with
    // `error` set otherwise (part of it may have been written).
    virtual bool write(const std::string& data, std::string& error) = 0;
};

// The directory of --results and the logs in it (beside OutputFiles'
// remove, rename and exists).
class ResultFiles {
public:
    virtual ~ResultFiles() = default;

    // Makes the directory `path` and every missing parent; true when it
    // exists afterwards, else false with `error` saying why (the system's
    // words alone).
    virtual bool make_directory(const std::string& path, std::string& error) = 0;

    // A new empty file of pallix's own at `path`, opened for writing, that
    // no command inherits: whatever had the name before (a file, a link,
    // which is never followed, a FIFO) is removed first, and the file is
    // then made only when nothing has the name, so that nothing planted
    // there is ever written through. Null with `error` set otherwise (a
    // directory has the name, a file of another user that cannot be
    // removed); `for_now` then tells that the system lacks descriptors
    // for the moment, so that making it again once a command has ended may
    // work.
    virtual std::unique_ptr<WrittenFile> make_new(const std::string& path, std::string& error,
                                                  bool& for_now) = 0;
};

// The control file of --control, which steers a running batch: a file
// only its user may write.
class ControlFiles {
public:
    virtual ~ControlFiles() = default;

    // Makes `path` when nothing has the name, writable by its user alone;
    // true when it then is a regular file (links not followed) of the
    // user's own that no one else may write (on POSIX; on Windows any
    // regular file), else false with `error` saying why.
    virtual bool own_control_file(const std::string& path, std::string& error) = 0;
};

// All of them, as the platform gives them.
class Files : public TempFiles,
              public LogFiles,
              public OutputFiles,
              public AtomicFiles,
              public PageFiles,
              public ResultFiles,
              public ControlFiles {};

std::unique_ptr<Files> make_files();

// The characters that end a directory in a path on this platform: "/" on
// POSIX; "\\", "/" and a drive's ":" on Windows.
const char* path_separators();

// What a temporary's name begins with on this platform: "." on POSIX,
// which hides it; "" on Windows, where a leading dot hides nothing (under
// Wine it does, as the attribute), and a file hidden by the attribute
// refuses the open that replaces a file (CREATE_ALWAYS), which is how
// fopen "wb", cmd's ">" and copy write their output.
const char* temporary_lead();

}  // namespace pallix

#endif
