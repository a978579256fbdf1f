// --frames @FILE: a frame list read from a file, a piece at a time.
#ifndef PALLIX_FRAMEFILE_H
#define PALLIX_FRAMEFILE_H

#include <string>

#include "files.h"
#include "frameset.h"

namespace pallix {

// Reads the list in the file `path` (see FrameListReader) into `set`.
// Returns false, leaving `set` alone, with `error` set to the message that
// follows "pallix: --frames: ": "cannot read FILE: why" when the file
// cannot be read, else "FILE: line 3: ..." naming the bad item.
bool read_frames_file(LogFiles& files, const std::string& path, FrameSet& set,
                      std::string& error);

}  // namespace pallix

#endif
