// Files pallix opens itself, on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files.h"
#include "stop_posix.h"
#include "names.h"
#include "temp_posix.h"

namespace pallix {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// True when `fd` is a regular file; otherwise false with `error` set, in
// the words of strerror for a directory.
bool is_regular(int fd, std::string& error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return false;
}

class PosixTempFile final : public TempFile {
public:
    explicit PosixTempFile(int fd) : fd_(fd) {}

    int descriptor() const { return fd_.get(); }

    bool write_at(std::int64_t offset, const char* data, std::size_t size,
                  std::string& error) override {
        while (size > 0) {
            const ssize_t n = pwrite(fd_.get(), data, size, static_cast<off_t>(offset));
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            error = n == 0 ? "nothing written" : std::strerror(errno);
            return false;
        }
        return true;
    }

    long read_at(std::int64_t offset, char* data, std::size_t size, std::string& error) override {
        for (;;) {
            const ssize_t n = pread(fd_.get(), data, size, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return -1;
        }
    }

private:
    Descriptor fd_;
};

// The job log's lock: an open file description lock (Linux's F_OFD_SETLK)
// on the whole file, for writing. It belongs to the log's own opening, not
// to the process: unlike a plain fcntl lock it is not let go when pallix
// closes another descriptor of the file (as reading it does), and unlike
// flock it can be looked at without being taken (F_OFD_GETLK). It lasts as
// long as the opening, which is close-on-exec: a command pallix starts
// never holds it, so that it ends with pallix, even by SIGKILL.
struct flock whole_file(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end, however far it grows
    return range;
}

class PosixReadableFile final : public ReadableFile {
public:
    explicit PosixReadableFile(int fd) : fd_(fd) {}

    long read(char* data, std::size_t size, std::string& error) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), data, std::min(size, read_most));
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return -1;
        }
    }

private:
    Descriptor fd_;
};

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(int fd) : fd_(fd) {}

    LogLock lock(std::string& error) override {
        struct flock range = whole_file(F_WRLCK);
        for (;;) {
            if (fcntl(fd_.get(), F_OFD_SETLK, &range) == 0) return LogLock::taken;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EACCES) return LogLock::in_use;
            error = std::strerror(errno);
            return LogLock::failed;
        }
    }

    bool append(const std::string& data, std::string& error) override {
        int code = 0;
        // The job log is a regular file (anything else is refused when it
        // is opened): nothing to look at before each record.
        if (posix_write_all(fd_.get(), data.data(), data.size(), code, Target::file) == Written::ok) {
            return true;
        }
        error = std::strerror(code != 0 ? code : EINTR);
        return false;
    }

private:
    Descriptor fd_;
};

// A log of --results: written at once whatever comes (a stop too), so
// that what a command wrote is all there.
class PosixWrittenFile final : public WrittenFile {
public:
    explicit PosixWrittenFile(int fd) : fd_(fd) {}

    bool write(const std::string& data, std::string& error) override {
        const char* at = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_.get(), at, left);
            if (n > 0) {
                at += n;
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            error = n == 0 ? "nothing written" : std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    Descriptor fd_;
};

// Makes the directory `dir` and every missing parent, each component in
// turn from the top, as mkdir -p does; false with `part` the directory
// that could not be made and `why` the reason.
bool make_all(const std::string& dir, std::string& part, int& why) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    const std::string path = dir + "/";
    for (std::size_t at = path.find('/', 1); at != std::string::npos;
         at = path.find('/', at + 1)) {
        part = path.substr(0, at);
        if (part.back() == '/' || mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
        why = errno;
        return false;
    }
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    part = dir;
    why = ENOTDIR;
    return false;
}

// The modification time a temporary is made with: 2000-01-01T00:00:00Z,
// long before any command can have written it.
constexpr time_t untouched_time = 946684800;

std::int64_t modified_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `name` opened to look at it: never through a link, nor waiting for a
// FIFO's writer.
int open_to_look(const std::string& name) {
    return open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A claim (files.h): an open file description lock, for writing, on the
// whole of the claim's file, as the job log's lock is; held by the claim's
// own opening, which is close-on-exec, so that it ends with pallix.
class PosixClaim final : public Claim {
public:
    PosixClaim(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    ~PosixClaim() override { unlink(name_.c_str()); }

private:
    std::string name_;
    Descriptor fd_;
};

// Bytes from getrandom, or /dev/urandom where the kernel has no getrandom.
bool random_bytes(unsigned char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = getrandom(data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ENOSYS) {
            error = std::strerror(errno);
            return false;
        }
        const Descriptor fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            error = std::string("/dev/urandom: ") + std::strerror(errno);
            return false;
        }
        while (size > 0) {
            const ssize_t got = read(fd.get(), data, size);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = std::string("/dev/urandom: ") +
                        (got == 0 ? "nothing read" : std::strerror(errno));
                return false;
            }
            data += got;
            size -= static_cast<std::size_t>(got);
        }
    }
    return true;
}

class PosixFiles final : public Files {
public:
    std::unique_ptr<TempFile> temp_file(std::string& error) override {
        const char* dir = std::getenv("TMPDIR");
        const std::string where = dir != nullptr && *dir != '\0' ? dir : "/tmp";
        // Nameless from the start where the file system allows it, else
        // unlinked at once: no kill can leave it behind.
        int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = where + "/pallix.XXXXXX";
            fd = mkostemp(&name[0], O_CLOEXEC);
            if (fd < 0) {
                error = std::strerror(errno);
                return nullptr;
            }
            unlink(name.c_str());
        }
        return std::make_unique<PosixTempFile>(fd);
    }

    bool read_file(const std::string& path, std::string& text, bool& exists,
                   std::string& error) override {
        // Without blocking: a FIFO opens at once whether or not anything
        // writes to it, and is refused below with the devices before a read.
        const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        exists = fd.get() >= 0;
        if (!exists) {
            if (errno == ENOENT) return true;
            error = std::strerror(errno);
            return false;
        }
        if (!is_regular(fd.get(), error)) return false;
        text.clear();
        std::string chunk(65536, '\0');
        for (;;) {
            const ssize_t n = read(fd.get(), &chunk[0], chunk.size());
            if (n > 0) {
                text.append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                return true;
            } else if (errno != EINTR) {
                error = std::strerror(errno);
                return false;
            }
        }
    }

    bool open_read(const std::string& path, std::unique_ptr<ReadableFile>& file, FileId& id,
                   std::string& error) override {
        file.reset();
        id = FileId();
        // Without blocking, as in read_file.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return true;
            error = std::strerror(errno);
            return false;
        }
        auto reader = std::make_unique<PosixReadableFile>(fd);
        if (!is_regular(fd, error)) return false;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            error = std::strerror(errno);
            return false;
        }
        id.known = true;
        id.volume = static_cast<std::uint64_t>(st.st_dev);
        id.file = static_cast<std::uint64_t>(st.st_ino);
        file = std::move(reader);
        return true;
    }

    std::unique_ptr<AppendFile> open_append(const std::string& path, bool& made,
                                            std::string& error) override {
        // Without blocking, as in read_file: a FIFO or a device is refused
        // unless it is a regular file. Made only when there was no file, so
        // that the caller knows.
        const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = -1;
        made = false;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            fd = open(path.c_str(), flags);
            if (fd >= 0 || errno != ENOENT) break;
            fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
            made = fd >= 0;
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        auto file = std::make_unique<PosixAppendFile>(fd);
        if (!is_regular(fd, error)) return nullptr;
        const int now = fcntl(fd, F_GETFL);
        if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
        return file;
    }

    bool in_use(const std::string& path) override {
        const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return false;
        struct flock range = whole_file(F_WRLCK);
        return fcntl(fd.get(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    }

    bool names_in(const std::string& directory, std::vector<std::string>& names,
                  std::string& error) override {
        DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
        if (dir == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        names.clear();
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int why = errno;
        closedir(dir);
        if (why != 0) error = std::strerror(why);
        return why == 0;
    }

    bool make_parents(const std::string& name, std::string& error) override {
        const std::size_t slash = name.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return true;
        std::string part;
        int why = 0;
        if (make_all(name.substr(0, slash), part, why)) return true;
        error = "cannot make directory " + part + ": " + std::strerror(why);
        return false;
    }

    bool own_control_file(const std::string& path, std::string& error) override {
        const int fd =
            open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0;
        close(fd);
        if (!ok || !S_ISREG(st.st_mode)) {
            error = "not a regular file";
        } else if (st.st_uid != geteuid()) {
            error = "owned by another user";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            error = "others may write it";
        } else {
            return true;
        }
        return false;
    }

    bool make_directory(const std::string& path, std::string& error) override {
        std::string part;
        int why = 0;
        if (make_all(path, part, why)) return true;
        error = std::strerror(why);
        return false;
    }

    std::unique_ptr<WrittenFile> make_new(const std::string& path, std::string& error,
                                          bool& for_now) override {
        for_now = false;
        // What has the name is removed, never followed; then only a name
        // that nothing has is made, a link planted meanwhile neither.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = std::strerror(errno);
            return nullptr;
        }
        const int fd = open(path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = std::strerror(errno);
            for_now = errno == EMFILE || errno == ENFILE;
            return nullptr;
        }
        return std::make_unique<PosixWrittenFile>(fd);
    }

    OutputState output_state(const std::string& name) override {
        OutputState state;
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
        state.regular = true;
        state.size = static_cast<std::uint64_t>(st.st_size);
        state.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                         st.st_mtim.tv_nsec;
        return state;
    }

    bool exists(const std::string& name) override {
        struct stat st;
        return lstat(name.c_str(), &st) == 0;
    }

    bool remove(const std::string& name, std::string& error) override {
        if (unlink(name.c_str()) == 0 || errno == ENOENT) return true;
        error = std::strerror(errno);
        return false;
    }

    bool rename(const std::string& from, const std::string& to, std::string& error) override {
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        error = std::strerror(errno);
        return false;
    }

    bool random(unsigned char* data, std::size_t size, std::string& error) override {
        return random_bytes(data, size, error);
    }

    Made make_temporary(const std::string& name, MadeFile& made, std::string& error) override {
        // Never through a link, nor over anything: O_EXCL refuses a name
        // that anything has, a dangling link too. The mode is the user's
        // own for a new file (0666 less the umask), which the output keeps:
        // a command that writes a file it finds keeps its mode, and the
        // output is then what it would have been had the command made it.
        const Descriptor fd(open(name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                 0666));
        if (fd.get() < 0) {
            const int why = errno;
            error = std::strerror(why);
            if (why == EEXIST) return Made::exists;
            return why == ENAMETOOLONG ? Made::too_long : Made::failed;
        }
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = untouched_time;
        times[1].tv_nsec = 0;
        futimens(fd.get(), times);  // where it cannot be set, the time it has is told apart
        struct stat st;
        if (fstat(fd.get(), &st) != 0) {
            error = std::strerror(errno);
            unlink(name.c_str());
            return Made::failed;
        }
        made.volume = static_cast<std::uint64_t>(st.st_dev);
        made.number = static_cast<std::uint64_t>(st.st_ino);
        made.modified = modified_of(st);
        return Made::made;
    }

    Found look_at(const std::string& name, const MadeFile& made, std::string& error) override {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) {
            if (errno == ENOENT) return Found::none;
            error = std::strerror(errno);
            return Found::unknown;
        }
        if (S_ISLNK(st.st_mode)) return Found::link;
        if (!S_ISREG(st.st_mode)) return Found::not_regular;
        if (st.st_uid != geteuid()) return Found::other_owner;
        if (static_cast<std::uint64_t>(st.st_dev) == made.volume &&
            static_cast<std::uint64_t>(st.st_ino) == made.number && st.st_size == 0 &&
            modified_of(st) == made.modified) {
            return Found::untouched;
        }
        return Found::written;
    }

    std::unique_ptr<Claim> claim(const std::string& name, std::string& error) override {
        // Made anew, then locked. A file already there by the name is one
        // that a batch looking at it holds and is about to remove
        // (remove_claim); one that such a batch holds once it is made, it
        // removes too; and one it removed once locked is not the name's
        // file any more: each time, once more.
        int why = EEXIST;
        for (int attempt = 0; attempt < 100; ++attempt) {
            Descriptor fd(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                               0644));
            if (fd.get() < 0) {
                why = errno;
                if (why != EEXIST) break;
                usleep(1000);
                continue;
            }
            struct flock range = whole_file(F_WRLCK);
            int locked = 0;
            while ((locked = fcntl(fd.get(), F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
            }
            // On a file system without locks the claim is its file alone,
            // which claimed() cannot tell of: the batch runs, and what it
            // leaves is never taken for a dead batch's.
            if (locked != 0 && (errno == EAGAIN || errno == EACCES)) continue;
            struct stat held;
            struct stat named;
            if (fstat(fd.get(), &held) == 0 && lstat(name.c_str(), &named) == 0 &&
                same_identity(held, named)) {
                return std::make_unique<PosixClaim>(name, fd.release());
            }
        }
        error = std::strerror(why);
        return nullptr;
    }

    Claimed claimed(const std::string& name) override {
        const Descriptor fd(open_to_look(name));
        if (fd.get() < 0) return errno == ENOENT ? Claimed::free : Claimed::unknown;
        std::string why;
        if (!is_regular(fd.get(), why)) return Claimed::unknown;
        struct flock range = whole_file(F_WRLCK);
        if (fcntl(fd.get(), F_OFD_GETLK, &range) != 0) return Claimed::unknown;
        return range.l_type == F_UNLCK ? Claimed::free : Claimed::held;
    }

    bool remove_claim(const std::string& name) override {
        // Removed while this process holds a lock on it, a read lock, which
        // a file of another user's can be opened for: no batch can take it
        // meanwhile (claim() makes its own file anew when it finds it gone).
        const Descriptor fd(open_to_look(name));
        if (fd.get() < 0) return errno == ENOENT;
        struct flock range = whole_file(F_RDLCK);
        if (fcntl(fd.get(), F_OFD_SETLK, &range) != 0) return false;
        struct stat held;
        struct stat named;
        if (fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            lstat(name.c_str(), &named) != 0 || !same_identity(held, named)) {
            return false;
        }
        return unlink(name.c_str()) == 0 || errno == ENOENT;
    }

    NameRoom name_room(const std::string& directory, const std::string& name) override {
        NameRoom room;
        room.length = static_cast<long>(name.size());
        errno = 0;
        const long limit = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
        room.limit = limit > 0 ? limit : -1;
        return room;
    }

    bool write_whole(const std::string& path, const std::string& data,
                     std::string& error) override {
        return write_made(
            path, [&data](const PieceWrite& write) { return write(data); }, error);
    }

    bool write_made(const std::string& path, const PieceMaker& make,
                    std::string& error) override {
        // Never through a link, and never over a device or a FIFO, such as
        // /dev/stdout, which a rename would take the place of.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
            (!S_ISLNK(st.st_mode) || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))) {
            error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
            return false;
        }
        std::string name;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
            unsigned char bytes[batch_mark_size + file_mark_size];
            if (!random_bytes(bytes, sizeof bytes, error)) return false;
            name = temporary_name(path, path_separators(), temporary_lead(),
                                  mark_text(bytes, batch_mark_size),
                                  mark_text(bytes + batch_mark_size, file_mark_size));
            fd = open(name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        int code = 0;
        const bool written = make([fd, &code](const std::string& piece) {
            return posix_write_all(fd, piece.data(), piece.size(), code) == Written::ok;
        });
        if (close(fd) != 0 && written) code = errno;
        if (written && code == 0 && std::rename(name.c_str(), path.c_str()) == 0) return true;
        if (written && code == 0) code = errno;
        unlink(name.c_str());
        error = std::strerror(code != 0 ? code : EINTR);
        return false;
    }

    bool same_file(const std::string& a, const std::string& b) override {
        struct stat first;
        struct stat second;
        return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
               same_identity(first, second);
    }
};

}  // namespace

int posix_temp_descriptor(TempFile& file) {
    const auto* own = dynamic_cast<PosixTempFile*>(&file);
    return own != nullptr ? own->descriptor() : -1;
}

std::unique_ptr<Files> make_files() { return std::make_unique<PosixFiles>(); }

const char* path_separators() { return "/"; }

const char* temporary_lead() { return "."; }

}  // namespace pallix
