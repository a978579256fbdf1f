// --frames @FILE, read through the files seam: the file is read a piece at
// a time and each piece given to the list's reader, so that the text is
// never held whole.
#include "framefile.h"

#include <memory>
#include <vector>

namespace pallix {

bool read_frames_file(LogFiles& files, const std::string& path, FrameSet& set,
                      std::string& error) {
    const std::string unreadable = "cannot read " + path + ": ";
    std::unique_ptr<ReadableFile> file;
    FileId id;
    std::string why;
    if (!files.open_read(path, file, id, why)) {
        error = unreadable + why;
        return false;
    }
    if (!file) {
        error = unreadable + "no such file";
        return false;
    }
    FrameListReader reader;
    std::vector<char> piece(std::size_t{1} << 16);
    bool read = true;
    while (read) {
        const long n = file->read(piece.data(), piece.size(), why);
        if (n < 0) {
            error = unreadable + why;
            return false;
        }
        read = n > 0 && reader.take(piece.data(), static_cast<std::size_t>(n), why);
        if (n == 0 && reader.finish(set, why)) return true;
    }
    error = path;
    error += ": ";
    error += why;
    return false;
}

}  // namespace pallix
