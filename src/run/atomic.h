// --atomic: the temporary each run's command writes in place of its
// output. pallix makes it itself, an empty file of its own under a name
// no one can foresee, before the command runs; renames it to the output
// only when the command succeeded and it is a regular file of the user's
// that the command wrote; and removes it otherwise. Each name carries the
// batch's mark, and a claim file beside it (held while the batch has
// temporaries in that directory, let go when the batch ends, however it
// ends) tells a later batch that they are those of a batch still running:
// a later batch removes the temporaries of its outputs whose batch has
// ended, and never another's that still runs.
#ifndef PALLIX_ATOMIC_H
#define PALLIX_ATOMIC_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "files.h"
#include "result.h"

namespace pallix {

// One run's temporary.
struct Temporary {
    std::string output;     // the output it becomes
    std::string name;       // what the command is given to write
    std::string directory;  // where both are, as directory_of gives it
    MadeFile made;          // what pallix made there
    bool exists = false;    // made by pallix, and not yet renamed or removed
    std::string error;      // why no name could be drawn for it, if so
};

class Temporaries {
public:
    // The batch and the files must outlive it.
    Temporaries(const Batch& batch, Files& files);
    ~Temporaries();  // the claims let go, and their files removed

    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;

    // The temporary of `output`: its name, with the batch's mark and a mark
    // of its own; nothing is made yet.
    Temporary name_for(const std::string& output);

    // Makes the temporary, before its command runs, its directory claimed
    // first; when something is already there by its name it takes a new
    // one (and the command is given that). False with `detail` saying why
    // it could not.
    bool make(Temporary& temp, std::string& detail);

    // What an attempt came to, given how its command ended: when it
    // succeeded, the temporary renamed to its output if it is what the
    // command wrote, and otherwise a failure that says why (not_placed);
    // the temporary removed unless renamed. A command the batch's stop came
    // upon may report success on Windows: what it wrote is not taken for
    // the output. `error` says why the temporary could not be removed, if
    // so.
    RunResult attempt_ended(Temporary& temp, const RunResult& ended, std::string& error);

    // Removes the temporary if pallix made it and it is still there; false
    // with `error` set when it cannot be removed (it is then given up).
    bool remove(Temporary& temp, std::string& error);

    // In the directory of `output`, once for each directory in a row:
    // removes the temporaries of this batch's outputs left by batches that
    // have ended, and their claims' files; adds to `warnings` (each to
    // follow "pallix: ") those that cannot be removed.
    void clear_leftovers(const std::string& output, std::vector<std::string>& warnings);

private:
    struct Held {
        std::unique_ptr<Claim> claim;
        std::size_t temporaries = 0;  // of this batch, there now
    };

    bool put_in_place(Temporary& temp, std::string& detail);
    std::string draw(std::size_t size, std::string& error);
    void gone(Temporary& temp);
    bool of_this_batch(const std::string& output) const;

    const Batch& batch_;
    Files& files_;
    const std::string separators_;
    const std::string lead_;
    std::string mark_;        // the batch's
    std::string mark_error_;  // why it could not be drawn
    std::map<std::string, Held> claims_;  // by directory
    bool looked_ = false;     // at the directory of `last_looked_` for leftovers
    std::string last_looked_;
};

// Before anything runs, with --atomic: why the temporaries' names cannot
// be made in the outputs' directory, so that every frame would fail (the
// widest names are those of the lowest and the highest frame), or ""
// when they can or it cannot be told yet.
std::string temporary_names_refusal(const Batch& batch, AtomicFiles& files);

}  // namespace pallix

#endif
