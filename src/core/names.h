// Frame names: a frame number as a name, by a prefix or by a template, and
// the names --atomic writes under: an output's temporary, and the file that
// marks a batch's temporaries in a directory as those of a batch still
// running.
#ifndef PALLIX_NAMES_H
#define PALLIX_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallix {

// The prefix, the frame number zero-padded to at least `width` characters
// after any minus sign, then the suffix: img007, img1234, img-05.
std::string frame_name(const std::string& prefix, std::int32_t frame, int width = 3,
                       const std::string& suffix = std::string());

// The widest frame field a template may hold, as --width allows.
constexpr int widest_field = 10;

// A name template, as --in and --out take it: literal text with the frame
// number in one or more fields, all of one width, each written as
//   ####    one # per digit (also @@@@)
//   %04d    printf's form; %d unpadded
//   $F4     $F unpadded, when no letter, digit or _ follows
//   <F4>    <F> unpadded
// and padded as frame_name pads (an unpadded field is one of width 1; a
// wider number is written whole: frame -5 in ### is -05). Anything else is
// literal: frame 7 of render/shot_####.exr is render/shot_0007.exr.
class NameTemplate {
public:
    // No template: given() is false and every name is "".
    NameTemplate() = default;

    // Reads `text` into `read`. False, with `why` telling what is wrong
    // (the template named), when it holds no frame field, fields of
    // different widths, or one wider than widest_field.
    static bool read(const std::string& text, NameTemplate& read, std::string& why);

    // The template of the names prefix + number + suffix.
    static NameTemplate around(const std::string& prefix, int width, const std::string& suffix);

    bool given() const { return !pieces_.empty(); }
    const std::string& text() const { return text_; }  // as read; "" for around()
    int width() const { return width_; }

    // The name of `frame`.
    std::string name(std::int32_t frame) const;

    // True, with `frame` set, when `name` is the name of a frame.
    bool frame_of(const std::string& name, std::int32_t& frame) const;

private:
    std::string text_;
    std::vector<std::string> pieces_;  // the literal text before, between and after the fields
    int width_ = 0;
};

// True when `text`, read as a prefix or a suffix, holds what a template
// writes a frame field with (##, @@ or more, or %0Nd), so that it was
// likely meant as one.
bool holds_frame_field(const std::string& text);

// The directory part of `path`: all of it up to and including the last of
// `separators` (path_separators() in files.h), "" when there is none.
std::string directory_of(const std::string& path, const std::string& separators);

// The marks a temporary's name carries: the batch's own, the same for all
// its temporaries, then one of the temporary's own, both drawn at random
// and written with the letters of `mark_letters`.
constexpr std::size_t batch_mark_size = 8;
constexpr std::size_t file_mark_size = 6;

// The 32 letters of a mark ("0"-"9" and "a"-"v"), of one case, so that a
// file system that ignores case keeps them apart.
extern const char mark_letters[33];

// A mark of `size` letters, from as many random bytes.
std::string mark_text(const unsigned char* bytes, std::size_t size);

// The name an output is written under with --atomic until its command has
// succeeded: in the output's own directory, `lead` first ("." where that
// hides a file, as on POSIX; "" on Windows), then the output's name without
// its suffix, ".pallix-", the batch's mark, "-", the file's mark, and the
// output's suffix (what follows the last '.' of the final path component,
// a leading '.' not counted), which converters choose the format by:
// small/img0152.jpg gives small/.img0152.pallix-k3v9q0ad-7m2c1f.jpg, img007
// gives .img007.pallix-k3v9q0ad-7m2c1f. `separators` are the characters
// that end a directory in a path on this platform.
std::string temporary_name(const std::string& output, const std::string& separators,
                           const std::string& lead, const std::string& batch_mark,
                           const std::string& file_mark);

// The file whose lock tells that the batch of `batch_mark` still runs and
// still has temporaries in `directory` (as directory_of gives it):
// directory, lead, "pallix-", the mark, ".lock".
std::string claim_name(const std::string& directory, const std::string& lead,
                       const std::string& batch_mark);

// What the name of a file (without its directory) says when it is one of
// those above.
struct MarkedName {
    enum class Kind { none, temporary, claim };
    Kind kind = Kind::none;
    std::string output;      // of a temporary: its output's name, without the directory
    std::string batch_mark;  // of either; empty for a temporary of the older fixed form
                             // (.NAME.pallix-tmp.ext), which no batch marked as its own
};

MarkedName read_marked_name(const std::string& name, const std::string& lead);

}  // namespace pallix

#endif
