// --atomic's temporaries (see atomic.h).
#include "atomic.h"

#include <cstdint>
#include <utility>

#include "names.h"

namespace pallix {

namespace {

// Claims of directories where the batch has no temporary left that are
// kept all the same, so that a batch writing into one directory claims it
// once, not once a frame.
constexpr std::size_t idle_claims_kept = 8;

// How many names a temporary may take when something already has each.
constexpr int names_tried = 8;

std::string directory_text(const std::string& directory) {
    return directory.empty() ? std::string(".") : directory;
}

// "WHAT is 273 bytes long, 18 more than the 255 a name can have in DIR".
std::string too_long_text(const std::string& what, const std::string& directory,
                          const NameRoom& room) {
    if (room.limit < 0) return what + " is too long for its file system";
    return what + " is " + std::to_string(room.length) + " " + room.unit + " long, " +
           std::to_string(room.length - room.limit) + " more than the " +
           std::to_string(room.limit) + " a name can have in " + directory_text(directory);
}

}  // namespace

Temporaries::Temporaries(const Batch& batch, Files& files)
    : batch_(batch), files_(files), separators_(path_separators()), lead_(temporary_lead()) {
    if (batch.atomic && !batch.dry_run) mark_ = draw(batch_mark_size, mark_error_);
}

Temporaries::~Temporaries() = default;

std::string Temporaries::draw(std::size_t size, std::string& error) {
    std::vector<unsigned char> bytes(size);
    if (!files_.random(bytes.data(), size, error)) return std::string(size, '0');
    return mark_text(bytes.data(), size);
}

Temporary Temporaries::name_for(const std::string& output) {
    Temporary temp;
    temp.output = output;
    temp.directory = directory_of(output, separators_);
    temp.error = mark_error_;
    const std::string own = draw(file_mark_size, temp.error);
    temp.name = temporary_name(output, separators_, lead_, mark_, own);
    return temp;
}

bool Temporaries::make(Temporary& temp, std::string& detail) {
    if (!temp.error.empty()) {
        detail = "cannot draw a name for " + temp.output + "'s temporary: " + temp.error;
        return false;
    }
    Held& held = claims_[temp.directory];
    if (!held.claim) {
        const std::string claim = claim_name(temp.directory, lead_, mark_);
        std::string why;
        held.claim = files_.claim(claim, why);
        if (!held.claim) {
            claims_.erase(temp.directory);
            detail = "cannot make " + claim + ", the mark of this batch's temporaries there: " + why;
            return false;
        }
    }
    for (int tried = 1;; ++tried) {
        std::string why;
        switch (files_.make_temporary(temp.name, temp.made, why)) {
        case Made::made:
            temp.exists = true;
            ++held.temporaries;
            return true;
        case Made::exists:
            if (tried < names_tried) {
                why.clear();
                temp.name = temporary_name(temp.output, separators_, lead_, mark_,
                                           draw(file_mark_size, why));
                if (why.empty()) continue;
                detail = "cannot draw a name for " + temp.output + "'s temporary: " + why;
            } else {
                detail = "cannot make " + temp.name + ": File exists";
            }
            break;
        case Made::too_long: {
            const std::string base = temp.name.substr(temp.directory.size());
            detail = too_long_text("the temporary name " + temp.name, temp.directory,
                                   files_.name_room(temp.directory, base));
            break;
        }
        case Made::failed:
            detail = "cannot make " + temp.name + ": " + why;
            break;
        }
        if (held.temporaries == 0) claims_.erase(temp.directory);
        return false;
    }
}

void Temporaries::gone(Temporary& temp) {
    temp.exists = false;
    const auto it = claims_.find(temp.directory);
    if (it == claims_.end()) return;
    if (it->second.temporaries > 0) --it->second.temporaries;
    if (it->second.temporaries == 0 && claims_.size() > idle_claims_kept) claims_.erase(it);
}

bool Temporaries::put_in_place(Temporary& temp, std::string& detail) {
    std::string why;
    const std::string refusal = "not renaming " + temp.name + " to " + temp.output + ": ";
    switch (files_.look_at(temp.name, temp.made, why)) {
    case Found::written:
        if (files_.rename(temp.name, temp.output, why)) {
            gone(temp);
            return true;
        }
        detail = "cannot rename " + temp.name + " to " + temp.output + ": " + why;
        return false;
    case Found::none:
        gone(temp);
        detail = "the command wrote no " + temp.name;
        return false;
    case Found::untouched:
        detail = "the command wrote no " + temp.name;
        return false;
    case Found::link:
        detail = refusal + "it is a link";
        return false;
    case Found::not_regular:
        detail = refusal + "it is not a regular file";
        return false;
    case Found::other_owner:
        detail = refusal + "another user owns it";
        return false;
    case Found::unknown:
        break;
    }
    detail = "cannot look at " + temp.name + ": " + why;
    return false;
}

RunResult Temporaries::attempt_ended(Temporary& temp, const RunResult& ended,
                                     std::string& error) {
    RunResult result = ended;
    if (ended.succeeded() && ended.stop == 0) {
        std::string detail;
        if (put_in_place(temp, detail)) return ended;
        result = RunResult();
        result.kind = RunResult::Kind::not_placed;
        result.detail = detail;
    }
    remove(temp, error);
    return result;
}

bool Temporaries::remove(Temporary& temp, std::string& error) {
    if (!temp.exists) return true;
    const bool removed = files_.remove(temp.name, error);
    gone(temp);
    return removed;
}

bool Temporaries::of_this_batch(const std::string& output) const {
    std::int32_t frame = 0;
    return output_frame(batch_, output, frame) && batch_.frames.contains(frame);
}

void Temporaries::clear_leftovers(const std::string& output, std::vector<std::string>& warnings) {
    const std::string directory = directory_of(output, separators_);
    if (looked_ && directory == last_looked_) return;
    looked_ = true;
    last_looked_ = directory;
    std::vector<std::string> names;
    std::string why;
    // A directory that is not there yet holds nothing to remove.
    if (!files_.names_in(directory, names, why)) return;
    std::map<std::string, std::vector<std::string>> temporaries;  // by batch mark
    std::vector<std::string> claims;
    for (const std::string& name : names) {
        const MarkedName read = read_marked_name(name, lead_);
        if (read.kind == MarkedName::Kind::none || read.batch_mark == mark_) continue;
        if (read.kind == MarkedName::Kind::claim) {
            claims.push_back(directory + name);
        } else if (of_this_batch(directory + read.output)) {
            temporaries[read.batch_mark].push_back(directory + name);
        }
    }
    // Looked at after the names were read: a batch that had made one of
    // them held its claim before it made it, and lets it go only once all
    // its temporaries there are gone.
    for (const auto& [mark, left] : temporaries) {
        if (!mark.empty() &&
            files_.claimed(claim_name(directory, lead_, mark)) != Claimed::free) {
            continue;
        }
        for (const std::string& name : left) {
            if (files_.remove(name, why)) continue;
            std::string warning = "cannot remove " + name;
            warning += ", left by a batch that has ended: ";
            warning += why;
            warnings.push_back(std::move(warning));
        }
    }
    for (const std::string& claim : claims) files_.remove_claim(claim);
}

std::string temporary_names_refusal(const Batch& batch, AtomicFiles& files) {
    if (!batch.atomic || batch.dry_run) return std::string();
    const std::string separators = path_separators();
    const std::string marks(batch_mark_size, 'x');
    const std::string own(file_mark_size, 'x');
    for (const std::int32_t frame : {batch.frames.lowest(), batch.frames.highest()}) {
        const std::string output = output_name(batch, frame);
        const std::string name = temporary_name(output, separators, temporary_lead(), marks, own);
        const std::string directory = directory_of(name, separators);
        const std::string base = name.substr(directory.size());
        const NameRoom room = files.name_room(directory, base);
        if (room.limit < 0 || room.length <= room.limit) continue;
        return "--atomic: " +
               too_long_text("the temporary name of " + output, directory, room) +
               "; the output names must be " + std::to_string(room.length - room.limit) +
               " shorter";
    }
    return std::string();
}

}  // namespace pallix
