// The descriptor of a temporary file made by files_posix.cc, for copying
// out of it without passing its bytes through pallix's memory.
#ifndef PALLIX_TEMP_POSIX_H
#define PALLIX_TEMP_POSIX_H

#include "files.h"

namespace pallix {

// The descriptor `file` reads from, or -1 when it is not one of
// files_posix.cc's own.
int posix_temp_descriptor(TempFile& file);

}  // namespace pallix

#endif
