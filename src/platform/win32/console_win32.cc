// pallix's own standard output and error on Windows: pallix's words go to a
// console as UTF-16 and to a file or pipe as UTF-8, with Windows line ends;
// a command's bytes go on as they are.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "console.h"
#include "io_win32.h"
#include "stop_win32.h"
#include "win32_text.h"

namespace pallix {

namespace {

class WindowsConsole final : public Console {
public:
    Written write(Stream stream, const std::string& data, bool text, std::string& error) override {
        const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            error = system_message(ERROR_INVALID_HANDLE);
            return Written::failed;
        }
        std::fflush(stream == Stream::out ? stdout : stderr);  // whatever the C library holds
        DWORD mode = 0;
        if (text && GetConsoleMode(h, &mode)) {
            return write_console(h, utf16_for_display(crlf_lines(data)), error);
        }
        const std::string bytes = text ? utf8_for_display(crlf_lines(data)) : std::string();
        const std::string& out = text ? bytes : data;
        return win32_write_all(h, out.data(), out.size(), error);
    }

    void write_last(Stream stream, const std::string& text) override {
        const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        // A pipe may be full with nobody reading it, and a write to it
        // would wait for ever.
        if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_PIPE) return;
        std::string error;
        write(stream, text, true, error);
    }

    int terminal_width() override {
        CONSOLE_SCREEN_BUFFER_INFO about{};
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &about)) return 0;
        return about.srWindow.Right - about.srWindow.Left + 1;
    }

    bool shares_terminal() override { return false; }

    bool out_is_terminal() override {
        DWORD mode = 0;
        return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    }

    std::string out_file_name() override {
        const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
        if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
            return {};
        }
        std::vector<wchar_t> name(MAX_PATH);
        for (;;) {
            const DWORD n = GetFinalPathNameByHandleW(h, name.data(),
                                                      static_cast<DWORD>(name.size()), 0);
            if (n == 0) return {};
            if (n < name.size()) return from_wide(name.data(), n);
            name.resize(n);
        }
    }

private:
    static Written write_console(HANDLE h, const std::u16string& text, std::string& error) {
        // In pieces, as older consoles take only so much at once, never
        // splitting a surrogate pair.
        constexpr std::size_t piece = 8192;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t n = std::min(piece, text.size() - at);
            if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) {
                --n;
            }
            const std::wstring part(text.begin() + static_cast<std::ptrdiff_t>(at),
                                    text.begin() + static_cast<std::ptrdiff_t>(at + n));
            DWORD written = 0;
            if (!WriteConsoleW(h, part.data(), static_cast<DWORD>(part.size()), &written,
                               nullptr) ||
                written == 0) {
                error = system_message(GetLastError());
                return win32_stop() != 0 ? Written::stopped : Written::failed;
            }
            at += written;
        }
        return Written::ok;
    }
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<WindowsConsole>(); }

}  // namespace pallix
