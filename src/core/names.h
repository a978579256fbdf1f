// Frame names: a frame number as a name, and the temporary name an output
// is written under.
#ifndef PALLIX_NAMES_H
#define PALLIX_NAMES_H

#include <cstdint>
#include <string>

namespace pallix {

// The prefix, the frame number zero-padded to at least `width` characters
// after any minus sign, then the suffix: img007, img1234, img-05.
std::string frame_name(const std::string& prefix, std::int32_t frame, int width = 3,
                       const std::string& suffix = std::string());

// The name an output is written under with --atomic until its command has
// succeeded: in the output's own directory, hidden, and keeping the
// output's suffix (what follows the last '.' of the final path component,
// a leading '.' not counted), which converters choose the format by:
// small/img0152.jpg gives small/.img0152.pallix-tmp.jpg, img007 gives
// .img007.pallix-tmp. `separators` are the characters that end a directory
// in a path on this platform (path_separators() in files.h).
std::string temporary_name(const std::string& output, const std::string& separators);

}  // namespace pallix

#endif
