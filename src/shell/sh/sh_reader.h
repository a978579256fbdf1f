// How /bin/sh reads a frame's command: POSIX runs it as
//   /bin/sh -c '<command> "$1" "$2"' sh IN OUT
// so the names are arguments, never script text; the reader checks that the
// command leaves them in that role.
#ifndef PALLIX_SH_READER_H
#define PALLIX_SH_READER_H

#include <cstddef>
#include <optional>
#include <string>

namespace pallix {

// Why the names cannot follow a command.
struct ShRefusal {
    enum class Kind {
        empty,            // nothing but blanks and line continuations
        unfinished,       // ends with an operator, a newline or a word that wants a command next
        comment,          // ends inside a comment
        backslash,        // ends with a backslash
        single_quote,     // leaves a single quote open
        double_quote,     // leaves a double quote open
        substitution,     // ends inside $( ) or $(( ))
        parameter,        // ends inside ${ }
        backquotes,       // ends inside backquotes
        here_document,    // has a here-document that does not end before the names
        no_command_name,  // its last simple command is only assignments or redirections
        compound,         // ends with the word that closes a compound command
        function,         // ends with the definition of a function
        redirection,      // ends with a redirection that has no target
        too_deep,         // is nested more than 200 levels deep
        invalid,          // is not valid sh: sh refuses the whole text
    };

    Kind what = Kind::invalid;
    // The byte offset in the command of what it is about:
    // - what is left open or is malformed as a whole: where it opens (the
    //   quote, the '$' of $( ), $(( )) and ${ }, the backquote, the '#' of a
    //   comment, the redirection of a here-document, the first word of a
    //   compound command that is never closed);
    // - a token: where it starts (the one the command ends with, one sh
    //   does not expect there, a redirection with no target, a bad
    //   descriptor, the word that closes a compound command, a function's
    //   name, the first word of a simple command that names no command);
    // - text in backquotes: the byte of the command that the text's own
    //   offset came from;
    // - the depth: where the reader was when it went one level too deep;
    // - an empty command: 0.
    std::size_t where = 0;
    // The message to follow "pallix: ".
    std::string why;
};

// Nothing when sh, given `command "$1" "$2"`, reads the two names as the
// last two arguments of the command's last simple command; otherwise why
// not. Give it the trimmed command.
std::optional<ShRefusal> sh_check(const std::string& command);

// sh_check's message, or empty when the command is fine.
std::string sh_refusal(const std::string& command);

}  // namespace pallix

#endif  // PALLIX_SH_READER_H
