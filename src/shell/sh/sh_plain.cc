#include "sh_plain.h"

#include <algorithm>
#include <cstring>

namespace pallix {

namespace {

// Bytes that are ordinary text to sh wherever they stand in a word that
// has no '=' (a '~' could start a tilde expansion; bytes from 0x80 on are
// left to the shell, whose reading of them depends on the locale).
bool is_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-./,:@%+", c) != nullptr;
}

// What the shell runs itself, when it comes first: the builtins of dash and
// bash, their keywords, and what either treats specially.
bool runs_in_the_shell(const std::string& word) {
    static const char* const names[] = {
        // dash
        ".", ":", "[", "alias", "bg", "break", "cd", "chdir", "command", "continue", "echo",
        "eval", "exec", "exit", "export", "false", "fc", "fg", "getopts", "hash", "jobs", "kill",
        "local", "printf", "pwd", "read", "readonly", "return", "set", "shift", "test", "times",
        "trap", "true", "type", "ulimit", "umask", "unalias", "unset", "wait",
        // bash
        "bind", "builtin", "caller", "compgen", "complete", "compopt", "declare", "dirs",
        "disown", "enable", "help", "history", "let", "logout", "mapfile", "popd", "pushd",
        "readarray", "shopt", "source", "suspend", "typeset", "coproc", "select", "function",
        "time", "newgrp",
        // keywords of both
        "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in", "then",
        "until", "while", "{", "}", "[[", "]]",
    };
    return std::any_of(std::begin(names), std::end(names),
                       [&word](const char* name) { return word == name; });
}

}  // namespace

std::vector<std::string> sh_plain_words(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : command) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else if (is_plain(c) || (c == '=' && !words.empty())) {
            word += c;
        } else {
            return {};
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty() || runs_in_the_shell(words.front())) return {};
    return words;
}

}  // namespace pallix
