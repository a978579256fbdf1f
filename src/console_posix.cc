// pallix's own standard output and error on POSIX.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "console.h"
#include "io_posix.h"

namespace pallix {

namespace {

class PosixConsole final : public Console {
public:
    Written write(Stream stream, const std::string& data, bool /*text*/,
                  std::string& error) override {
        int code = 0;
        switch (posix_write_all(stream == Stream::out ? 1 : 2, data.data(), data.size(), code)) {
        case WriteAll::ok:
            return Written::ok;
        case WriteAll::stopped:
            return Written::stopped;
        case WriteAll::failed:
            break;
        }
        error = std::strerror(code);
        return Written::failed;
    }

    int terminal_width() override {
        if (isatty(2) == 0) return 0;
        winsize size{};
        if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

    bool shares_terminal() override { return isatty(1) != 0 && isatty(2) != 0; }
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<PosixConsole>(); }

}  // namespace pallix
