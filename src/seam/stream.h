// The two streams a command and pallix write to, and how a write of
// pallix's own went.
#ifndef PALLIX_STREAM_H
#define PALLIX_STREAM_H

namespace pallix {

enum class Stream { out, err };

enum class Written {
    ok,
    failed,   // the write failed; the error says why
    stopped,  // a stop came while the write was blocked: given up
};

}  // namespace pallix

#endif
