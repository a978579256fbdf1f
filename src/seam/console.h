// pallix's own standard output and error: the part of the platform seam
// that shows things. One implementation per platform (console_posix.cc,
// console_win32.cc), chosen by the build.
#ifndef PALLIX_CONSOLE_H
#define PALLIX_CONSOLE_H

#include <cstdint>
#include <memory>
#include <string>

#include "files.h"
#include "stream.h"

namespace pallix {

class Console {
public:
    virtual ~Console() = default;

    // Writes `data` whole: `text` is pallix's own words (announcements,
    // messages, converted for a Windows console), otherwise a command's bytes.
    virtual Written write(Stream stream, const std::string& data, bool text,
                          std::string& error) = 0;

    // Writes the bytes of `file` from `offset` to `end` (a command's bytes,
    // held back) as write() does, told as it tells. When the file cannot be
    // read, `unread` says why and the rest is not written. By default they
    // are read and written a piece at a time; a platform may copy them
    // without passing them through pallix's memory.
    virtual Written write_file(Stream stream, TempFile& file, std::int64_t offset,
                               std::int64_t end, std::string& error, std::string& unread);

    // Writes pallix's own words once and never waits: the last words of a
    // batch whose output was given up for a stop. When the stream is not
    // ready to take them at once (a full pipe nobody reads, a broken one)
    // they are lost.
    virtual void write_last(Stream stream, const std::string& text) = 0;

    // The width in columns of a terminal on standard error, 0 when standard
    // error is not a terminal.
    virtual int terminal_width() = 0;

    // True when standard output is that same terminal, so that a progress
    // line there must be erased before standard output is written too.
    virtual bool shares_terminal() = 0;

    // True when standard output is a terminal (a console on Windows).
    virtual bool out_is_terminal() = 0;

    // True when the stream is the null device, where what is written is
    // gone; false where the platform does not tell.
    virtual bool is_null(Stream /*stream*/) { return false; }

    // The name of the file that standard output is, when it is one and the
    // platform tells (Windows does); empty otherwise.
    virtual std::string out_file_name() { return {}; }
};

std::unique_ptr<Console> make_console();

}  // namespace pallix

#endif
