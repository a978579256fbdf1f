// Commands that /bin/sh would only split into words: such a command runs
// as that program with those words, without starting the shell at all.
#ifndef PALLIX_SH_PLAIN_H
#define PALLIX_SH_PLAIN_H

#include <string>
#include <vector>

namespace pallix {

// The words of `command` when sh would do nothing with it but split it at
// blanks and tabs and run its first word as a program found on PATH: every
// byte is a letter, a digit or one of _-./,:@%+ (and = after the first
// word, where it makes no assignment), and the first word is none of the
// builtins, keywords and special names of dash or bash (echo, test, [, cd,
// exec, true, time, ...), which the shell runs itself however they are
// also programs. Empty when the shell is needed, or `command` has no word.
std::vector<std::string> sh_plain_words(const std::string& command);

}  // namespace pallix

#endif
