// Writing words for /bin/sh: a frame's line for --dry-run, and the command
// trimmed before POSIX runs it as
//   /bin/sh -c '<command> "$1" "$2"' sh IN OUT
#ifndef PALLIX_SH_QUOTE_H
#define PALLIX_SH_QUOTE_H

#include <string>

namespace pallix {

// `word` written so that sh reads it back as exactly these bytes, as one
// word: unchanged when it is non-empty and made only of bytes that are plain
// anywhere in an argument (letters, digits, _-./:@%+=, and ~ other than
// first or after = or :), otherwise in single quotes with each ' written as
// '\''. Empty gives ''. Bytes from 0x80 and newlines stay inside the quotes.
std::string sh_quote(const std::string& word);

// The same, appended to `into`.
void append_sh_quoted(const std::string& word, std::string& into);

// The command without the blanks, tabs, newlines and carriage returns that
// trail it (the last line of a script edited on Windows ends in "\r\n").
// One escaped by a backslash is kept: it belongs to the last word, or joins
// the names on as a line continuation.
std::string sh_trimmed(const std::string& command);

}  // namespace pallix

#endif  // PALLIX_SH_QUOTE_H
