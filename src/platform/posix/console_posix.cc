// pallix's own standard output and error on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "console.h"
#include "stop_posix.h"
#include "temp_posix.h"

namespace pallix {

namespace {

// True when `fd` was closed when pallix started; it is then opened on the
// null device, so that no file or pipe of pallix's own is ever given it
// (pallix would write its output into its own pipe, its messages into the
// job log), as daemons and shells do.
bool was_closed(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {  // the lowest free descriptor is fd itself
        dup2(null, fd);
        close(null);
    }
    return true;
}

class PosixConsole final : public Console {
public:
    PosixConsole() {
        was_closed(0);
        closed_out_ = was_closed(1);
        closed_err_ = was_closed(2);
        out_target_ = posix_target(1);
        err_target_ = posix_target(2);
    }

    Written write(Stream stream, const std::string& data, bool /*text*/,
                  std::string& error) override {
        // What pallix writes to a standard stream it was not given is lost,
        // and that is an error, not a success.
        if (stream == Stream::out ? closed_out_ : closed_err_) {
            error = std::strerror(EBADF);
            return Written::failed;
        }
        if (data.size() >= grow_at) grow_pipe(stream);
        int code = 0;
        const Written written =
            stream == Stream::out
                ? posix_write_all(1, data.data(), data.size(), code, out_target_)
                : posix_write_all(2, data.data(), data.size(), code, err_target_);
        if (written == Written::failed) error = std::strerror(code);
        return written;
    }

    Written write_file(Stream stream, TempFile& file, std::int64_t offset, std::int64_t end,
                       std::string& error, std::string& unread) override {
        if (end - offset >= static_cast<std::int64_t>(grow_at)) grow_pipe(stream);
        const int from = posix_temp_descriptor(file);
        if (from >= 0 && !(stream == Stream::out ? closed_out_ : closed_err_)) {
            int code = 0;
            const Written sent =
                stream == Stream::out
                    ? posix_send_all(1, from, offset, end, code, out_target_)
                    : posix_send_all(2, from, offset, end, code, err_target_);
            if (sent != Written::failed) return sent;
        }
        // What the kernel could not copy goes the plain way, which tells a
        // failed read from a failed write.
        return Console::write_file(stream, file, offset, end, error, unread);
    }

    void write_last(Stream stream, const std::string& text) override {
        if (stream == Stream::out ? closed_out_ : closed_err_) return;
        const int fd = stream == Stream::out ? 1 : 2;
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
        // One write of at most PIPE_BUF bytes, which a pipe with room takes
        // whole at once; what is not taken is lost.
        const std::size_t size = std::min<std::size_t>(text.size(), PIPE_BUF);
        const ssize_t written = ::write(fd, text.data(), size);
        (void)written;
    }

    int terminal_width() override {
        if (isatty(2) == 0) return 0;
        winsize size{};
        if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

    bool shares_terminal() override { return isatty(1) != 0 && isatty(2) != 0; }

    bool out_is_terminal() override { return !closed_out_ && isatty(1) != 0; }

    bool is_null(Stream stream) override {
        struct stat st {};
        struct stat null {};
        return fstat(stream == Stream::out ? 1 : 2, &st) == 0 && S_ISCHR(st.st_mode) &&
               stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
               st.st_rdev == null.st_rdev;
    }

private:
    // A pipe that much is written into at once is made larger, once: the
    // size of a pipe unless it was made larger, and the size it is made
    // (the most the system lets anyone ask for, unless changed).
    static constexpr std::size_t grow_at = 65536;
    static constexpr int grown_size = 1 << 20;

    // Makes the stream's pipe, if it is one, hold up to grown_size bytes,
    // so that a reader that takes large pieces wakes pallix once a piece,
    // not once a page. Where the system refuses, the pipe stays as it is.
    void grow_pipe(Stream stream) {
        bool& grown = stream == Stream::out ? out_grown_ : err_grown_;
        if (grown) return;
        grown = true;
        if ((stream == Stream::out ? out_target_ : err_target_) != Target::pipe) return;
        const int fd = stream == Stream::out ? 1 : 2;
        if (fcntl(fd, F_GETPIPE_SZ) < grown_size) fcntl(fd, F_SETPIPE_SZ, grown_size);
    }

    bool out_grown_ = false;
    bool err_grown_ = false;
    bool closed_out_ = false;
    bool closed_err_ = false;
    Target out_target_ = Target::other;  // what stdout is (looked at once)
    Target err_target_ = Target::other;
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<PosixConsole>(); }

}  // namespace pallix
