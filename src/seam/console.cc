// What every platform's console does alike (see console.h).
#include "console.h"

#include <algorithm>

namespace pallix {

Written Console::write_file(Stream stream, TempFile& file, std::int64_t offset, std::int64_t end,
                            std::string& error, std::string& unread) {
    // Pieces large enough to take few calls, small enough to keep memory flat.
    const std::int64_t piece = std::int64_t{256} * 1024;
    std::string chunk(static_cast<std::size_t>(std::min(piece, std::max<std::int64_t>(
                                                               end - offset, 0))),
                      '\0');
    Written result = Written::ok;
    while (offset < end) {
        // Never past `end`: a write that failed part way may have left a
        // tail after it.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(piece, end - offset));
        const long n = file.read_at(offset, &chunk[0], want, unread);
        if (n <= 0) {
            if (n == 0) unread = "the temporary file is shorter than what was written to it";
            return result;
        }
        chunk.resize(static_cast<std::size_t>(n));
        // A write that failed is told; the rest is still tried, as the
        // pieces of a command's output that follow it are.
        std::string why;
        const Written written = write(stream, chunk, false, why);
        if (written == Written::stopped) return written;
        if (written == Written::failed && result == Written::ok) {
            result = written;
            error = why;
        }
        chunk.resize(want);
        offset += n;
    }
    return result;
}

}  // namespace pallix
